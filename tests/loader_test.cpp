/*
 * Drives BeaconLoader through log files and streams and checks which frames become beacon
 * snapshots, how snapshot slots persist across loads, and how outputs are fed and ended. Each test
 * writes a KISS log into a TempDir, loads it with a RecordingObserver, and inspects the
 * LoadResult, the snapshots and what the observer saw. FakeSink stands in for the report and CSV
 * outputs; its failAt and onComplete let tests fail an output or request a stop at a chosen step.
 * Observers that override StopRequested or LetEventsRun cover stopping a load and starting a
 * second load while one is running.
 */
#include "loader.h"

#include <gtest/gtest.h>

#include <functional>

#include "address.h"
#include "test_util.h"
#include "tlm_report.h"

namespace ze4 {
namespace {

using testing::BeaconLog;
using testing::RecordingObserver;
using testing::TempDir;
using testing::WriteFile;
using Bytes = std::vector<std::uint8_t>;

// Builds one KISS frame whose info field is infoBytes copies of 0x11, so a frame's position count
// is 17 plus infoBytes (1 command, 14 address, 2 control/PID).
Bytes Frame(std::string_view dest, std::string_view src, std::size_t infoBytes, int srcSsid = 0) {
  return gen::KissFrame(gen::Ax25Frame(dest, src, Bytes(infoBytes, 0x11), 0, srcSsid));
}

TEST(AddressText, CallsignsAndSsids) {
  const struct {
    Bytes address;
    const char* expected;
  } cases[] = {
      {gen::Address("Q7KZ"), "Q7KZ"},
      {gen::Address("Q7KZ", 3), "Q7KZ-3"},
      {gen::Address("Q7KZ", 15), "Q7KZ-15"},
      {gen::Address(""), ""},
      {gen::Address("", 5), "-5"},
      {{0x40, 0xA2, 0x6E, 0x96, 0xB4, 0x40, 0xE1},
       "Q7KZ"},  // leading space, C/R and extension bits
      {{0xA3, 0x6F, 0x97, 0xB5, 0x41, 0x41, 0x60}, "Q7KZ"},  // bit 0 of the characters is dropped
      {{0xA2, 0x40, 0x6E, 0x40, 0x40, 0x40, 0x60}, "Q 7"},   // inner spaces stay
  };
  // Each case copies its seven raw address bytes into the source address slot of an otherwise
  // default FrameBuffer, so only those bytes decide the text.
  for (const auto& c : cases) {
    FrameBuffer f;
    for (int i = 0; i < 7; ++i)
      f.bytes[static_cast<std::size_t>(kSourcePos + i)] = c.address[static_cast<std::size_t>(i)];
    EXPECT_EQ(AddressText(f, kSourcePos), c.expected);
  }
}

// The length rule is counted in positions: 83 info bytes give 1 + 14 + 2 + 83 = 100 positions and
// make a beacon, while 82 give 99 and do not.
TEST(BeaconAcceptance, CallsignsAndLength) {
  // Positions: 1 command + 14 address + 2 control/PID + info.
  const struct {
    const char* name;
    Bytes log;
    long long beacons;
    long long examined;
  } cases[] = {
      {"100 positions", Frame("Q7KZ", "Q7KZ", 83), 1, 1},
      {"99 positions", Frame("Q7KZ", "Q7KZ", 82), 0, 1},
      {"full beacon", Frame("Q7KZ", "Q7KZ", 128), 1, 1},
      {"other destination", Frame("CQ", "Q7KZ", 128), 0, 1},
      {"other source", Frame("Q7KZ", "DL1ABC", 128), 0, 1},
      {"source with SSID", Frame("Q7KZ", "Q7KZ", 128, 1), 0, 1},
      {"lower case", Frame("q7kz", "q7kz", 128), 0, 1},
      {"14 positions: too short to examine",
       Bytes{0xC0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xC0}, 0, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "log.kss", c.log);
    BeaconLoader loader;
    RecordingObserver obs;
    // An empty output set: only the snapshots, the counts and the observer are checked.
    const LoadResult r = loader.LoadBeaconLog(dir / "log.kss", obs, {});
    EXPECT_TRUE(r.Ok()) << c.name;
    EXPECT_EQ(r.beacons, c.beacons) << c.name;
    EXPECT_EQ(loader.SnapshotCount(), c.beacons) << c.name;
    EXPECT_EQ(r.framesExamined, c.examined) << c.name;
    // The observer gets one source per examined frame, so sources.size() must equal
    // framesExamined, and it is 0 for the frame too short to hold both addresses.
    EXPECT_EQ(static_cast<long long>(obs.sources.size()), c.examined) << c.name;
  }
}

TEST(Loader, SourceCallOfEveryExaminedFrameAndShortFramesLeaveIt) {
  TempDir dir;
  Bytes log = Frame("APRS", "DL1ABC", 10);
  // Three positions between the FENDs: too few to reach the source address, so it adds no entry to
  // obs.sources.
  const Bytes shortFrame{0xC0, 0x00, 0x82, 0x84, 0xC0};
  log.insert(log.end(), shortFrame.begin(), shortFrame.end());
  const Bytes beacon = Frame("Q7KZ", "Q7KZ-2", 128);  // six characters, SSID 0
  log.insert(log.end(), beacon.begin(), beacon.end());
  WriteFile(dir / "log.kss", log);
  BeaconLoader loader;
  RecordingObserver obs;
  loader.LoadBeaconLog(dir / "log.kss", obs, {});
  // Sources come in log order and include frames that are not beacons, such as the APRS frame from
  // DL1ABC.
  EXPECT_EQ(obs.sources, (std::vector<std::string>{"DL1ABC", "Q7KZ-2"}));
}

TEST(Loader, ASecondShorterLoadLeavesOlderSnapshotsBeyondItsCount) {
  TempDir dir;
  WriteFile(dir / "eight.kss", BeaconLog(8, 100));
  WriteFile(dir / "five.kss", BeaconLog(5, 200));
  BeaconLoader loader;
  RecordingObserver obs;
  // Snapshot slots are numbered from 1; before any load every slot compares equal to a default
  // SnapshotRecord.
  EXPECT_EQ(loader.Snapshot(1), SnapshotRecord{});  // before any load: all zeros
  loader.LoadBeaconLog(dir / "eight.kss", obs, {});
  loader.LoadBeaconLog(dir / "five.kss", obs, {});
  EXPECT_EQ(loader.SnapshotCount(), 5);
  EXPECT_EQ(loader.Snapshot(1).SeqNo, 200);
  EXPECT_EQ(loader.Snapshot(5).SeqNo, 204);
  // The second load overwrites only slots 1..5; slots 6..8 still hold the first log's SeqNo
  // 105..107 although SnapshotCount reports 5.
  EXPECT_EQ(loader.Snapshot(6).SeqNo, 105);
  EXPECT_EQ(loader.Snapshot(8).SeqNo, 107);
  EXPECT_EQ(loader.Snapshot(9), SnapshotRecord{});
  // Each completed load ends the observer once, so two loads give ended == 2.
  EXPECT_EQ(obs.ended, 2);
}

TEST(Loader, CutOffBeaconBecomesASnapshotOfItsOwn) {
  TempDir dir;
  Bytes log = BeaconLog(2);
  Bytes last = BeaconLog(1, 77);
  // The cut frame has no closing FEND, so it is ended by the end of the file, and still holds
  // enough positions to count as a beacon.
  last.resize(last.size() - 10);  // drops the closing FEND and the last bytes
  log.insert(log.end(), last.begin(), last.end());
  WriteFile(dir / "log.kss", log);
  BeaconLoader loader;
  RecordingObserver obs;
  const LoadResult r = loader.LoadBeaconLog(dir / "log.kss", obs, {});
  ASSERT_EQ(r.beacons, 3);
  EXPECT_EQ(loader.Snapshot(1).SeqNo, 0);
  EXPECT_EQ(loader.Snapshot(2).SeqNo, 1);
  EXPECT_EQ(loader.Snapshot(3).SeqNo, 77);
  // Positions past the cut read 0, not the bytes of the beacon before.
  EXPECT_EQ(loader.Snapshot(3).Payload.back(), 0);
}

// 1500 beacons in one log: slot k holds SeqNo k - 1 right to the last slot, e.g. slot 201 holds
// 200.
TEST(Loader, ManyBeaconsAreAllKept) {
  TempDir dir;
  WriteFile(dir / "log.kss", BeaconLog(1500));
  BeaconLoader loader;
  RecordingObserver obs;
  EXPECT_EQ(loader.LoadBeaconLog(dir / "log.kss", obs, {}).beacons, 1500);
  EXPECT_EQ(loader.Snapshot(1500).SeqNo, 1499);
  EXPECT_EQ(loader.Snapshot(201).SeqNo, 200);
}

TEST(Loader, GeneratedAwkwardLogGivesTheExpectedBeacons) {
  // Several seeds, each giving a different awkward log; the generator reports how many beacons it
  // wrote, which the load must match.
  for (std::uint64_t seed : {1, 2, 3, 2012}) {
    gen::LogOptions options;
    options.seed = seed;
    options.beacons = 300;
    options.awkward = true;
    const gen::GeneratedLog log = gen::GenerateLog(options);
    TempDir dir;
    WriteFile(dir / "log.kss", log.bytes);
    BeaconLoader loader;
    RecordingObserver obs;
    const LoadResult r = loader.LoadBeaconLog(dir / "log.kss", obs, {});
    EXPECT_EQ(r.beacons, static_cast<long long>(log.beacons)) << "seed " << seed;
    // Every beacon but the cut-off last one decodes to the bytes the generator put in.
    for (long long k = 1; k < r.beacons; ++k) {
      const SnapshotRecord& rec = loader.Snapshot(k);
      // The generator rebuilds the expected info from the seed and the snapshot's own SeqNo; the
      // loop stops before r.beacons because the last beacon is cut off and its tail is zeros.
      const Bytes info = gen::BeaconInfo(seed, static_cast<std::uint32_t>(rec.SeqNo));
      ASSERT_TRUE(std::equal(info.begin(), info.end(), rec.Payload.begin()))
          << "seed " << seed << " snapshot " << k;
    }
  }
}

TEST(Loader, UnopenableLogChangesNothing) {
  TempDir dir;
  WriteFile(dir / "good.kss", BeaconLog(3));
  BeaconLoader loader;
  RecordingObserver obs;
  loader.LoadBeaconLog(dir / "good.kss", obs, {});
  testing::WriteFile(dir / "missing.tlm", std::string("keep me"));
  std::filesystem::create_directory(dir / "folder.kss");

  // A missing file and a folder both fail to open; neither must start the report or touch the
  // snapshots of the earlier good load.
  for (const std::string& path : {dir / "missing.kss", dir / "folder.kss"}) {
    RecordingObserver o;
    TlmReport report('.');
    const LoadResult r = loader.LoadBeaconLog(path, o, {&report, {}});
    EXPECT_FALSE(r.logOpened) << path;
    EXPECT_FALSE(r.reportStarted) << path;
    ASSERT_EQ(o.problems.size(), 1u) << path;
    // The single problem message must name the path that could not be opened.
    EXPECT_NE(o.problems[0].find(path), std::string::npos) << o.problems[0];
    EXPECT_EQ(loader.SnapshotCount(), 3) << path;
    EXPECT_EQ(loader.Snapshot(3).SeqNo, 2) << path;
  }
  // The report next to a missing log keeps its content, and no report appears next to the folder.
  EXPECT_EQ(testing::ReadFile(dir / "missing.tlm"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir / "folder.tlm"));
}

// An output that keeps what it is fed, and fails where told to.
struct FakeSink final : BeaconSink {
  explicit FakeSink(std::string name, int failAt = -1) : path(std::move(name)), failAt(failAt) {}
  std::string path;
  // Failing is one-shot per call site: Begin checks failAt == 0 and Take checks failAt == k, so k
  // counts beacons from 1 as the loader passes them.
  int failAt;  // 0: Begin fails; k: beacon k fails; -1: never
  std::vector<long long> taken;
  std::vector<std::uint16_t> seqNos;
  int flushes = 0;
  std::string ended;  // "closed" or "discarded"
  std::string error;

  bool Begin(const std::string&, const FileId&) override { return Fail(failAt == 0); }
  bool Take(long long k, const SnapshotRecord& rec) override {
    taken.push_back(k);
    seqNos.push_back(rec.SeqNo);
    return Fail(failAt == k);
  }
  bool Flush() override {
    ++flushes;
    return true;
  }
  // Lets a test act at the moment the loader completes this output, after the last beacon has been
  // taken.
  std::function<void()> onComplete;  // called as the load writes the outputs out
  bool Complete() override {
    if (onComplete) onComplete();
    return true;
  }
  bool Close() override {
    ended = "closed";
    return true;
  }
  void Discard() override { ended = "discarded"; }
  const std::string& Path() const override { return path; }
  const std::string& Error() const override { return error; }

 private:
  // Records the message in error when now is true and returns the opposite, so a Begin or Take
  // override returns false exactly on its fail step.
  bool Fail(bool now) {
    if (now) error = "cannot write " + path;
    return !now;
  }
};

// Every output of a load is fed every beacon in order, ends as the load ends
// (put in place when complete, dropped when stopped), and one that fails is
// told once and written no more, without holding up the others.
TEST(Loader, FeedsEveryOutputAndEndsThemWithTheLoad) {
  TempDir dir;
  WriteFile(dir / "five.kss", BeaconLog(5));
  const struct {
    const char* name;
    int failAt;  // of the second output
    bool stop;
    std::size_t secondTakes;
    // Expected end of the second output: "closed" when it was completed, "discarded" when the load
    // stopped or this output failed.
    const char* secondEnded;
  } cases[] = {
      {"complete", -1, false, 5, "closed"},
      {"stopped", -1, true, 5, "discarded"},
      {"fails to begin", 0, false, 0, "discarded"},
      {"fails at beacon 3", 3, false, 3, "discarded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Observer : RecordingObserver {
      bool stop = false;
      bool StopRequested() override { return stop; }
    } obs;
    obs.stop = c.stop;
    FakeSink report("report"), first("first"), second("second", c.failAt);
    BeaconLoader loader;
    const LoadResult r = loader.LoadBeaconLog(dir / "five.kss", obs, {&report, {&first, &second}});
    EXPECT_EQ(first.taken, (std::vector<long long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(report.taken, first.taken);
    EXPECT_EQ(first.seqNos, (std::vector<std::uint16_t>{0, 1, 2, 3, 4}));
    // Take for beacon 3 is recorded before it fails, so failing at 3 leaves 3 takes and failing at
    // Begin leaves none.
    EXPECT_EQ(second.taken.size(), c.secondTakes);
    const char* ended = c.stop ? "discarded" : "closed";
    EXPECT_EQ(first.ended, ended);
    EXPECT_EQ(report.ended, ended);
    EXPECT_EQ(second.ended, c.secondEnded);
    ASSERT_EQ(r.outputs.size(), 2u);
    // Index 0 is the first extra output and index 1 the second; the report's outcome is reported
    // apart, in reportWritten.
    EXPECT_EQ(r.outputs[0].written, !c.stop);
    EXPECT_EQ(r.reportWritten, !c.stop);
    EXPECT_EQ(r.outputs[1].path, "second");
    const bool failed = c.failAt >= 0;
    EXPECT_EQ(r.outputs[1].failed, failed);
    EXPECT_EQ(r.outputs[1].written, !failed && !c.stop);
    EXPECT_EQ(r.Ok(), !failed && !c.stop);
    // The failing output is reported once, by its Error text, even though later beacons are still
    // fed to the others.
    EXPECT_EQ(obs.problems, failed ? std::vector<std::string>{"cannot write second"}
                                   : std::vector<std::string>{});
  }
}

// A stop that comes while the outputs are written out, after the last block
// was read, still drops every one of them: none is put in place.
TEST(Loader, AStopWhileTheOutputsAreWrittenOutDropsThemAll) {
  TempDir dir;
  WriteFile(dir / "five.kss", BeaconLog(5));
  struct Observer : RecordingObserver {
    bool stop = false;
    bool StopRequested() override { return stop; }
  } obs;
  FakeSink report("report"), csv("csv");
  // The stop is set from inside the CSV's Complete, after every beacon was taken, so the test
  // shows the loader checks for a stop again while the outputs are written out.
  csv.onComplete = [&obs] { obs.stop = true; };
  BeaconLoader loader;
  const LoadResult r = loader.LoadBeaconLog(dir / "five.kss", obs, {&report, {&csv}});
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(csv.taken.size(), 5u);
  EXPECT_EQ(csv.ended, "discarded");
  EXPECT_EQ(report.ended, "discarded");
  EXPECT_FALSE(r.reportWritten);
  EXPECT_FALSE(r.outputs[0].written);
}

// A stream flushes every output after each piece it is fed.
TEST(Loader, StreamFlushesEveryOutputAfterEachPiece) {
  const Bytes log = BeaconLog(3);
  RecordingObserver obs;
  FakeSink report("report"), csv("csv");
  BeaconLoader loader;
  ASSERT_TRUE(loader.BeginStream("-", FileId{}, obs, {&report, {&csv}}));
  // Feeds the log in 100-byte pieces, splitting frames at arbitrary bytes; the last piece is
  // shorter.
  for (std::size_t at = 0; at < log.size(); at += 100)
    loader.FeedStream(log.data() + at, std::min<std::size_t>(100, log.size() - at));
  // Rounds up: a log of 250 bytes would be fed as 3 pieces and expect 3 flushes of each output.
  const int pieces = static_cast<int>((log.size() + 99) / 100);
  EXPECT_EQ(csv.flushes, pieces);
  EXPECT_EQ(report.flushes, pieces);
  // Only EndStream completes and closes the outputs; until then they are only flushed.
  EXPECT_TRUE(loader.EndStream().Ok());
  EXPECT_EQ(csv.taken.size(), 3u);
  EXPECT_EQ(csv.ended, "closed");
}

}  // namespace
}  // namespace ze4

namespace ze4 {
namespace {

// A front end that tries to start a second load from inside the first.
struct NestingObserver : testing::RecordingObserver {
  BeaconLoader* loader = nullptr;
  std::string other;
  LoadResult nested;
  void LetEventsRun(std::uint64_t, std::uint64_t) override {
    // std::exchange clears other before the nested call, so the nested load is tried once even if
    // the loader calls LetEventsRun again.
    if (!other.empty()) nested = loader->LoadBeaconLog(std::exchange(other, {}), *this, {});
  }
};

TEST(Loader, StopsWhenTheFrontEndAsks) {
  TempDir dir;
  // 2000 beacons span more than one 64 KiB read block, so a stop asked at the first check leaves
  // part of the log unread.
  WriteFile(dir / "big.kss", BeaconLog(2000));  // several blocks
  struct Stopper : testing::RecordingObserver {
    bool StopRequested() override { return true; }
  } obs;
  BeaconLoader loader;
  const LoadResult r = loader.LoadBeaconLog(dir / "big.kss", obs, {});
  EXPECT_TRUE(r.stopped);
  EXPECT_GT(r.beacons, 0);
  EXPECT_LT(r.beacons, 2000);
  // A stop requested from the start still lets the first block be read and decoded: exactly 64
  // KiB, some but not all beacons.
  EXPECT_EQ(r.bytesRead, 64u * 1024);
  EXPECT_EQ(obs.ended, 1);
}

TEST(Loader, OneLoadAtATime) {
  TempDir dir;
  WriteFile(dir / "a.kss", BeaconLog(4));
  WriteFile(dir / "b.kss", BeaconLog(9));
  BeaconLoader loader;
  NestingObserver obs;
  obs.loader = &loader;
  obs.other = dir / "b.kss";
  const LoadResult r = loader.LoadBeaconLog(dir / "a.kss", obs, {});
  EXPECT_EQ(r.beacons, 4);
  // The nested load is refused without opening b.kss, and the outer load finishes with a.kss's
  // four beacons.
  EXPECT_FALSE(obs.nested.logOpened);
  ASSERT_EQ(obs.problems.size(), 1u);
  EXPECT_NE(obs.problems[0].find("still loading"), std::string::npos);
  // The refused nested load still ends the observer, so ended counts both loads, while
  // SnapshotCount stays at a.kss's 4.
  EXPECT_EQ(obs.ended, 2);  // the refused load ended too
  EXPECT_EQ(loader.SnapshotCount(), 4);
}

}  // namespace
}  // namespace ze4
