// The stream session: what it records, decodes and writes, whatever the
// pieces and lost connections, and what a session that cannot start leaves.
#include <gtest/gtest.h>

#include <filesystem>

#include "csv.h"
#include "stream_session.h"
#include "test_util.h"
#include "tlm_report.h"

namespace ze4 {
namespace {

using testing::BeaconLog;
using testing::Listing;
using testing::ReadFile;
using testing::RecordingObserver;
using testing::TempDir;
using testing::WriteFile;
using Bytes = std::vector<std::uint8_t>;

StreamOutputs Outputs(const TempDir& dir, bool csv) {
  StreamOutputs o;
  o.recordingPath = dir / "live.kss";
  if (csv) o.csvPath = dir / "live.csv";
  return o;
}

// Two connections, the first lost in the middle of a beacon, fed in pieces
// of every size: the recording holds what arrived with the cut frame closed,
// and the report and CSV are those of a load of the recording.
TEST(StreamSession, RecordsBeforeDecodingAndClosesACutFrame) {
  const Bytes first = BeaconLog(3);
  const Bytes cut = BeaconLog(1, 3);
  const Bytes second = BeaconLog(2, 10);
  Bytes connection1 = first;
  connection1.insert(connection1.end(), cut.begin(), cut.begin() + 120);  // kept, cut short
  Bytes expected = connection1;
  expected.push_back(0xC0);
  expected.insert(expected.end(), second.begin(), second.end());

  for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{4096}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    TempDir dir;
    BeaconLoader loader;
    RecordingObserver observer;
    StreamSession session(loader, observer);
    ASSERT_EQ(session.Start(Outputs(dir, true)), StreamSession::StartFailure::kNone);
    const auto feed = [&](const Bytes& bytes) {
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        ASSERT_TRUE(session.Take(bytes.data() + at, std::min(piece, bytes.size() - at)));
    };
    feed(connection1);
    ASSERT_TRUE(session.ConnectionLost());
    ASSERT_TRUE(session.ConnectionLost());  // nothing more to close
    feed(second);
    const StreamSession::Result result = session.Finish();
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.load.beacons, 6);
    EXPECT_EQ(result.bytesTaken, expected.size());
    EXPECT_EQ(ReadFile(dir / "live.kss"), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(session.ReportPath(), dir / "live.tlm");

    BeaconLoader again;
    RecordingObserver fileObserver;
    TlmReport report('.');
    std::filesystem::rename(dir / "live.tlm", dir / "session.tlm");
    ASSERT_TRUE(again.LoadBeaconLog(dir / "live.kss", fileObserver, {&report, {}}).Ok());
    EXPECT_EQ(ReadFile(dir / "session.tlm"), ReadFile(dir / "live.tlm"));
    std::string csv = CsvHeader();
    for (long long k = 1; k <= again.SnapshotCount(); ++k) AppendCsvRow(k, again.Snapshot(k), csv);
    EXPECT_EQ(ReadFile(dir / "live.csv"), csv);
    EXPECT_TRUE(observer.problems.empty());
  }
}

// A session that cannot start leaves no file it made, and says why.
TEST(StreamSession, ThatCannotStartLeavesNothing) {
  const struct {
    const char* name;
    const char* existing;  // a file there before the session
    bool csvInMissingFolder;
    StreamSession::StartFailure failure;
    bool recordingNameTaken;
  } cases[] = {
      {"recording's name taken", "live.kss", false, StreamSession::StartFailure::kNameTaken, true},
      {"report's name taken", "live.tlm", false, StreamSession::StartFailure::kNameTaken, false},
      {"CSV's folder missing", nullptr, true, StreamSession::StartFailure::kFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.existing != nullptr) WriteFile(dir / c.existing, std::string("kept"));
    BeaconLoader loader;
    RecordingObserver observer;
    StreamSession session(loader, observer);
    StreamOutputs outputs = Outputs(dir, true);
    if (c.csvInMissingFolder) outputs.csvPath = dir / "no/such/folder/live.csv";
    EXPECT_EQ(session.Start(outputs), c.failure);
    EXPECT_FALSE(session.Running());
    EXPECT_FALSE(loader.Loading());
    EXPECT_EQ(session.RecordingNameTaken(), c.recordingNameTaken);
    EXPECT_NE(session.Error(), "");
    const std::vector<std::string> expected =
        c.existing != nullptr ? std::vector<std::string>{c.existing} : std::vector<std::string>{};
    EXPECT_EQ(Listing(dir.Path()), expected);
    if (c.existing != nullptr) {
      EXPECT_EQ(ReadFile(dir / c.existing), "kept");
    }
    // Said once, by the front end from Error(): nothing through the observer.
    EXPECT_TRUE(observer.problems.empty());
  }
}

// A session that received nothing can remove what it made; one that received
// anything keeps it.
TEST(StreamSession, RemovesOnlyWhatItMade) {
  for (const bool received : {false, true}) {
    SCOPED_TRACE(received ? "received" : "nothing received");
    TempDir dir;
    BeaconLoader loader;
    RecordingObserver observer;
    StreamSession session(loader, observer);
    ASSERT_EQ(session.Start(Outputs(dir, false)), StreamSession::StartFailure::kNone);
    const Bytes log = BeaconLog(2);
    if (received) {
      ASSERT_TRUE(session.Take(log.data(), log.size()));
    }
    session.RemoveCreated();  // refused while running
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"live.kss", "live.tlm"}));
    const StreamSession::Result result = session.Finish();
    EXPECT_EQ(result.bytesTaken, received ? log.size() : 0u);
    if (result.bytesTaken == 0) session.RemoveCreated();
    const std::vector<std::string> kept = {"live.kss", "live.tlm"};
    EXPECT_EQ(Listing(dir.Path()), received ? kept : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace ze4
