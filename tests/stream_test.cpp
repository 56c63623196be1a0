// The loader's stream source and the journal outputs of a live session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "journal.h"
#include "loader.h"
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

// Streams log in pieces of `piece` bytes into a journal report; returns the result.
LoadResult StreamInPieces(BeaconLoader& loader, const Bytes& log, std::size_t piece,
                          const std::string& reportPath, RecordingObserver& observer) {
  JournalReport report('.');
  report.SetOutputPath(reportPath);
  EXPECT_TRUE(loader.BeginStream("pass.kss", FileId{}, observer, {&report, {}}));
  for (std::size_t at = 0; at < log.size(); at += piece) {
    loader.FeedStream(log.data() + at, std::min(piece, log.size() - at));
  }
  return loader.EndStream();
}

TEST(StreamLoad, DecodesAndReportsAsAFileLoadWhateverThePieces) {
  TempDir dir;
  gen::LogOptions options;
  options.beacons = 120;
  options.awkward = true;  // shared FENDs, escapes, CR LF, noise, a beacon cut off by the end
  const gen::GeneratedLog log = gen::GenerateLog(options);
  WriteFile(dir / "pass.kss", log.bytes);

  BeaconLoader fileLoader;
  RecordingObserver fileObserver;
  TlmReport fileReport('.');
  const LoadResult fromFile =
      fileLoader.LoadBeaconLog(dir / "pass.kss", fileObserver, {&fileReport, {}});
  ASSERT_TRUE(fromFile.Ok());
  ASSERT_EQ(fromFile.beacons, static_cast<long long>(log.beacons));
  const std::string expectedReport = ReadFile(dir / "pass.tlm");

  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{151}, std::size_t{65536}, log.bytes.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    BeaconLoader loader;
    RecordingObserver observer;
    std::filesystem::remove(dir / "live.tlm");  // a stream writes only new files
    const LoadResult result = StreamInPieces(loader, log.bytes, piece, dir / "live.tlm", observer);
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.beacons, fromFile.beacons);
    EXPECT_EQ(result.bytesRead, log.bytes.size());
    EXPECT_EQ(result.reportPath, dir / "live.tlm");
    EXPECT_EQ(observer.sources, fileObserver.sources);
    for (long long k = 1; k <= result.beacons; ++k) {
      ASSERT_EQ(loader.Snapshot(k), fileLoader.Snapshot(k)) << "snapshot " << k;
    }
    EXPECT_EQ(ReadFile(dir / "live.tlm"), expectedReport);
  }
}

TEST(StreamLoad, ReportOnDiskHoldsEveryBeaconFedSoFar) {
  TempDir dir;
  const Bytes log = BeaconLog(6);
  WriteFile(dir / "six.kss", log);
  BeaconLoader reference;
  RecordingObserver refObserver;
  TlmReport refReport('.');
  reference.LoadBeaconLog(dir / "six.kss", refObserver, {&refReport, {}});
  const std::string complete = ReadFile(dir / "six.tlm");

  BeaconLoader loader;
  RecordingObserver observer;
  JournalReport report('.');
  report.SetOutputPath(dir / "live.tlm");
  ASSERT_TRUE(loader.BeginStream("six.kss", FileId{}, observer, {&report, {}}));
  const std::size_t piece = log.size() / 6 + 40;  // each piece ends inside a frame
  long long lastCount = -1;
  for (std::size_t at = 0; at < log.size(); at += piece) {
    loader.FeedStream(log.data() + at, std::min(piece, log.size() - at));
    // Never closed yet: the file already holds whole blocks of the beacons decoded.
    const std::string onDisk = ReadFile(dir / "live.tlm");
    EXPECT_EQ(complete.compare(0, onDisk.size(), onDisk), 0) << "not a prefix of the report";
    std::size_t blocks = 0;
    for (std::size_t p = onDisk.find("Seq No:"); p != std::string::npos;
         p = onDisk.find("Seq No:", p + 1))
      ++blocks;
    EXPECT_EQ(static_cast<long long>(blocks), observer.decoded);
    EXPECT_EQ(loader.StreamInFrame(), at + piece < log.size());
    EXPECT_GT(observer.decoded, lastCount);
    lastCount = observer.decoded;
  }
  EXPECT_EQ(loader.EndStream().beacons, 6);
  EXPECT_EQ(ReadFile(dir / "live.tlm"), complete);
}

TEST(StreamLoad, InFrameOnlyAfterAnFend) {
  const struct {
    const char* name;
    Bytes fed;
    bool inFrame;
  } cases[] = {
      {"nothing yet", {}, false},
      {"noise before any FEND", {'a', 'b', 0x0D, 0x0A}, false},
      {"just an FEND: the frame holds nothing yet", {0xC0}, false},
      {"a closed frame", {0xC0, 0x00, 0x41, 0xC0}, false},
      {"half a frame", {0xC0, 0x00, 0x41, 0xC0, 0x00, 0x42}, true},
      {"an escape cut in two", {0xC0, 0x00, 0xDB}, true},
  };
  for (const auto& c : cases) {
    BeaconLoader loader;
    RecordingObserver observer;
    ASSERT_TRUE(loader.BeginStream("-", FileId{}, observer, {}));
    loader.FeedStream(c.fed.data(), c.fed.size());
    EXPECT_EQ(loader.StreamInFrame(), c.inFrame) << c.name;
    loader.EndStream();
    EXPECT_FALSE(loader.StreamInFrame()) << c.name;
  }
}

TEST(StreamLoad, OneLoadAtATime) {
  BeaconLoader loader;
  RecordingObserver observer;
  ASSERT_TRUE(loader.BeginStream("-", FileId{}, observer, {}));
  EXPECT_TRUE(loader.Loading());
  RecordingObserver second;
  EXPECT_FALSE(loader.BeginStream("-", FileId{}, second, {}));
  EXPECT_FALSE(loader.LoadBeaconLog("/dev/null", second, {}).logOpened);
  EXPECT_EQ(second.problems.size(), 2u);
  const Bytes log = BeaconLog(2);
  loader.FeedStream(log.data(), log.size());
  EXPECT_EQ(loader.EndStream().beacons, 2);
  EXPECT_FALSE(loader.Loading());
  EXPECT_EQ(observer.ended, 1);
}

// A journal never empties a file that was there: it is a new file, or (for
// a report or CSV) a pipe or device, where writing empties nothing. A
// journal that created its file can take it back; one that did not cannot.
TEST(Journal, OnlyNewFilesOrPipes) {
  TempDir dir;
  WriteFile(dir / "old.kss", std::string("precious"));
  std::filesystem::create_symlink("missing.kss", dir / "dangling.kss");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  using Mode = JournalFile::Mode;
  const struct {
    std::string path;
    Mode mode;
    bool opens;
    bool exists;  // refused because the name is taken
  } cases[] = {
      {dir / "new.kss", Mode::kNewFile, true, false},
      {dir / "new.tlm", Mode::kNewFileOrPipe, true, false},
      {dir / "old.kss", Mode::kNewFile, false, true},
      {dir / "old.kss", Mode::kNewFileOrPipe, false, true},
      {dir / "dangling.kss", Mode::kNewFile, false, true},
      {dir / "folder", Mode::kNewFileOrPipe, false, true},
      {dir / "fifo", Mode::kNewFile, false, true},
      {dir / "fifo", Mode::kNewFileOrPipe, true, false},
      {"/dev/null", Mode::kNewFileOrPipe, true, false},
      {dir / "no/such/folder.tlm", Mode::kNewFileOrPipe, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.mode == Mode::kNewFile ? " as a new file" : " as a new file or pipe"));
    const std::vector<std::string> before = Listing(dir.Path());
    JournalFile journal;
    EXPECT_EQ(journal.Open(c.path, c.mode), c.opens) << journal.Error();
    EXPECT_EQ(journal.Exists(), c.exists);
    EXPECT_EQ(ReadFile(dir / "old.kss"), "precious");
    if (c.opens) {
      journal.Append("x");
      EXPECT_TRUE(journal.Flush()) << journal.Error();
    }
    // Taking back what it made: a file it created goes, nothing else does.
    journal.RemoveCreated();
    EXPECT_EQ(Listing(dir.Path()), before);
  }
  ::close(reader);

  // A recording named like a report: its report goes beside it, never over it.
  JournalFile recording;
  ASSERT_TRUE(recording.Open(dir / "new.tlm", Mode::kNewFile));
  EXPECT_EQ(ReportPathBesideLog(dir / "new.tlm", recording.Id()), dir / "new.tlm.tlm");
  EXPECT_EQ(ReportPathBesideLog(dir / "pass.kss", FileId{}), dir / "pass.tlm");
}

}  // namespace
}  // namespace ze4
