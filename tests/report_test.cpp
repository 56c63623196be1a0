#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "decoder/catalogue.h"
#include "report/tlm_report.h"
#include "test_util.h"

namespace ze4 {
namespace {

using testing::BeaconLog;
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
  run.result = loader.LoadBeaconLog(log, run.obs, &report);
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
  const LoadResult r = loader.LoadBeaconLog(dir / "pass.kss", obs, &report);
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
    const LoadResult f = loader.LoadBeaconLog(dir / "big.kss", full, &toFull);
    EXPECT_EQ(f.beacons, 2000);
    EXPECT_TRUE(f.reportFailed);
    ASSERT_EQ(full.problems.size(), 1u);
    EXPECT_NE(full.problems[0].find("/dev/full"), std::string::npos);
    EXPECT_NE(full.problems[0].find("No space left"), std::string::npos) << full.problems[0];
  }
}

}  // namespace
}  // namespace ze4
