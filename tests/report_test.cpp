#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <new>
#include <sstream>

#include "beacon.h"
#include "block_pipeline.h"
#include "catalogue.h"
#include "csv.h"
#include "framing.h"
#include "output_file.h"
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t eol; (eol = text.find("\r\n", start)) != std::string::npos; start = eol + 2) {
    lines.push_back(text.substr(start, eol - start));
  }
  EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
  return lines;
}

SnapshotRecord ExampleSnapshot() {
  SnapshotRecord rec;
  rec.SeqNo = 261;
  rec.RtcTime.Set("09/27/12 17:05:03");
  rec.Values[0] = 5.1;
  rec.Values[58] = 5;
  rec.Values[83] = 1234.5;
  rec.Values[62] = -7.128;
  rec.ErrLogDate.Set("09/5/12 7:8:9");
  rec.ErrLogCode = -2;
  rec.ErrLogAddress.Set("0BADF00D");
  return rec;
}

TEST(ReportBlock, LayoutLineByLine) {
  std::string block;
  FormatReportBlock(ExampleSnapshot(), '.', block);
  const auto lines = Lines(block);
  // empty + heading + hashes + empty + 15 headers + 93 channel lines + 3 error lines
  ASSERT_EQ(lines.size(), 4u + 15 + 93 + 3);
  const std::vector<std::string> start = {
      "",
      "ZE4 Telemetry ***   Seq No: 261    [ RTC: 09/27/12 17:05:03 ]",
      std::string(55, '#'),
      "",
      "------   JP5 SIDE PANEL  -Y AXIS   ------",
      "Solar Panel Volts    : 5.10 V",
      "Solar Panel Curr     : 0.00 mA",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), start);

  auto lineAfter = [&lines](const std::string& header, int n) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == header) return lines[i + static_cast<std::size_t>(n)];
    }
    return std::string("<no header " + header + ">");
  };
  EXPECT_EQ(lineAfter("------   BATTERY A   ----------------", 1), "Protection Byte      : 5.00 ");
  EXPECT_EQ(lineAfter("------   BATTERY A   ----------------", 5),
            "Current              : -7.13 mA");
  EXPECT_EQ(lineAfter("------   BATTERY B   ----------------", 3), "voltage              : 0.00 V");
  EXPECT_EQ(lineAfter("------   TIMERS   ------------------", 1),
            "left in norm OpS     : 1234.50 s");
  EXPECT_EQ(lineAfter("------   LAST ERROR IN LOG  --------", 1),
            "ErrorLog Date        : 09/5/12 7:8:9");
  EXPECT_EQ(lineAfter("------   LAST ERROR IN LOG  --------", 2), "ErrorLog Code        : -2");
  EXPECT_EQ(lineAfter("------   LAST ERROR IN LOG  --------", 3),
            "ErrorLog Address     : 0BADF00D");
  EXPECT_EQ(lineAfter("------   LAST ERROR IN LOG  --------", 4),
            "------   I2C STATISTICS-------------");
  EXPECT_EQ(lines.back(), "HW Failures          : 0.00 ");

  // Section order and every colon in column 22.
  std::vector<std::string> headers;
  for (const auto& line : lines) {
    if (line.starts_with("------")) {
      headers.push_back(line);
    } else if (line.find(" : ") != std::string::npos) {
      EXPECT_EQ(line.find(':'), 21u) << line;
    }
  }
  std::vector<std::string> expectedHeaders;
  for (const ChannelGroup& g : ChannelGroups()) expectedHeaders.emplace_back(g.reportHeader);
  EXPECT_EQ(headers, expectedHeaders);
  EXPECT_EQ(headers[13], "------   LAST ERROR IN LOG  --------");
}

TEST(ReportBlock, DecimalCommaAndNoThousandsSeparator) {
  std::string block;
  FormatReportBlock(ExampleSnapshot(), ',', block);
  EXPECT_NE(block.find("Solar Panel Volts    : 5,10 V\r\n"), std::string::npos);
  EXPECT_NE(block.find("left in norm OpS     : 1234,50 s\r\n"), std::string::npos);
  EXPECT_NE(block.find("ErrorLog Code        : -2\r\n"), std::string::npos);
  EXPECT_NE(block.find("Seq No: 261    "), std::string::npos);
}

// The report writer's formatter takes the texts of one-byte channels from a
// table and writes the rest as they come; its blocks must be
// FormatReportBlock's for the record each payload decodes to, for every byte
// at every place.
TEST(ReportBlock, FormatterWritesWhatFormatReportBlockWrites) {
  std::vector<BeaconPayload> payloads;
  gen::LogOptions options;
  options.beacons = 300;
  options.awkward = true;
  const gen::Bytes log = gen::GenerateLog(options).bytes;
  FrameCollector collector;
  const auto keep = [&payloads](const Frame& f) {
    SnapshotRecord rec;
    DecodeBeacon(f.buffer, rec);
    payloads.push_back(rec.Payload);
  };
  collector.Feed(log.data(), log.size(), keep);
  collector.Finish(keep);
  // Every byte value at every offset, with neighbours that differ, so that
  // multi-byte values take their extremes too.
  for (int shift = 0; shift < 256; ++shift) {
    BeaconPayload p;
    for (std::size_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<std::uint8_t>((shift + i * (shift % 2 == 0 ? 1 : 255)) % 256);
    payloads.push_back(p);
  }
  payloads.push_back(BeaconPayload{});
  BeaconPayload ones;
  ones.fill(0xFF);
  payloads.push_back(ones);
  for (char sep : {'.', ','}) {
    ReportBlockFormatter formatter(sep);
    std::string room(kMaxReportBlockBytes, '\0');
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      std::string expected;
      FormatReportBlock(DecodeBeacon(payloads[i]), sep, expected);
      const char* end = formatter.Format(payloads[i], room.data());
      ASSERT_EQ(std::string_view(room.data(), static_cast<std::size_t>(end - room.data())),
                expected)
          << "payload " << i << ", separator " << sep;
    }
  }
}

// The record's fields other than the values, worked out from the payload
// alone, are those of the whole decode.
TEST(ReportBlock, FieldsFromThePayloadAlone) {
  for (int shift = 0; shift < 256; shift += 17) {
    BeaconPayload p;
    for (std::size_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<std::uint8_t>((shift * 7 + i * 13) % 256);
    const SnapshotRecord whole = DecodeBeacon(p);
    SnapshotRecord fields;
    DecodeBeaconFields(p, fields);
    EXPECT_EQ(fields.SeqNo, whole.SeqNo);
    EXPECT_EQ(fields.RtcTime.View(), whole.RtcTime.View());
    EXPECT_EQ(fields.ErrLogDate.View(), whole.ErrLogDate.View());
    EXPECT_EQ(fields.ErrLogCode, whole.ErrLogCode);
    EXPECT_EQ(fields.ErrLogAddress.View(), whole.ErrLogAddress.View());
  }
}

TEST(ReportPath, DerivedFromTheFileNameOnly) {
  const struct {
    const char* log;
    const char* report;
  } cases[] = {
      {"/data/my.logs/pass1.kss", "/data/my.logs/pass1.tlm"},
      {"C:\\logs\\pass1.kss", "C:\\logs\\pass1.tlm"},
      {"C:\\my.logs\\pass1.kss", "C:\\my.logs\\pass1.tlm"},
      {"/data/my.logs/pass1", "/data/my.logs/pass1.tlm"},
      {"pass1.kiss.kss", "pass1.kiss.tlm"},
      {"pass1", "pass1.tlm"},
      {"/data/.hidden", "/data/.hidden.tlm"},
      {"/data/pass1.", "/data/pass1.tlm"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportPathFor(c.log), c.report) << c.log;
}

struct LoadRun {
  LoadResult result;
  RecordingObserver obs;
};

LoadRun Load(const std::string& log, char sep = '.',
             std::function<bool(long long)> checkedAt = {}) {
  LoadRun run;
  run.obs.checkedAt = std::move(checkedAt);
  BeaconLoader loader;
  TlmReport report(sep);
  run.result = loader.LoadBeaconLog(log, run.obs, {&report, {}});
  return run;
}

TEST(ReportFile, WholeFileOfASmallLog) {
  TempDir dir;
  WriteFile(dir / "pass.kss", BeaconLog(2, 261));
  const LoadRun run = Load(dir / "pass.kss");
  ASSERT_TRUE(run.result.Ok());
  EXPECT_EQ(run.result.reportPath, dir / "pass.tlm");
  const std::string text = ReadFile(dir / "pass.tlm");
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 2u + 2 * 115);
  EXPECT_EQ(lines[0], kReportBanner);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "ZE4 Telemetry ***   Seq No: 261    [ RTC: 09/27/12 17:48:30 ]");
  EXPECT_EQ(lines[2 + 115 + 1], "ZE4 Telemetry ***   Seq No: 262    [ RTC: 09/27/12 17:48:40 ]");
}

// The blocks are formatted in batches on two threads: a report of many
// batches, the last one short, holds every block once, in order, as
// FormatReportBlock writes it.
TEST(ReportFile, ManyBatchesKeepTheirOrder) {
  const int counts[] = {1, static_cast<int>(ReportBlockPipeline::kBatchRecords),
                        5 * static_cast<int>(ReportBlockPipeline::kBatchRecords) + 37};
  for (const int n : counts) {
    for (const char sep : {'.', ','}) {
      SCOPED_TRACE(std::to_string(n) + " beacons, separator " + sep);
      TempDir dir;
      WriteFile(dir / "pass.kss", BeaconLog(n, 900, 7));
      BeaconLoader loader;
      RecordingObserver obs;
      TlmReport report(sep);
      ASSERT_TRUE(loader.LoadBeaconLog(dir / "pass.kss", obs, {&report, {}}).Ok());
      ASSERT_EQ(loader.SnapshotCount(), n);
      std::string expected = ReportHeaderText();
      for (long long k = 1; k <= n; ++k) FormatReportBlock(loader.Snapshot(k), sep, expected);
      EXPECT_TRUE(ReadFile(dir / "pass.tlm") == expected);
    }
  }
}

TEST(ReportFile, ReplacedByEveryLoadAndBannerOnlyWithoutBeacons) {
  TempDir dir;
  WriteFile(dir / "pass.kss", BeaconLog(3));
  WriteFile(dir / "pass.tlm", std::string(100000, '~'));
  Load(dir / "pass.kss");
  const std::string first = ReadFile(dir / "pass.tlm");
  Load(dir / "pass.kss");
  EXPECT_EQ(ReadFile(dir / "pass.tlm"), first);
  EXPECT_EQ(first.find('~'), std::string::npos);

  WriteFile(dir / "noise.kss", std::string("no frame delimiter here"));
  EXPECT_EQ(Load(dir / "noise.kss").result.beacons, 0);
  EXPECT_EQ(ReadFile(dir / "noise.tlm"), std::string(kReportBanner) + "\r\n\r\n");
}

TEST(ReportFile, SettingDecidesAtStartAndPerBeacon) {
  TempDir dir;
  WriteFile(dir / "pass.kss", BeaconLog(4));
  // Off at the start: no report is created or touched, even when turned on later.
  WriteFile(dir / "pass.tlm", std::string("earlier report"));
  LoadRun off = Load(dir / "pass.kss", '.', [](long long decoded) { return decoded >= 1; });
  EXPECT_FALSE(off.result.reportStarted);
  EXPECT_EQ(off.result.beacons, 4);
  EXPECT_EQ(ReadFile(dir / "pass.tlm"), "earlier report");

  // On at the start, off for beacons 2 and 3: blocks of beacons 1 and 4 only.
  LoadRun gaps =
      Load(dir / "pass.kss", '.', [](long long decoded) { return decoded != 1 && decoded != 2; });
  const std::string text = ReadFile(dir / "pass.tlm");
  EXPECT_NE(text.find("Seq No: 0 "), std::string::npos);
  EXPECT_EQ(text.find("Seq No: 1 "), std::string::npos);
  EXPECT_EQ(text.find("Seq No: 2 "), std::string::npos);
  EXPECT_NE(text.find("Seq No: 3 "), std::string::npos);
}

TEST(ReportFile, NeverReplacesTheLog) {
  TempDir dir;
  const auto log = BeaconLog(2);
  // The log itself has the report's name.
  WriteFile(dir / "pass.tlm", log);
  LoadRun same = Load(dir / "pass.tlm");
  EXPECT_TRUE(same.result.Ok());
  EXPECT_EQ(same.result.reportPath, dir / "pass.tlm.tlm");
  EXPECT_EQ(ReadFile(dir / "pass.tlm"), std::string(log.begin(), log.end()));

  // The report's name is a link to the log, or another name of the same file.
  WriteFile(dir / "a.kss", log);
  std::filesystem::create_symlink(dir / "a.kss", dir / "a.tlm");
  WriteFile(dir / "b.kss", log);
  std::filesystem::create_hard_link(dir / "b.kss", dir / "b.tlm");
  for (const char* name : {"a", "b"}) {
    const std::string path = dir / (std::string(name) + ".kss");
    LoadRun run = Load(path);
    EXPECT_TRUE(run.result.Ok()) << name;
    EXPECT_EQ(run.result.reportPath, path + ".tlm") << name;
    EXPECT_EQ(ReadFile(path), std::string(log.begin(), log.end())) << name;
    EXPECT_EQ(ReadFile(path + ".tlm").substr(0, 21), "ZE4 Telemetry Decoder") << name;
  }
}

TEST(ReportFile, FailureDoesNotStopTheLoadAndIsReportedOnce) {
  TempDir dir;
  WriteFile(dir / "pass.kss", BeaconLog(5));
  // The report's folder is a plain file: creating fails for every user, root included.
  WriteFile(dir / "notafolder", std::string("x"));
  BeaconLoader loader;
  RecordingObserver obs;
  TlmReport report('.');
  report.SetOutputPath(dir / "notafolder/pass.tlm");
  const LoadResult r = loader.LoadBeaconLog(dir / "pass.kss", obs, {&report, {}});
  EXPECT_EQ(r.beacons, 5);
  EXPECT_TRUE(r.reportFailed);
  EXPECT_FALSE(r.Ok());
  ASSERT_EQ(obs.problems.size(), 1u);
  EXPECT_NE(obs.problems[0].find(dir / "notafolder/pass.tlm"), std::string::npos)
      << obs.problems[0];
  EXPECT_NE(obs.problems[0].find("Not a directory"), std::string::npos) << obs.problems[0];

  // A disk that fills up midway: every write fails with "No space left".
  if (access("/dev/full", W_OK) == 0) {
    WriteFile(dir / "big.kss", BeaconLog(2000));
    RecordingObserver full;
    TlmReport toFull('.');
    toFull.SetOutputPath("/dev/full");
    const LoadResult f = loader.LoadBeaconLog(dir / "big.kss", full, {&toFull, {}});
    EXPECT_EQ(f.beacons, 2000);
    EXPECT_TRUE(f.reportFailed);
    ASSERT_EQ(full.problems.size(), 1u);
    EXPECT_NE(full.problems[0].find("/dev/full"), std::string::npos);
    EXPECT_NE(full.problems[0].find("No space left"), std::string::npos) << full.problems[0];
  }
}

// ---------------------------------------------------------------------------
// Outputs replace their file only when complete.

// More than the writer's buffers hold, so part of it reaches the disk before
// the output ends.
std::string LargeText() {
  std::string text;
  for (int i = 0; text.size() < 3u * 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

TEST(OutputFile, ReplacesThePreviousFileOnlyWhenClosed) {
  const std::string text = LargeText();
  const struct {
    const char* name;
    std::function<void(OutputFile&)> end;  // how the output ends
    bool replaced;
  } endings[] = {
      {"closed", [](OutputFile& f) { EXPECT_TRUE(f.Close()) << f.Error(); }, true},
      {"discarded", [](OutputFile& f) { f.Discard(); }, false},
      {"destroyed without Close", [](OutputFile&) {}, false},
  };
  const struct {
    const char* name;
    std::function<void(const TempDir&)> make;  // what is there before
    std::string path;                          // the name written to
  } destinations[] = {
      {"an earlier file", [](const TempDir& d) { WriteFile(d / "out.tlm", std::string("old")); },
       "out.tlm"},
      {"no file yet", [](const TempDir&) {}, "out.tlm"},
      {"a symbolic link to an earlier file",
       [](const TempDir& d) {
         WriteFile(d / "out.tlm", std::string("old"));
         std::filesystem::create_symlink("out.tlm", d / "link.tlm");
       },
       "link.tlm"},
  };
  // Unnamed while written wherever the file system allows; named where it
  // does not (SetNamedTemporary stands in for such a file system).
  const std::string ownTemporary = ".out.tlm." + std::to_string(::getpid()) + ".";
  for (const bool named : {false, true}) {
    for (const auto& e : endings) {
      for (const auto& d : destinations) {
        SCOPED_TRACE(std::string(named ? "named temporary, " : "") + e.name + ", " + d.name);
        TempDir dir;
        d.make(dir);
        const std::vector<std::string> before = Listing(dir.Path());
        const bool existed = std::filesystem::exists(dir / "out.tlm");
        {
          OutputFile file;
          file.SetNamedTemporary(named);
          ASSERT_TRUE(file.Open(dir / d.path)) << file.Error();
          ASSERT_TRUE(file.Write(text));
          EXPECT_EQ(std::filesystem::exists(dir / "out.tlm"), existed);
          if (existed) {
            EXPECT_EQ(ReadFile(dir / "out.tlm"), "old");  // untouched while written
          }
          std::vector<std::string> temporaries;
          for (const std::string& name : Listing(dir.Path())) {
            if (std::find(before.begin(), before.end(), name) == before.end())
              temporaries.push_back(name);
          }
          if (named) {
            // .NAME.PID.XXXXXX.tmp: a later run can tell whether its process is gone.
            ASSERT_EQ(temporaries.size(), 1u);
            EXPECT_TRUE(temporaries[0].starts_with(ownTemporary)) << temporaries[0];
            EXPECT_EQ(temporaries[0].size(), ownTemporary.size() + 10) << temporaries[0];
          } else {
            EXPECT_TRUE(temporaries.empty()) << temporaries[0];
          }
          e.end(file);
        }
        if (e.replaced) {
          EXPECT_EQ(ReadFile(dir / "out.tlm"), text);
          std::vector<std::string> after = before;
          if (!existed) after.push_back("out.tlm");
          std::sort(after.begin(), after.end());
          EXPECT_EQ(Listing(dir.Path()), after);  // nothing else left behind
        } else {
          if (existed) {
            EXPECT_EQ(ReadFile(dir / "out.tlm"), "old");
          }
          EXPECT_EQ(Listing(dir.Path()), before);
        }
        if (d.path == "link.tlm") {
          EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.tlm"));
        }
      }
    }
  }
}

// The named temporaries of outputs to one name whose process is gone are
// removed; everything else in the folder stays.
TEST(OutputFile, LeftoverTemporariesOfGoneProcessesAreRemoved) {
  const pid_t gone = [] {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  const std::string g = std::to_string(gone);
  const struct {
    std::string name;
    bool removed;
  } entries[] = {
      {".out.tlm." + g + ".Ab12Cd.tmp", true},
      {".out.tlm." + g + ".zzzzzz.tmp", true},
      {".out.tlm.1.Ab12Cd.tmp", false},                                   // process 1 is running
      {".out.tlm." + std::to_string(::getpid()) + ".Ab12Cd.tmp", false},  // this one
      {".out.tlm.Ab12Cd.tmp", false},                                     // no process named
      {".out.tlm." + g + ".Ab12.tmp", false},                             // not one of ours
      {".out.tlm." + g + "x.Ab12Cd.tmp", false},
      {".other.tlm." + g + ".Ab12Cd.tmp", false},  // another output's
      {".out.tlm.tlm." + g + ".Ab12Cd.tmp", false},
      {"out.tlm", false},
  };
  TempDir dir;
  for (const auto& e : entries) WriteFile(dir / e.name, std::string("partial"));
  std::filesystem::create_directory(dir / (".out.tlm." + g + ".folder.tmp"));
  RemoveLeftoverTemporaries(dir.Path().string() + "/", "out.tlm");
  for (const auto& e : entries) {
    EXPECT_EQ(std::filesystem::exists(dir / e.name), !e.removed) << e.name;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / (".out.tlm." + g + ".folder.tmp")));
}

// A new file gets the permissions a plain create gives: 0666 less the umask;
// a replaced file keeps its own, as it would written in place, and its group
// where this user belongs to it (root: any owner and group).
TEST(OutputFile, PermissionsOfANewOrReplacedFile) {
  const struct {
    mode_t umask;
    int earlier;  // permissions of the earlier file; -1: none
    mode_t expected;
  } cases[] = {
      {022, -1, 0644}, {077, -1, 0600}, {002, -1, 0664}, {022, 0640, 0640}, {077, 0664, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.earlier));
    TempDir dir;
    if (c.earlier >= 0) {
      WriteFile(dir / "out.tlm", std::string("old"));
      ASSERT_EQ(::chmod((dir / "out.tlm").c_str(), static_cast<mode_t>(c.earlier)), 0);
    }
    const mode_t saved = ::umask(c.umask);
    OutputFile file;
    const bool written = file.Open(dir / "out.tlm") && file.Write("x") && file.Close();
    ::umask(saved);
    ASSERT_TRUE(written) << file.Error();
    EXPECT_EQ(ReadFile(dir / "out.tlm"), "x");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out.tlm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
  }

  // The group (and, for root, the owner) of the replaced file.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(
      std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 65534 : ::geteuid();
  gid_t group = root ? 65534 : ::getegid();
  for (const gid_t g : groups) {
    if (g != ::getegid()) group = g;
  }
  if (!root && group == ::getegid()) GTEST_SKIP() << "this user belongs to no second group";
  TempDir dir;
  WriteFile(dir / "out.tlm", std::string("old"));
  ASSERT_EQ(::chown((dir / "out.tlm").c_str(), owner, group), 0);
  ASSERT_EQ(::chmod((dir / "out.tlm").c_str(), 0660), 0);
  OutputFile file;
  ASSERT_TRUE(file.Open(dir / "out.tlm") && file.Write("x") && file.Close()) << file.Error();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out.tlm").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// A load that does not end normally (the front end stopped it, memory ran
// out) leaves the report of the previous load exactly as it was, and nothing
// else; the snapshots decoded so far stay.
TEST(ReportFile, InterruptedLoadLeavesThePreviousReport) {
  constexpr int kBeacons = 2000;  // several 64 KiB blocks
  struct Interrupting : RecordingObserver {
    bool stopAfterFirstBlock = false;
    long long failDecodedAt = 0;  // BeaconDecoded(k) runs out of memory
    long long failSourceAt = 0;   // SourceCall of this frame runs out of memory
    long long frames = 0;
    void SourceCall(std::string_view text) override {
      if (++frames == failSourceAt) throw std::bad_alloc();
      RecordingObserver::SourceCall(text);
    }
    void BeaconDecoded(long long k, const SnapshotRecord& rec) override {
      RecordingObserver::BeaconDecoded(k, rec);
      if (k == failDecodedAt) throw std::bad_alloc();
    }
    bool StopRequested() override { return stopAfterFirstBlock; }
  };
  const struct {
    const char* name;
    std::function<void(Interrupting&)> arrange;
    bool stopped;
    long long beacons;  // kept; -1: some, fewer than all
    const char* message;
  } cases[] = {
      {"stopped by the front end", [](Interrupting& o) { o.stopAfterFirstBlock = true; }, true, -1,
       nullptr},
      {"out of memory after a beacon was decoded", [](Interrupting& o) { o.failDecodedAt = 700; },
       false, 700, "out of memory after 700 beacons"},
      {"out of memory before a beacon was decoded", [](Interrupting& o) { o.failSourceAt = 1; },
       false, 0, "out of memory after 0 beacons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "pass.kss", BeaconLog(kBeacons));
    const std::string previous = "the report of an earlier load\r\n";
    WriteFile(dir / "pass.tlm", previous);
    const std::vector<std::string> before = Listing(dir.Path());

    BeaconLoader loader;
    Interrupting obs;
    c.arrange(obs);
    TlmReport report('.');
    const LoadResult r = loader.LoadBeaconLog(dir / "pass.kss", obs, {&report, {}});
    EXPECT_EQ(r.stopped, c.stopped);
    EXPECT_EQ(r.outOfMemory, !c.stopped);
    EXPECT_FALSE(r.Ok());
    EXPECT_TRUE(r.reportStarted);
    EXPECT_FALSE(r.reportWritten);
    EXPECT_FALSE(r.reportFailed);
    EXPECT_EQ(obs.ended, 1);
    EXPECT_EQ(ReadFile(dir / "pass.tlm"), previous);
    EXPECT_EQ(Listing(dir.Path()), before);
    if (c.beacons < 0) {
      EXPECT_GT(r.beacons, 0);
      EXPECT_LT(r.beacons, kBeacons);
    } else {
      EXPECT_EQ(r.beacons, c.beacons);
    }
    EXPECT_EQ(loader.SnapshotCount(), r.beacons);
    if (r.beacons > 0) {
      EXPECT_EQ(loader.Snapshot(r.beacons).SeqNo, r.beacons - 1);
    }
    if (c.message == nullptr) {
      EXPECT_TRUE(obs.problems.empty());
    } else {
      ASSERT_EQ(obs.problems.size(), 1u);
      EXPECT_NE(obs.problems[0].find(c.message), std::string::npos) << obs.problems[0];
      EXPECT_NE(obs.problems[0].find(dir / "pass.kss"), std::string::npos) << obs.problems[0];
    }

    // The next load goes on as usual and replaces the report.
    RecordingObserver again;
    TlmReport next('.');
    EXPECT_TRUE(loader.LoadBeaconLog(dir / "pass.kss", again, {&next, {}}).Ok());
    EXPECT_EQ(loader.SnapshotCount(), kBeacons);
    EXPECT_NE(ReadFile(dir / "pass.tlm"), previous);
  }
}

// The CSV export tells its progress every few thousand rows; cancelling it
// leaves the earlier file as it was and nothing else.
TEST(Csv, ExportCanBeCancelledAndLeavesTheEarlierFile) {
  constexpr long long kBeacons = 10000;
  TempDir dir;
  WriteFile(dir / "pass.kss", BeaconLog(static_cast<int>(kBeacons)));
  BeaconLoader loader;
  RecordingObserver obs;
  loader.LoadBeaconLog(dir / "pass.kss", obs, {});
  ASSERT_EQ(loader.SnapshotCount(), kBeacons);
  WriteFile(dir / "out.csv", std::string("earlier export"));
  const std::vector<std::string> before = Listing(dir.Path());

  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "to the end");
    std::vector<long long> progress;
    std::string error;
    const bool ok = WriteCsvFile(dir / "out.csv", loader.Store(), &error,
                                 [&](long long written, long long total) {
                                   EXPECT_EQ(total, kBeacons);
                                   progress.push_back(written);
                                   return !cancel || written < 5000;
                                 });
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i) {
      EXPECT_GE(progress[i] - progress[i - 1], 1000);  // not called per row
    }
    EXPECT_EQ(Listing(dir.Path()), before);
    if (cancel) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, kCsvCancelled);
      EXPECT_EQ(ReadFile(dir / "out.csv"), "earlier export");
    } else {
      EXPECT_TRUE(ok) << error;
      const std::string csv = ReadFile(dir / "out.csv");
      EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kBeacons + 1);
    }
  }
}

}  // namespace
}  // namespace ze4
