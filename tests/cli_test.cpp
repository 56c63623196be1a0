#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/tlm_tool.h"
#include "report/csv.h"
#include "test_util.h"

namespace ze4 {
namespace {

using testing::BeaconLog;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun Tool(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunTlmTool(args, out, err);
  return {status, out.str(), err.str()};
}

std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return fields;
}

TEST(TlmTool, ExitStatusAndMessages) {
  TempDir dir;
  WriteFile(dir / "a.kss", BeaconLog(3));
  WriteFile(dir / "b.kss", BeaconLog(2));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* inErr;  // a text the messages must hold
  } cases[] = {
      {"two logs", {dir / "a.kss", dir / "b.kss"}, kToolOk, ""},
      {"missing log among good ones",
       {dir / "a.kss", dir / "none.kss", dir / "b.kss"},
       kToolFailed,
       "none.kss"},
      {"report cannot be written",
       {"-o", dir / "no/such/folder.tlm", dir / "a.kss"},
       kToolFailed,
       "folder.tlm"},
      {"no log", {}, kToolUsage, "no log given"},
      {"unknown option", {"--frobnicate", dir / "a.kss"}, kToolUsage, "unknown option"},
      {"-o without path", {dir / "a.kss", "-o"}, kToolUsage, "needs a path"},
      {"-o with two logs",
       {"-o", dir / "x.tlm", dir / "a.kss", dir / "b.kss"},
       kToolUsage,
       "one log"},
      {"--csv with two logs",
       {"--csv", dir / "x.csv", dir / "a.kss", dir / "b.kss"},
       kToolUsage,
       "one log"},
      {"-o and --no-report",
       {"-o", dir / "x.tlm", "--no-report", dir / "a.kss"},
       kToolUsage,
       "exclude"},
      {"both to stdout", {"-o", "-", "--csv", "-", dir / "a.kss"}, kToolUsage, "cannot both"},
      {"-o names the log", {"-o", dir / "a.kss", dir / "a.kss"}, kToolUsage, "refusing"},
      {"--csv names the log", {"--csv", dir / "a.kss", dir / "a.kss"}, kToolUsage, "refusing"},
  };
  for (const auto& c : cases) {
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.name << "\n" << r.err;
  }
  EXPECT_EQ(ReadFile(dir / "a.kss").size(), BeaconLog(3).size());  // never overwritten
}

TEST(TlmTool, SummaryAndReportNextToTheLog) {
  TempDir dir;
  WriteFile(dir / "a.kss", BeaconLog(3));
  const ToolRun r = Tool({dir / "a.kss"});
  EXPECT_EQ(r.status, kToolOk);
  EXPECT_EQ(r.out, dir / "a.kss" + ": 3 beacons, report " + dir / "a.tlm" + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "a.tlm"));

  const ToolRun none = Tool({"--no-report", dir / "a.kss"});
  EXPECT_EQ(none.out, dir / "a.kss" + ": 3 beacons, no report\n");

  EXPECT_EQ(Tool({"--version"}).out, "ze4-tlm 1.0.1\n");
  EXPECT_NE(Tool({"--help"}).out.find("Usage: ze4-tlm"), std::string::npos);
}

TEST(TlmTool, DecimalSeparatorFollowsTheLocale) {
  TempDir dir;
  WriteFile(dir / "a.kss", BeaconLog(1));
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  Tool({"-o", dir / "de.tlm", dir / "a.kss"});
  setenv("LC_ALL", "C", 1);
  Tool({"-o", dir / "c.tlm", dir / "a.kss"});
  unsetenv("LC_ALL");
  const std::string de = ReadFile(dir / "de.tlm");
  const std::string c = ReadFile(dir / "c.tlm");
  EXPECT_NE(de.find(",00 mT\r\n"), std::string::npos);
  EXPECT_NE(c.find(".00 mT\r\n"), std::string::npos);
  EXPECT_EQ(c.find(','), std::string::npos);
  std::string swapped = de;
  for (char& ch : swapped)
    if (ch == ',') ch = '.';
  EXPECT_EQ(swapped, c);  // the separator is the only difference
}

TEST(TlmTool, CsvColumnsAndValues) {
  TempDir dir;
  WriteFile(dir / "a.kss", BeaconLog(3, 40));
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  const ToolRun r = Tool({"--no-report", "--csv", dir / "a.csv", dir / "a.kss"});
  unsetenv("LC_ALL");
  ASSERT_EQ(r.status, kToolOk) << r.err;
  const std::string csv = ReadFile(dir / "a.csv");
  std::vector<std::string> lines;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4u);
  const auto header = SplitCsvLine(lines[0]);
  ASSERT_EQ(header.size(), 3u + 93 + 4);
  EXPECT_EQ(header[0], "Snapshot");
  EXPECT_EQ(header[1], "SeqNo");
  EXPECT_EQ(header[2], "RtcTime");
  EXPECT_EQ(header[3], "Solar Panel Volts (-Y Axis) [V]");
  EXPECT_EQ(header[3 + 66], "voltage (Battery Batt B) [V]");
  EXPECT_EQ(header[3 + 72], "Reset Count (CDH Status)");
  EXPECT_EQ(std::vector<std::string>(header.end() - 4, header.end()),
            (std::vector<std::string>{"ErrLogDate", "ErrLogCode", "ErrLogAddress", "PayloadHex"}));
  std::set<std::string> unique(header.begin(), header.end());
  EXPECT_EQ(unique.size(), header.size());

  const auto row = SplitCsvLine(lines[2]);
  ASSERT_EQ(row.size(), header.size());
  EXPECT_EQ(row[0], "2");
  EXPECT_EQ(row[1], "41");
  EXPECT_EQ(row[2], "09/27/12 17:11:50");
  // Full precision with '.', even under a decimal-comma locale.
  const double volts = std::stod(row[3]);
  EXPECT_EQ(volts, 3 * (0.007843 * std::stoi(row.back().substr(9 * 3, 2), nullptr, 16)));
  EXPECT_EQ(row[row.size() - 4], "09/26/12 7:8:9");
  EXPECT_EQ(row[row.size() - 3], "-2");
  EXPECT_EQ(row[row.size() - 2], "0BADF00D");
  EXPECT_EQ(row.back().size(), 384u);
}

TEST(Csv, QuotingFollowsRfc4180) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
}

// The report through the tool equals the checked-in report of the sample fixture.
TEST(TlmTool, GoldenReportOfTheFixtureLog) {
  TempDir dir;
  const std::string fixture = ZE4_TEST_DATA "/awkward.kss";
  setenv("LC_ALL", "C", 1);
  const ToolRun r = Tool({"-o", dir / "awkward.tlm", fixture});
  unsetenv("LC_ALL");
  ASSERT_EQ(r.status, kToolOk) << r.err;
  EXPECT_EQ(ReadFile(dir / "awkward.tlm"), ReadFile(ZE4_TEST_DATA "/awkward.tlm"));
}

}  // namespace
}  // namespace ze4
