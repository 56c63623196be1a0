// The mission archive: what an import keeps, the timeline it gives, and
// the faults it survives.
#include "archive.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "archive_pages.h"
#include "archive_tool.h"
#include "beacon.h"
#include "genlog.h"
#include "series.h"
#include "test_util.h"
#include "timeline.h"
#include "timeline_cache.h"
#include "tlm_tool.h"

extern char** environ;

namespace ze4 {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Bytes = std::vector<std::uint8_t>;

// One beacon of a made-up mission: its number, its clock (month, day, year,
// hour, minute, second) and the seed of its telemetry.
struct Sent {
  std::uint16_t seq;
  std::array<std::uint8_t, 6> clock;
  std::uint64_t seed = 7;
  int flipByte = -1;  // a payload byte with one bit flipped (a bit error that passed)
};

Bytes BeaconFrame(const Sent& s) {
  Bytes info = gen::BeaconInfo(s.seed, s.seq);
  info[1] = static_cast<std::uint8_t>(s.seq & 0xFF);
  info[2] = static_cast<std::uint8_t>(s.seq >> 8);
  for (std::size_t i = 0; i < 6; ++i) info[3 + i] = s.clock[i];
  if (s.flipByte >= 0) info[static_cast<std::size_t>(s.flipByte)] ^= 0x04;
  return gen::KissFrame(gen::Ax25Frame("Q7KZ", "Q7KZ", info));
}

Bytes Log(const std::vector<Sent>& sent) {
  Bytes log;
  for (const Sent& s : sent) {
    const Bytes f = BeaconFrame(s);
    log.insert(log.end(), f.begin(), f.end());
  }
  return log;
}

// n beacons from sequence number first, ten seconds apart; the first at
// 09/27/12 17:05:00 plus start seconds (by default, ten seconds a number).
std::vector<Sent> Pass(int first, int n, int start = -1) {
  std::vector<Sent> sent;
  for (int i = 0; i < n; ++i) {
    const int t = 17 * 3600 + 5 * 60 + (start < 0 ? first * 10 : start) + i * 10;
    sent.push_back(Sent{
        static_cast<std::uint16_t>(first + i),
        {9, static_cast<std::uint8_t>(27 + t / 86400), 12, static_cast<std::uint8_t>(t / 3600 % 24),
         static_cast<std::uint8_t>(t / 60 % 60), static_cast<std::uint8_t>(t % 60)}});
  }
  return sent;
}

struct ToolRun {
  int status;
  std::string out, err;
};

ToolRun Tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunTlmTool(args, out, err);
  return {status, out.str(), err.str()};
}

long long Count(const std::string& archivePath, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(archivePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* q = nullptr;
  long long n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW) {
    n = sqlite3_column_int64(q, 0);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return n;
}

struct Counts {
  long long beacons, receptions, conflicts;
  friend bool operator==(const Counts&, const Counts&) = default;
};
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.beacons << " beacons, " << c.receptions << " receptions, " << c.conflicts
            << " conflicts";
}

Counts CountsOf(const std::string& archive) {
  return {Count(archive, "SELECT count(*) FROM beacons"),
          Count(archive, "SELECT count(*) FROM receptions"),
          Count(archive, "SELECT count(*) FROM beacons WHERE conflict = 1")};
}

Timeline TimelineOf(const std::string& path) {
  std::string error;
  auto archive = Archive::Open(path, Archive::Mode::kRead, error);
  EXPECT_TRUE(archive) << error;
  Timeline t;
  if (archive) {
    EXPECT_TRUE(archive->LoadTimeline(t, error)) << error;
  }
  return t;
}

// ---------------------------------------------------------------------------
// The clock, the order, boots and passes, from their rules alone.

TEST(SpacecraftTime, ClockIsADateOrNoTime) {
  const struct {
    int month, day, year, hour, minute, second;
    bool valid;
  } cases[] = {
      {9, 27, 12, 17, 5, 3, true}, {1, 1, 0, 0, 0, 0, true},    {12, 31, 99, 23, 59, 59, true},
      {2, 29, 12, 0, 0, 0, true},  {2, 29, 13, 0, 0, 0, false}, {0, 1, 12, 0, 0, 0, false},
      {13, 1, 12, 0, 0, 0, false}, {4, 31, 12, 0, 0, 0, false}, {1, 0, 12, 0, 0, 0, false},
      {1, 1, 254, 0, 0, 0, false}, {1, 1, 12, 24, 0, 0, false}, {1, 1, 12, 0, 60, 0, false},
      {1, 1, 12, 0, 0, 99, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + "/" +
                 std::to_string(c.year) + " " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute) + ":" + std::to_string(c.second));
    EXPECT_EQ(SpacecraftClock(c.month, c.day, c.year, c.hour, c.minute, c.second) != kNoTime,
              c.valid);
  }
  const long long t = SpacecraftClock(9, 27, 12, 17, 5, 3);
  EXPECT_EQ(FormatClock(t), "09/27/12 17:05:03");
  EXPECT_EQ(FormatUtc(t + 7 * 3600), "2012-09-28T00:05:03Z");
}

TEST(SpacecraftTime, ParsesUtcAndClockTimes) {
  const long long base = SpacecraftClock(9, 27, 12, 17, 5, 3);  // as if UTC
  const struct {
    const char* text;
    bool ok;
    long long utc;
  } cases[] = {
      {"2012-09-27T17:05:03Z", true, base},
      {"2012-09-27T17:05:03", true, base},
      {"2012-09-27 17:05:03", true, base},
      {"2012-09-27T17:05", true, base - 3},
      {"2012-09-27", true, base - (17 * 3600 + 5 * 60 + 3)},
      {"2012-09-27T17:05:03S", true, base + 7 * 3600},  // clock at UTC-7
      {"2012-09-31", false, 0},
      {"2012-9-27", false, 0},
      {"2012-09-27T25:00", false, 0},
      {"yesterday", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    long long utc = 0;
    ASSERT_EQ(ParseTime(c.text, -420, utc), c.ok);
    if (c.ok) {
      EXPECT_EQ(utc, c.utc);
    }
  }
}

TEST(Timeline, BootsFromSequenceNumbers) {
  const struct {
    const char* what;
    std::vector<std::uint16_t> seq;
    std::vector<int> boots;
  } cases[] = {
      {"straight", {1, 2, 3, 4}, {1, 1, 1, 1}},
      {"gaps go on", {1, 5, 90, 400}, {1, 1, 1, 1}},
      {"wrap at 65535 is no reboot", {65533, 65534, 65535, 0, 1}, {1, 1, 1, 1, 1}},
      {"reboot", {500, 501, 502, 0, 1, 2}, {1, 1, 1, 2, 2, 2}},
      {"two reboots", {500, 501, 3, 4, 0, 1}, {1, 1, 2, 2, 3, 3}},
      {"one low beacon out of line", {500, 501, 7, 502, 503}, {1, 1, 1, 1, 1}},
      {"one high beacon out of line", {500, 501, 40000, 502, 503}, {1, 1, 1, 1, 1}},
      {"a fall at the very end is not yet a reboot", {500, 501, 0}, {1, 1, 1}},
      {"reboot right after an outlier", {500, 9000, 501, 0, 1}, {1, 1, 1, 2, 2}},
      {"a counter corrupted a little upwards",
       {2570, 2571, 2572, 2829, 2574, 2575},
       {1, 1, 1, 1, 1, 1}},
      {"a gap, then a reboot", {500, 600, 0, 1}, {1, 1, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BootNumbers(c.seq), c.boots);
  }
  // With the time between beacons: a step forward larger than the time
  // allows is a fall, as when a counter starts over from 50879.
  const struct {
    const char* what;
    std::vector<std::uint16_t> seq;
    std::vector<long long> clock;
    std::vector<int> boots;
  } timed[] = {
      {"a reboot that looks like a step forward",
       {50877, 50878, 50879, 0, 1},
       {0, 10, 20, 30, 40},
       {1, 1, 1, 2, 2}},
      {"a gap between passes", {100, 101, 640, 641}, {0, 10, 5400, 5410}, {1, 1, 1, 1}},
      {"a counter corrupted upwards once", {2571, 2572, 2829, 2574}, {0, 10, 20, 30}, {1, 1, 1, 1}},
      {"no time: as by the numbers alone", {50879, 0, 1}, {kNoTime, kNoTime, kNoTime}, {1, 1, 1}},
  };
  for (const auto& c : timed) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BootNumbers(c.seq, c.clock), c.boots);
  }
  EXPECT_EQ(MissingBetween(10, 11), 0);
  EXPECT_EQ(MissingBetween(10, 14), 3);
  EXPECT_EQ(MissingBetween(65534, 1), 2);
  EXPECT_EQ(MissingBetween(10, 3), 0);
}

TEST(Timeline, PassesSplitAtTheGap) {
  const long long g = kDefaultPassGapSeconds;
  EXPECT_EQ(PassStarts({0, 10, 20, 20 + g, 30 + g}, g), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(PassStarts({0, 10, 10 + g - 1}, g), (std::vector<std::size_t>{0}));
  // A beacon without a time stays in the pass it stands in.
  EXPECT_EQ(PassStarts({0, kNoTime, 5 * g, kNoTime, 5 * g + 1}, g),
            (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(PassStarts({}, g).empty());
}

TEST(Timeline, BeaconsWithoutTimeStandByTheirNeighbours) {
  // ids 1..6: 2 came after 1 and 3 after 2 in one log; 5 came first in its
  // log, before 6; 4 has no anchor at all.
  const std::vector<TimelineBeacon> beacons = {
      {1, 100, 1, 0},     {2, kNoTime, 2, 1},  {3, kNoTime, 3, 2},
      {4, kNoTime, 9, 0}, {5, kNoTime, 4, -6}, {6, 50, 5, 0},
  };
  std::vector<long long> ids;
  for (std::size_t i : TimelineOrder(beacons)) ids.push_back(beacons[i].id);
  EXPECT_EQ(ids, (std::vector<long long>{5, 6, 1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------
// Imports.

class ArchiveImportTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<Sent>& sent) {
    const std::string path = dir / name;
    WriteFile(path, Log(sent));
    return path;
  }
  ToolRun Add(const std::string& log, const std::string& station = "") {
    std::vector<std::string> args = {"--archive", archive, "--no-report"};
    if (!station.empty()) args.insert(args.end(), {"--station", station});
    args.push_back(log);
    return Tool(args);
  }
  TempDir dir;
  std::string archive = dir / "mission.ze4db";
};

TEST_F(ArchiveImportTest, AddingALogTwiceChangesNothing) {
  const std::string log = Write("pass.kss", Pass(0, 40));
  ToolRun first = Add(log, "W1AW");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("40 beacons, no report, archive: 40 new, 0 already there, 0 conflicts"),
            std::string::npos)
      << first.out;
  const Counts before = CountsOf(archive);
  EXPECT_EQ(before, (Counts{40, 40, 0}));
  const ToolRun again = Add(log, "W1AW");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("added before, nothing new"), std::string::npos) << again.out;
  EXPECT_EQ(CountsOf(archive), before);
  // The same log copied under another name: every beacon known, every reception new.
  std::filesystem::copy_file(log, dir / "copy.kss");
  const ToolRun copy = Add(dir / "copy.kss", "W1AW");
  EXPECT_NE(copy.out.find("0 new, 40 already there"), std::string::npos) << copy.out;
  EXPECT_EQ(CountsOf(archive), (Counts{40, 80, 0}));
}

TEST_F(ArchiveImportTest, OverlappingLogsAddOnlyWhatIsNew) {
  ASSERT_EQ(Add(Write("a.kss", Pass(0, 60))).status, 0);
  const ToolRun b = Add(Write("b.kss", Pass(40, 60)));
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.out.find("40 new, 20 already there"), std::string::npos) << b.out;
  EXPECT_EQ(CountsOf(archive), (Counts{100, 120, 0}));
  // A log that grew since it was added gives its old receptions once.
  std::vector<Sent> grown = Pass(0, 60);
  const std::vector<Sent> more = Pass(100, 10);
  grown.insert(grown.end(), more.begin(), more.end());
  const ToolRun c = Add(Write("a.kss", grown));
  EXPECT_NE(c.out.find("10 new, 60 already there"), std::string::npos) << c.out;
  EXPECT_EQ(CountsOf(archive), (Counts{110, 130, 0}));
  const Timeline t = TimelineOf(archive);
  ASSERT_EQ(t.beacons.size(), 110u);
  for (std::size_t i = 0; i < t.beacons.size(); ++i) {
    EXPECT_EQ(t.beacons[i].seq, i) << i;  // one order, by time
  }
}

TEST_F(ArchiveImportTest, OnePassHeardByTwoStations) {
  // Station A hears beacons 0..59. Station B misses every fifth and hears
  // beacon 30 with a bit flipped in a telemetry byte: the same clock and
  // number with other bytes, kept beside A's and both flagged.
  const std::vector<Sent> a = Pass(0, 60);
  std::vector<Sent> b;
  for (const Sent& s : a) {
    if (s.seq % 5 == 4) continue;
    b.push_back(s);
    if (s.seq == 30) b.back().flipByte = 40;
  }
  ASSERT_EQ(Add(Write("a.kss", a), "AAA").status, 0);
  const ToolRun rb = Add(Write("b.kss", b), "BBB");
  ASSERT_EQ(rb.status, 0) << rb.err;
  EXPECT_NE(rb.out.find("48 beacons, no report, archive: 1 new, 47 already there, 1 conflict"),
            std::string::npos)
      << rb.out;
  EXPECT_EQ(CountsOf(archive), (Counts{61, 108, 2}));
  EXPECT_EQ(Count(archive, "SELECT count(*) FROM beacons WHERE conflict = 1 AND seq = 30"), 2);
  EXPECT_EQ(Count(archive, "SELECT count(*) FROM receptions WHERE station = 'BBB'"), 48);

  const Timeline t = TimelineOf(archive);
  ASSERT_EQ(t.passes.size(), 1u);
  const TimelinePass& p = t.passes[0];
  EXPECT_EQ(p.last - p.first + 1, 61u);
  EXPECT_EQ(p.missing, 0);
  // Heard by A only: the twelve B missed, and A's copy of beacon 30; by B
  // only: B's copy of it.
  EXPECT_EQ(p.singleStation, 14);
  ASSERT_EQ(t.stations, (std::vector<std::string>{"AAA", "BBB"}));
  EXPECT_EQ(p.receptions, (std::vector<long long>{60, 48}));
  // The station given last is the archive's default from now on.
  ASSERT_EQ(Add(Write("c.kss", Pass(200, 3))).status, 0);
  EXPECT_EQ(Count(archive, "SELECT count(*) FROM receptions WHERE station = 'BBB'"), 51);
}

TEST_F(ArchiveImportTest, StationIsUnknownUntilOneIsGiven) {
  ASSERT_EQ(Add(Write("a.kss", Pass(0, 5))).status, 0);
  EXPECT_EQ(Count(archive, "SELECT count(*) FROM receptions WHERE station IS NULL"), 5);
  EXPECT_EQ(TimelineOf(archive).stations, (std::vector<std::string>{""}));
}

TEST_F(ArchiveImportTest, TimelineOfClocksRebootsAndPasses) {
  // Pass 1: beacons 65530..65535, 0..3 (the counter wraps), one of them with
  // a clock that is no date; then a reboot an hour later: 0, 1, 2 (pass 2),
  // with a single corrupt counter among them.
  std::vector<Sent> sent = Pass(65530, 6, 0);
  const std::vector<Sent> wrapped = Pass(65536, 4, 60);
  for (Sent s : wrapped) {
    s.seq = static_cast<std::uint16_t>(s.seq);
    sent.push_back(s);
  }
  sent[7].clock = {0, 1, 254, 0, 0, 99};  // seq 1: no date
  std::vector<Sent> reboot = Pass(0, 4, 3 * 86400);
  reboot[2].seq = 40000;  // out of line once
  sent.insert(sent.end(), reboot.begin(), reboot.end());
  ASSERT_EQ(Add(Write("a.kss", sent)).status, 0);

  const Timeline t = TimelineOf(archive);
  ASSERT_EQ(t.beacons.size(), 14u);
  std::vector<int> seqs, boots;
  for (const auto& e : t.beacons) {
    seqs.push_back(e.seq);
    boots.push_back(e.boot);
  }
  EXPECT_EQ(seqs, (std::vector<int>{65530, 65531, 65532, 65533, 65534, 65535, 0, 1, 2, 3, 0, 1,
                                    40000, 3}));
  EXPECT_EQ(boots, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(t.beacons[7].clock, kNoTime);
  ASSERT_EQ(t.passes.size(), 2u);
  EXPECT_EQ(t.passes[0].last, 9u);
  EXPECT_EQ(t.passes[1].first, 10u);
  EXPECT_EQ(Count(archive, "SELECT max(boot) FROM beacons"), 2);  // stored for readers too
  EXPECT_EQ(Count(archive, "SELECT count(*) FROM beacons WHERE utc IS NULL"), 1);

  const ToolRun summary = Tool({"--archive", archive, "--summary"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("boots\t2\n"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("boot 2\t2012-10-01T00:05:00Z"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("last error before it: "), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("without a valid clock\t1\n"), std::string::npos) << summary.out;
}

// The archive never changes a value: its CSV of one log's beacons holds, in
// every column of that log's CSV, exactly what that CSV holds.
TEST_F(ArchiveImportTest, ArchiveCsvEqualsTheLogsCsv) {
  const std::string log = dir / "g.kss";
  gen::LogOptions options;
  options.beacons = 300;
  options.awkward = true;
  WriteFile(log, gen::GenerateLog(options).bytes);
  ASSERT_EQ(Tool({"--no-report", "--csv", dir / "log.csv", log}).status, 0);
  ASSERT_EQ(Add(log).status, 0);
  const ToolRun ex = Tool({"--archive", archive, "--csv", dir / "archive.csv"});
  ASSERT_EQ(ex.status, 0) << ex.err;

  std::istringstream a(ReadFile(dir / "log.csv")), b(ReadFile(dir / "archive.csv"));
  std::string la, lb;
  std::getline(a, la);
  std::getline(b, lb);
  EXPECT_EQ(lb, la.substr(0, la.size() - 1) + ",UTC\r");
  // The generated log repeats no frame and its clocks only rise, so the
  // rows stand in the same order with the same numbers.
  long long rows = 0;
  while (std::getline(a, la)) {
    ASSERT_TRUE(std::getline(b, lb)) << "row " << rows;
    la.pop_back();  // CR
    ASSERT_EQ(lb.substr(0, la.size()), la) << "row " << rows;
    EXPECT_EQ(lb[la.size()], ',');
    ++rows;
  }
  EXPECT_FALSE(std::getline(b, lb));
  EXPECT_GT(rows, 200);
}

TEST_F(ArchiveImportTest, ExportsInfluxLinesAndSeries) {
  std::vector<Sent> sent = Pass(0, 30);
  sent[3].clock = {0, 0, 0, 0, 0, 0};                       // left out of time-based outputs
  ASSERT_EQ(Add(Write("a.kss", sent), "W1 AW").status, 2);  // a call has no spaces
  ASSERT_EQ(Add(Write("a.kss", sent), "W1AW").status, 0);
  const ToolRun influx = Tool({"--archive", archive, "--influx", dir / "m.lp"});
  ASSERT_EQ(influx.status, 0) << influx.err;
  const std::string lp = ReadFile(dir / "m.lp");
  EXPECT_EQ(std::count(lp.begin(), lp.end(), '\n'), 29);
  EXPECT_EQ(lp.rfind("ze4,station=W1AW ch0=", 0), 0u) << lp.substr(0, 80);
  // 09/27/12 17:05:00 on the clock is 2012-09-28T00:05:00Z.
  EXPECT_NE(lp.find(",seq=0i 1348790700000000000\n"), std::string::npos);
  EXPECT_NE(influx.err.find("1 beacon without a valid clock left out"), std::string::npos);

  const ToolRun series = Tool({"--archive", archive, "--series", "46", "--buckets", "3", "--from",
                               "2012-09-28T00:05:00Z", "--to", "2012-09-28T00:09:59Z"});
  ASSERT_EQ(series.status, 0) << series.err;
  std::istringstream lines(series.out);
  std::string line;
  long long total = 0;
  int buckets = 0;
  while (std::getline(lines, line)) {
    ++buckets;
    total += std::stoll(line.substr(line.rfind('\t') + 1));
  }
  EXPECT_EQ(buckets, 3);
  EXPECT_EQ(total, 29);
  const ToolRun byName =
      Tool({"--archive", archive, "--series", "Power/No Such Channel", "--buckets", "3"});
  EXPECT_EQ(byName.status, 2);
  // A range that ends before it starts is a mistake; a --to without a time
  // covers its whole day.
  struct Range {
    const char* from;
    const char* to;
    int status;
  };
  for (const Range& c : {Range{"2012-09-29", "2012-09-28", 2},
                         Range{"2012-09-28T00:05:01Z", "2012-09-28T00:05:00Z", 2},
                         Range{"2012-09-28T00:06", "2012-09-28", 0},
                         Range{"2012-09-27T17:06S", "2012-09-28T00:05:00Z", 0}}) {
    const ToolRun r = Tool(
        {"--archive", archive, "--series", "46", "--buckets", "3", "--from", c.from, "--to", c.to});
    EXPECT_EQ(r.status, c.status) << c.from << " to " << c.to << ": " << r.err;
  }
}

// A series worked out from the blocks' spans and summaries is, bucket for
// bucket, the one worked out beacon by beacon along the timeline: over the
// whole mission and over ranges whose ends fall inside blocks, with beacons
// without a time among them, two stations and a reboot; and an archive from
// before spans were kept gets them with its next import.
TEST_F(ArchiveImportTest, SeriesFromBlocksIsTheTimelinesSeries) {
  // About 420 beacons fill a block: these span a few dozen blocks.
  std::vector<Sent> a = Pass(0, 5000);
  for (std::size_t i = 0; i < a.size(); i += 97) a[i].clock = {0, 0, 0, 0, 0, 0};
  for (Sent& s : a) s.seed = s.seq % 13;
  std::vector<Sent> b = Pass(4000, 3000);  // overlaps a's last thousand, with other values
  for (Sent& s : b) s.seed = 99;
  const std::vector<Sent> reboot = Pass(0, 900, 80000);  // the counter starts over, later
  ASSERT_EQ(Add(Write("a.kss", a), "AAA").status, 0);
  ASSERT_EQ(Add(Write("b.kss", b), "BBB").status, 0);
  const std::string late = Write("c.kss", reboot);

  struct Case {
    int channel;
    const char* from;
    const char* to;
    long long n;
  };
  const Case cases[] = {
      {46, nullptr, nullptr, 2000},  // whole blocks in most buckets
      {0, nullptr, nullptr, 1},
      {62, nullptr, nullptr, 7},
      {92, nullptr, nullptr, 100000},                             // more buckets than beacons
      {46, "2012-09-28T01:00:05Z", "2012-09-28T09:59:55Z", 300},  // both ends inside blocks
      {3, "2012-09-28T01:00:05Z", nullptr, 13},
      {30, nullptr, "2012-09-28T02:00:00Z", 5000},
      {46, "2012-09-28T03:00:00Z", "2012-09-28T03:00:00Z", 10},  // one beacon
      {46, "2030-01-01T00:00:00Z", nullptr, 10},                 // none
  };
  const auto check = [&](const char* when) {
    std::string error;
    auto archiveFile = Archive::Open(archive, Archive::Mode::kRead, error);
    ASSERT_TRUE(archiveFile) << error;
    Timeline t;
    ASSERT_TRUE(archiveFile->LoadTimeline(t, error)) << error;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << when << ": channel " << c.channel << ", " << (c.from ? c.from : "start")
                   << " to " << (c.to ? c.to : "end") << ", " << c.n << " buckets");
      long long from = std::numeric_limits<long long>::min();
      long long to = std::numeric_limits<long long>::max();
      ASSERT_TRUE(!c.from || ParseTime(c.from, t.offsetMinutes, from));
      ASSERT_TRUE(!c.to || ParseTime(c.to, t.offsetMinutes, to));
      std::vector<SeriesBucket> fromBlocks, alongTimeline;
      ASSERT_EQ(BlockSeries(*archiveFile, c.channel, from, to, c.n, fromBlocks),
                SeriesStatus::kDone);
      ASSERT_TRUE(TimelineSeries(*archiveFile, t, from, to, c.channel, c.n, alongTimeline));
      EXPECT_EQ(fromBlocks, alongTimeline);
      long long beacons = 0;
      for (const SeriesBucket& k : fromBlocks) beacons += k.count;
      if (!c.from && !c.to) {
        long long timed = 0;
        for (std::size_t i = 0; i < t.beacons.size(); ++i) timed += t.Utc(i) != kNoTime;
        EXPECT_EQ(beacons, timed);
      }
    }
  };
  check("spans kept by every import");
  ASSERT_EQ(Add(late, "AAA").status, 0);
  check("after a reboot");
  // With the later blocks' per-channel summaries not yet written (a run
  // ended before it finished), and without them and the frame lists (an
  // archive from before they were kept), the blocks are summed and read
  // the older ways.
  ASSERT_GE(Count(archive, "SELECT count(*) FROM channel_summary WHERE block > 5"), 93);
  EXPECT_EQ(Count(archive, "SELECT count(*) FROM channel_summary"),
            93 * Count(archive, "SELECT count(*) FROM block_summary"));
  {
    const std::string saved = archive + ".saved";
    std::filesystem::copy_file(archive, saved);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(archive.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "DELETE FROM channel_summary WHERE block > 5", nullptr, nullptr, nullptr),
        SQLITE_OK);
    check("without the later blocks' per-channel summaries");
    // A frame list changed by hand (one frame a byte longer, the next one
    // shorter: the sizes still add up to the block's) no longer matches its
    // digest, and the block is read through its beacons' rows.
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT sizes FROM block_frames WHERE block = 2", -1, &q, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    const auto* listed = static_cast<const std::uint8_t*>(sqlite3_column_blob(q, 0));
    std::vector<std::uint8_t> sizes(listed, listed + sqlite3_column_bytes(q, 0));
    sqlite3_finalize(q);
    ASSERT_GE(sizes.size(), 4u);
    ++sizes[0];
    --sizes[2];
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE block_frames SET sizes = ? WHERE block = 2", -1, &q,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(q, 1, sizes.data(), static_cast<int>(sizes.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    check("with a frame list changed by hand");
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE channel_summary; DROP TABLE block_frames", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    check("without per-channel summaries and frame lists");
    std::filesystem::rename(saved, archive);
  }

  // An archive from before spans: its series is the timeline's, and the
  // next import works its spans out from the beacons' rows.
  const ToolRun withSpans = Tool({"--archive", archive, "--series", "46", "--buckets", "50"});
  ASSERT_EQ(Count(archive, "SELECT count(*) FROM block_span"),
            Count(archive, "SELECT max(id) FROM frame_block"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(archive.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE block_span", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  {
    std::string error;
    auto old = Archive::Open(archive, Archive::Mode::kRead, error);
    ASSERT_TRUE(old) << error;
    std::vector<SeriesBucket> buckets;
    EXPECT_EQ(BlockSeries(*old, 46, std::numeric_limits<long long>::min(),
                          std::numeric_limits<long long>::max(), 10, buckets),
              SeriesStatus::kNoSpans);
  }
  const ToolRun series = Tool({"--archive", archive, "--series", "46", "--buckets", "50"});
  ASSERT_EQ(series.status, 0) << series.err;
  EXPECT_EQ(series.out, withSpans.out);
  ASSERT_EQ(Add(Write("d.kss", Pass(900, 10, 90000)), "AAA").status, 0);
  check("spans worked out for an older archive");

  // An archive held open while another program adds to it: its next series
  // takes in the blocks added.
  std::string error;
  auto held = Archive::Open(archive, Archive::Mode::kRead, error);
  ASSERT_TRUE(held) << error;
  const long long all[] = {std::numeric_limits<long long>::min(),
                           std::numeric_limits<long long>::max()};
  std::vector<SeriesBucket> before, after, expected;
  ASSERT_EQ(BlockSeries(*held, 46, all[0], all[1], 50, before), SeriesStatus::kDone);
  ASSERT_EQ(Add(Write("e.kss", Pass(1000, 2000, 95000)), "AAA").status, 0);
  ASSERT_EQ(BlockSeries(*held, 46, all[0], all[1], 50, after), SeriesStatus::kDone);
  Timeline t;
  ASSERT_TRUE(held->LoadTimeline(t, error)) << error;
  ASSERT_TRUE(TimelineSeries(*held, t, all[0], all[1], 46, 50, expected));
  EXPECT_EQ(after, expected);
  EXPECT_NE(after, before);
}

// ---------------------------------------------------------------------------
// Faults.

// The timeline a run keeps in the archive is the one the tables give; one
// that no longer matches them (rows added by a program that does not keep
// it) or whose bytes were damaged is worked out again from the tables.
TEST_F(ArchiveImportTest, KeptTimelineIsTheTablesTimeline) {
  std::vector<Sent> a = Pass(0, 60);
  std::vector<Sent> b;
  for (const Sent& s : a) {
    if (s.seq % 5 == 4) continue;
    b.push_back(s);
    if (s.seq == 30) b.back().flipByte = 40;
  }
  a[7].clock = {0, 1, 254, 0, 0, 99};  // no date
  std::vector<Sent> reboot = Pass(0, 5, 3 * 86400);
  a.insert(a.end(), reboot.begin(), reboot.end());
  ASSERT_EQ(Add(Write("a.kss", a), "AAA").status, 0);
  ASSERT_EQ(Add(Write("b.kss", b), "BBB").status, 0);
  ASSERT_GE(Count(archive, "SELECT count(*) FROM timeline_cache"), 1);

  const auto sql = [&](const char* statement) {
    sqlite3* db = nullptr;
    sqlite3_open(archive.c_str(), &db);
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
    sqlite3_close(db);
  };
  const auto expectSame = [](const Timeline& x, const Timeline& y) {
    EXPECT_EQ(x.beacons, y.beacons);
    EXPECT_EQ(x.boots, y.boots);
    EXPECT_EQ(x.passes, y.passes);
    EXPECT_EQ(x.stations, y.stations);
    EXPECT_EQ(x.receptions, y.receptions);
    EXPECT_EQ(x.conflicts, y.conflicts);
  };
  const Timeline kept = TimelineOf(archive);
  ASSERT_EQ(kept.beacons.size(), 67u);  // B heard beacon 7 with a clock that is a date
  EXPECT_EQ(kept.boots.size(), 2u);
  EXPECT_EQ(kept.conflicts, 2);
  EXPECT_EQ(kept.receptions, 113);
  EXPECT_EQ(kept.stations, (std::vector<std::string>{"AAA", "BBB"}));

  // The same from the tables alone (a reader opening may not keep it).
  sql("UPDATE timeline_cache SET bytes = x'00'");
  expectSame(TimelineOf(archive), kept);
  sql("DELETE FROM timeline_cache");
  expectSame(TimelineOf(archive), kept);
  // A run that writes keeps it again; a reception added behind its back is counted.
  ASSERT_EQ(Add(Write("c.kss", Pass(0, 1)), "CCC").status, 0);
  const Timeline again = TimelineOf(archive);
  EXPECT_EQ(again.receptions, 114);
  sql("INSERT INTO reception(beacon, source, offset) VALUES (1, 1, 0)");
  EXPECT_EQ(TimelineOf(archive).receptions, 115);
  // Rows changed or deleted with sqlite3 or a script.
  ASSERT_EQ(Add(Write("d.kss", Pass(0, 1)), "DDD").status, 0);
  sql("UPDATE station SET call = 'ZZZ' WHERE call = 'BBB'");
  EXPECT_EQ(TimelineOf(archive).stations, (std::vector<std::string>{"AAA", "ZZZ", "CCC", "DDD"}));
  ASSERT_EQ(Add(Write("e.kss", Pass(0, 1)), "EEE").status, 0);
  sql("DELETE FROM beacon WHERE id = 50");
  EXPECT_EQ(TimelineOf(archive).beacons.size(), 66u);

  // Bytes of a kept timeline cut short or changed anywhere are never read
  // as a timeline.
  const TimelineKey key = {1, 2, 3, 4, 5};
  const std::string bytes = EncodeTimeline(key, again);
  Timeline t;
  ASSERT_TRUE(DecodeTimeline(bytes, key, t));
  expectSame(t, again);
  EXPECT_FALSE(DecodeTimeline(bytes, {1, 2, 3, 4, 6}, t));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeTimeline(std::string_view(bytes).substr(0, n), key, t)) << n;
    std::string changed = bytes;
    changed[n] = static_cast<char>(changed[n] ^ 0x10);
    EXPECT_FALSE(DecodeTimeline(changed, key, t)) << n;
  }
}

TEST_F(ArchiveImportTest, FilesThatAreNoArchiveAreRefusedAndLeftAlone) {
  const std::string log = Write("a.kss", Pass(0, 5));
  ASSERT_EQ(Add(log).status, 0);
  const std::string newer = dir / "newer.ze4db";
  std::filesystem::copy_file(archive, newer);
  {
    sqlite3* db = nullptr;
    sqlite3_open(newer.c_str(), &db);
    sqlite3_exec(db, "UPDATE meta SET value = 99 WHERE key = 'schema'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // An archive cut short after its first page.
  WriteFile(dir / "cut.ze4db", ReadFile(archive).substr(0, 4096));
  WriteFile(dir / "text.ze4db", std::string("not an archive\n"));
  WriteFile(dir / "empty.ze4db", std::string());
  const std::string otherDb = dir / "other.ze4db";
  {
    sqlite3* db = nullptr;
    sqlite3_open(otherDb.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {newer, "written by a newer version"},         {dir / "text.ze4db", "it is not an archive"},
      {dir / "empty.ze4db", "it is not an archive"}, {otherDb, "it is not an archive"},
      {dir / "missing.ze4db", "No such file"},       {dir / "cut.ze4db", "it is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = ReadFile(c.path);
    for (const bool adding : {true, false}) {
      const ToolRun r = adding && c.path != dir / "missing.ze4db"
                            ? Tool({"--archive", c.path, "--no-report", log})
                            : Tool({"--archive", c.path, "--summary"});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(ReadFile(c.path), before);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tlm"));
}

TEST_F(ArchiveImportTest, ClashesWithTheArchiveAreRefused) {
  const std::string log = Write("a.kss", Pass(0, 5));
  ASSERT_EQ(Add(log).status, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"--archive", log, log},
      {"--archive", archive, "-o", archive, log},
      {"--archive", archive, "--csv", archive, log},
      {"--archive", archive, "--csv", archive},
      {"--archive", archive, "--influx", archive},
      {"--archive", archive, "-o", dir / "x.tlm", "--csv", dir / "x.tlm"},
      // The files SQLite keeps beside the archive are the archive too.
      {"--archive", archive, "--csv", archive + "-wal"},
      {"--archive", archive, "-o", archive + "-shm"},
      {"--archive", archive, "--influx", archive + "-journal"},
      {"--archive", archive, "--csv", archive + "-wal", log},
  };
  const Counts before = CountsOf(archive);
  for (const auto& args : runs) {
    SCOPED_TRACE(args[2] + " " + args.back());
    EXPECT_EQ(Tool(args).status, 2);
  }
  EXPECT_EQ(CountsOf(archive), before);
}

TEST_F(ArchiveImportTest, ALogThatCannotBeReadIsToldAndTheOthersAdded) {
  const std::string a = Write("a.kss", Pass(0, 5));
  const std::string b = Write("b.kss", Pass(10, 5));
  // A new archive the run could add nothing to is not left behind.
  ToolRun r = Tool({"--archive", archive, "--no-report", dir / "missing.kss"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.kss"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(archive));
  r = Tool({"--archive", archive, "--no-report", a, dir / "missing.kss", dir.Path().string(), b});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(CountsOf(archive), (Counts{10, 10, 0}));
}

TEST_F(ArchiveImportTest, AnArchiveNameIsAFileNameWhateverItLooksLike) {
  const std::string a = Write("a.kss", Pass(0, 5));
  ASSERT_EQ(Add(a).status, 0);
  const std::string before = ReadFile(archive);
  // SQLite would read "file:NAME" as a URI for NAME, and ":memory:" as no file at all.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  for (const std::string name : {"file:mission.ze4db", ":memory:"}) {
    SCOPED_TRACE(name);
    const ToolRun r = Tool({"--archive", name, "--no-report", a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountsOf(dir / name).beacons, 5);
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ReadFile(archive), before);
}

TEST_F(ArchiveImportTest, DamagedBytesAreToldNotShown) {
  // One byte of beacon 3's payload changed behind the archive's back: with
  // the triggers that drop what stands for the block's bytes, as sqlite3
  // makes the change, and without them, as damage on the disk would.
  for (const bool triggers : {true, false}) {
    SCOPED_TRACE(triggers ? "changed through SQL" : "changed on the disk");
    std::filesystem::remove(archive);
    ASSERT_EQ(Add(Write("a.kss", Pass(0, 20))).status, 0);
    {
      sqlite3* db = nullptr;
      sqlite3_open(archive.c_str(), &db);
      if (!triggers) {
        sqlite3_stmt* q = nullptr;
        std::vector<std::string> names;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'", -1, &q,
                           nullptr);
        while (sqlite3_step(q) == SQLITE_ROW) {
          names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
        }
        sqlite3_finalize(q);
        ASSERT_FALSE(names.empty());
        for (const std::string& name : names) {
          ASSERT_EQ(sqlite3_exec(db, ("DROP TRIGGER " + name).c_str(), nullptr, nullptr, nullptr),
                    SQLITE_OK);
        }
      }
      ASSERT_EQ(sqlite3_exec(db,
                             "UPDATE frame_block SET bytes = substr(bytes, 1, 2 * 144 + 40) || "
                             "x'5A' || substr(bytes, 2 * 144 + 42) WHERE id = 1",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
    // A series of one bucket and limits that every beacon keeps: the
    // block's summaries would answer without reading it, but a change
    // through SQL drops them (damage on the disk leaves them standing for
    // the bytes as archived). Read through its frame list, the block's
    // digest no longer matches.
    WriteFile(dir / "loose.limits", std::string("3 -1000 1000 -2000 2000\n"));
    std::vector<std::vector<std::string>> runs = {
        {"--archive", archive, "--csv", dir / "x.csv"},
        {"--archive", archive, "--series", "3", "--buckets", "7"}};
    if (triggers) {
      runs.push_back({"--archive", archive, "--series", "3", "--buckets", "1"});
      runs.push_back({"--limits", dir / "loose.limits", "--check", "--archive", archive});
    }
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE(args[2] + " " + args.back());
      const ToolRun r = Tool(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("beacon 3 is damaged"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));
  }
}

// The window reads an archive's beacons a page of the timeline at a time:
// every page must hold exactly the beacons ReadBeacon gives for its rows,
// with blocks added out of time order, beacons heard by a second station,
// without the blocks' spans (an archive from before them) and through the
// reader another thread gets; damage is told, not shown.
TEST_F(ArchiveImportTest, PagesHoldTheTimelinesBeacons) {
  std::vector<Sent> early = Pass(0, 1500);
  for (std::size_t i = 0; i < early.size(); i += 101) early[i].clock = {0, 0, 0, 0, 0, 0};
  for (Sent& s : early) s.seed = s.seq % 7;
  const std::vector<Sent> again(early.begin() + 200, early.begin() + 900);
  ASSERT_EQ(Add(Write("late.kss", Pass(3000, 1500)), "AAA").status, 0);
  ASSERT_EQ(Add(Write("early.kss", early), "AAA").status, 0);
  ASSERT_EQ(Add(Write("again.kss", again), "BBB").status, 0);
  ASSERT_EQ(CountsOf(archive).beacons, 3000);

  const auto open = [&](std::unique_ptr<Archive>& file, Timeline& t) {
    std::string error;
    file = Archive::Open(archive, Archive::Mode::kRead, error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->LoadTimeline(t, error)) << error;
  };
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    std::unique_ptr<Archive> file;
    Timeline t;
    ASSERT_NO_FATAL_FAILURE(open(file, t));
    const auto rows = static_cast<long long>(t.beacons.size());
    ASSERT_EQ(rows, 3000);
    ASSERT_GT(t.beacons.front().id, t.beacons.back().id);  // the early log came second
    std::vector<BeaconPayload> want(static_cast<std::size_t>(rows));
    for (long long r = 1; r <= rows; ++r) {
      ArchivedBeacon b;
      ASSERT_TRUE(file->ReadBeacon(t.beacons[static_cast<std::size_t>(r - 1)].id, b));
      want[static_cast<std::size_t>(r - 1)] = b.payload;
    }
    const auto readAll = [&](SnapshotPages& pages, long long size) {
      long long wrong = 0, firstWrong = 0;
      for (long long first = 1; first <= rows; first += size) {
        const long long n = std::min(size, rows - first + 1);
        std::vector<BeaconPayload> got(static_cast<std::size_t>(n));
        std::vector<char> unread(static_cast<std::size_t>(n), 0);
        if (!pages.Read(first, n, got.data(), unread.data())) {
          ADD_FAILURE() << "rows " << first << " on: " << pages.Failure();
          return;
        }
        for (long long i = 0; i < n; ++i) {
          if (got[static_cast<std::size_t>(i)] == want[static_cast<std::size_t>(first + i - 1)])
            continue;
          if (wrong++ == 0) firstWrong = first + i;
        }
      }
      EXPECT_EQ(wrong, 0) << "pages of " << size << ": row " << firstWrong << " differs first";
    };
    ArchivePages pages(*file, t);
    for (const long long size : {7LL, 1000LL, rows}) readAll(pages, size);
    long long seqWrong = 0;
    for (long long r = 1; r <= rows; ++r) {
      double seq = -1;
      seqWrong += !pages.SeqNo(r, seq) || seq != DecodeSeqNo(want[static_cast<std::size_t>(r - 1)]);
    }
    EXPECT_EQ(seqWrong, 0);
    std::unique_ptr<SnapshotPages> other = pages.Another();
    ASSERT_TRUE(other);
    std::thread([&] { readAll(*other, 500); }).join();
  };
  check("with the blocks' spans");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(archive.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM block_span", nullptr, nullptr, nullptr), SQLITE_OK);
  check("without them");

  // One byte of beacon 3 changed behind the archive's back.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE frame_block SET bytes = substr(bytes, 1, 2 * 144 + 40) || x'5A' "
                         "|| substr(bytes, 2 * 144 + 42) WHERE id = 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::unique_ptr<Archive> file;
  Timeline t;
  ASSERT_NO_FATAL_FAILURE(open(file, t));
  ArchivePages pages(*file, t);
  SnapshotStore store;
  store.ReadFrom(static_cast<long long>(t.beacons.size()),
                 std::shared_ptr<SnapshotPages>(&pages, [](SnapshotPages*) {}));
  // Beacon 3 alone reads as the zero record; the beacons beside it in its
  // block and page read as ever.
  long long unread = 0, wrong = 0;
  for (long long r = 1; r <= store.SnapshotCount(); ++r) {
    ArchivedBeacon b;
    const long long id = t.beacons[static_cast<std::size_t>(r - 1)].id;
    if (store.Payload(r) == nullptr) {
      ++unread;
      EXPECT_EQ(id, 3);
      EXPECT_FALSE(file->ReadBeacon(id, b));
    } else {
      wrong += !file->ReadBeacon(id, b) || b.payload != *store.Payload(r);
    }
  }
  EXPECT_EQ(unread, 1);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(store.PageFailed());
  EXPECT_NE(pages.Failure().find("beacon 3 is damaged"), std::string::npos) << pages.Failure();
}

// What a block is read through besides its beacons' rows (its frame list
// and span) is checked against the block it stands for: a block's bytes and
// list copied over another's, or a span moved off the block's beacons, are
// told, not shown as other beacons' values.
TEST_F(ArchiveImportTest, ABlocksListAndSpanAreCheckedAgainstItsBeacons) {
  struct Case {
    const char* what;
    bool dropTriggers;
    const char* sql;
  };
  const Case cases[] = {
      {"a block's bytes and frame list copied over another's", true,
       "UPDATE frame_block SET bytes = (SELECT bytes FROM frame_block WHERE id = 3) WHERE id = 2;"
       "UPDATE block_frames SET sizes = (SELECT sizes FROM block_frames WHERE block = 3), "
       "digest = (SELECT digest FROM block_frames WHERE block = 3) WHERE block = 2"},
      {"a span moved ten beacons on", false,
       "UPDATE block_span SET first_id = first_id + 10, last_id = last_id + 10 WHERE block = 2"},
  };
  // Limits every beacon leaves: every block is read.
  WriteFile(dir / "tight.limits", std::string("3 -1000 -999 - -\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(archive);
    ASSERT_EQ(Add(Write("a.kss", Pass(0, 1500))).status, 0);
    ASSERT_GE(Count(archive, "SELECT count(*) FROM block_frames"), 3);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(archive.c_str(), &db), SQLITE_OK);
    if (c.dropTriggers) {
      for (const char* name : {"block_index_frame_update", "block_frames_frame_update",
                               "channel_summary_frame_update"}) {
        ASSERT_EQ(sqlite3_exec(db, (std::string("DROP TRIGGER ") + name).c_str(), nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
      }
    }
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--archive", archive, "--series", "3", "--buckets", "7"},
          std::vector<std::string>{"--limits", dir / "tight.limits", "--check", "--archive",
                                   archive}}) {
      SCOPED_TRACE(args[2]);
      const ToolRun r = Tool(args);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
    }
  }
}

TEST_F(ArchiveImportTest, AFullDiskLeavesTheArchiveAsItWas) {
  ASSERT_EQ(Add(Write("a.kss", Pass(0, 20))).status, 0);
  const Counts before = CountsOf(archive);
  const std::string big = Write("big.kss", Pass(100, 20000));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, savedAction{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &savedAction), 0);
  rlimit small = saved;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const ToolRun r = Add(big);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &savedAction, nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(archive), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("not added to the archive"), std::string::npos) << r.out;
  EXPECT_EQ(CountsOf(archive), before);
  // And it takes the log once there is room.
  const ToolRun again = Add(big);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(CountsOf(archive).beacons, before.beacons + 20000);
}

TEST_F(ArchiveImportTest, AReadOnlyArchiveIsToldAndLeftAlone) {
  const std::string log = Write("a.kss", Pass(0, 5));
  const std::string more = Write("b.kss", Pass(10, 5));
  ASSERT_EQ(Add(log).status, 0);
  ASSERT_EQ(::chmod(archive.c_str(), 0444), 0);
  const std::string before = ReadFile(archive);
  // Root writes to read-only files: the runs are made as nobody, in a folder
  // nobody may read but not write.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const ToolRun add = Add(more);
    if (add.status != 1 || add.err.find("read-only") == std::string::npos ||
        add.err.find(archive) == std::string::npos) {
      ::_exit(11);
    }
    const ToolRun summary = Tool({"--archive", archive, "--summary"});
    if (summary.status != 0 || summary.out.find("beacons\t5\n") == std::string::npos) ::_exit(12);
    ::_exit(0);
  }
  int w = 0;
  ::waitpid(pid, &w, 0);
  EXPECT_TRUE(WIFEXITED(w) && WEXITSTATUS(w) == 0) << "child status " << WEXITSTATUS(w);
  EXPECT_EQ(ReadFile(archive), before);
  ASSERT_EQ(::chmod(archive.c_str(), 0644), 0);
  EXPECT_EQ(Add(more).status, 0);
  EXPECT_EQ(CountsOf(archive).beacons, 10);
}

// A process that spawns the real tool, as a second program on one archive.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath) {
  std::vector<char*> argv;
  std::string program = ZE4_TLM_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, (outPath + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int w = 0;
  ::waitpid(pid, &w, 0);
  return WIFSIGNALED(w) ? 128 + WTERMSIG(w) : WEXITSTATUS(w);
}

TEST_F(ArchiveImportTest, AKilledImportLeavesTheArchiveAsBeforeAndRunsAgain) {
  ASSERT_EQ(Add(Write("a.kss", Pass(0, 50))).status, 0);
  const Counts before = CountsOf(archive);
  const std::string big = Write("big.kss", Pass(1000, 200000));
  bool killedMidway = false;
  for (int delayMs : {150, 300, 600}) {
    const pid_t pid = Spawn({"--archive", archive, "--no-report", big}, dir / "run.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    if (Wait(pid) == 128 + SIGKILL) {
      killedMidway = CountsOf(archive) == before;
      ASSERT_TRUE(killedMidway) << "killed after " << delayMs << " ms: " << CountsOf(archive);
      break;
    }
  }
  if (!killedMidway) GTEST_SKIP() << "the import always finished before the kill";
  const ToolRun again = Add(big);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(CountsOf(archive), (Counts{200050, 200050, 0}));
  EXPECT_NE(Add(big).out.find("added before, nothing new"), std::string::npos);
  EXPECT_EQ(CountsOf(archive), (Counts{200050, 200050, 0}));
}

TEST_F(ArchiveImportTest, TwoProgramsOnOneArchive) {
  ASSERT_EQ(Add(Write("a.kss", Pass(0, 10))).status, 0);
  const std::string b = Write("b.kss", Pass(100, 8000));
  const std::string c = Write("c.kss", Pass(40000, 8000));
  const pid_t one = Spawn({"--archive", archive, "--no-report", b}, dir / "one.out");
  const pid_t two = Spawn({"--archive", archive, "--no-report", c}, dir / "two.out");
  // A reader meanwhile always sees a whole archive: 10, 8010 or 16010 beacons.
  for (int i = 0; i < 20; ++i) {
    const long long n = TimelineOf(archive).beacons.size();
    EXPECT_TRUE(n == 10 || n == 8010 || n == 16010) << n;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Wait(one), 0) << ReadFile(dir / "one.out.err");
  EXPECT_EQ(Wait(two), 0) << ReadFile(dir / "two.out.err");
  EXPECT_EQ(CountsOf(archive), (Counts{16010, 16010, 0}));
}

}  // namespace
}  // namespace ze4
