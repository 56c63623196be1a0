/*
 * Tests the ze4-tlm command-line tool and the ze4-genlog program end to end. Most tests call Tool,
 * which runs RunTlmTool in-process with string streams and an optional interrupted hook, then
 * check the exit status, the summary on stdout, the messages on stderr and the files left in a
 * TempDir. The hook is called at fixed points of a run, so a test can cut a log short or ask for a
 * stop at a chosen moment. The last tests start real programs through Start and Finish, which send
 * each program's output to files. Tests that set LC_ALL unset it afterwards, because the
 * environment is shared by every later test in the process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "csv.h"
#include "test_util.h"
#include "tlm_report.h"
#include "tlm_tool.h"

namespace ze4 {
namespace {

namespace fs = std::filesystem;
using testing::BeaconLog;
using testing::Listing;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Outcome of one in-process run: the returned exit status and all text written to each stream.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// A default-constructed interrupted hook is passed through unchanged and gives a run with no stop
// points.
ToolRun Tool(std::vector<std::string> args, const std::function<bool()>& interrupted = {}) {
  std::ostringstream out, err;
  const int status = RunTlmTool(args, out, err, interrupted);
  return {status, out.str(), err.str()};
}

// Counts matches, overlapping ones included, because each search resumes one byte past the
// previous match's start: Count("aaa", "aa") is 2.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Splits one CSV line whose CR has already been removed. A quoted field may hold commas, and a
// doubled quote inside quotes becomes one quote. Trace of a,"b,""c""": the fields are a and b,"c".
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
  // The last field is pushed even when it is empty, so an empty line yields one empty field and a
  // trailing comma yields a trailing empty field.
  fields.push_back(field);
  return fields;
}

// Each case pairs arguments with an exit status and a text that stderr must contain. An empty
// inErr is always found, so the cases that succeed check only the status.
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
      {"-o given twice",
       {"-o", dir / "x.tlm", "-o", dir / "y.tlm", dir / "a.kss"},
       kToolUsage,
       "option -o given twice"},
      {"--csv given twice",
       {"--csv", dir / "x.csv", "--csv", dir / "y.csv", dir / "a.kss"},
       kToolUsage,
       "option --csv given twice"},
      {"empty log name", {""}, kToolUsage, "the log name is empty"},
      {"empty log name after --", {"--", dir / "a.kss", ""}, kToolUsage, "the log name is empty"},
      {"-o names the log", {"-o", dir / "a.kss", dir / "a.kss"}, kToolUsage, "refusing"},
      {"--csv names the log", {"--csv", dir / "a.kss", dir / "a.kss"}, kToolUsage, "refusing"},
  };
  // Every case runs in the same folder, so an output file left behind by one usage case would also
  // fail every later usage case.
  for (const auto& c : cases) {
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.name << "\n" << r.err;
    if (c.status == kToolUsage) {
      EXPECT_TRUE(r.out.empty()) << c.name << "\n" << r.out;
      // A usage error must create none of the four output names that the cases use.
      EXPECT_FALSE(fs::exists(dir / "x.tlm") || fs::exists(dir / "y.tlm") ||
                   fs::exists(dir / "x.csv") || fs::exists(dir / "y.csv"))
          << c.name;
    }
  }
  EXPECT_EQ(ReadFile(dir / "a.kss").size(), BeaconLog(3).size());  // never overwritten
}

// With no -o, the report replaces the log's extension with .tlm in the log's folder, and the
// summary names the beacon count and the report path.
TEST(TlmTool, SummaryAndReportNextToTheLog) {
  TempDir dir;
  WriteFile(dir / "a.kss", BeaconLog(3));
  const ToolRun r = Tool({dir / "a.kss"});
  EXPECT_EQ(r.status, kToolOk);
  EXPECT_EQ(r.out, dir / "a.kss" + ": 3 beacons, report " + dir / "a.tlm" + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "a.tlm"));

  // --no-report changes only the summary's tail to "no report".
  const ToolRun none = Tool({"--no-report", dir / "a.kss"});
  EXPECT_EQ(none.out, dir / "a.kss" + ": 3 beacons, no report\n");

  // Only the start of the version text is fixed, so further lines may follow.
  const std::string version = Tool({"--version"}).out;
  EXPECT_TRUE(version.starts_with("ze4-tlm 1.0.1\nLicense GPL-3.0-or-later")) << version;
  EXPECT_NE(Tool({"--help"}).out.find("Usage: ze4-tlm"), std::string::npos);
}

// One log is reported under a decimal-comma locale and under C, and the two reports must differ
// only in the separator.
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
  // The C report holds no comma at all, so the swap below can only turn the German separators into
  // dots, and any other difference fails the comparison.
  EXPECT_EQ(c.find(','), std::string::npos);
  std::string swapped = de;
  for (char& ch : swapped)
    if (ch == ',') ch = '.';
  EXPECT_EQ(swapped, c);  // the separator is the only difference
}

// The CSV is written under a decimal-comma locale, yet its numbers must keep '.', and every line
// must end in CR LF.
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
  // getline splits on LF only, so each line must still end in the CR of its CR LF ending.
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    lines.push_back(line);
  }
  // One header line followed by three beacon rows.
  ASSERT_EQ(lines.size(), 4u);
  const auto header = SplitCsvLine(lines[0]);
  // Three leading columns, then 93 channel columns starting at header[3], then four trailing
  // columns for the error log and the payload.
  ASSERT_EQ(header.size(), 3u + 93 + 4);
  EXPECT_EQ(header[0], "Snapshot");
  EXPECT_EQ(header[1], "SeqNo");
  EXPECT_EQ(header[2], "RtcTime");
  EXPECT_EQ(header[3], "Solar Panel Volts (-Y Axis) [V]");
  EXPECT_EQ(header[3 + 66], "voltage (Battery Batt B) [V]");
  EXPECT_EQ(header[3 + 72], "Reset Count (CDH Status)");
  EXPECT_EQ(std::vector<std::string>(header.end() - 4, header.end()),
            (std::vector<std::string>{"ErrLogDate", "ErrLogCode", "ErrLogAddress", "PayloadHex"}));
  // Column names must be unique, so no two channels share a label.
  std::set<std::string> unique(header.begin(), header.end());
  EXPECT_EQ(unique.size(), header.size());

  // lines[2] is the second data row, whose snapshot is numbered 2.
  const auto row = SplitCsvLine(lines[2]);
  ASSERT_EQ(row.size(), header.size());
  EXPECT_EQ(row[0], "2");
  EXPECT_EQ(row[1], "41");
  EXPECT_EQ(row[2], "09/27/12 17:11:50");
  // Full precision with '.', even under a decimal-comma locale.
  const double volts = std::stod(row[3]);
  // The expected value takes two hex digits from character 27 of PayloadHex, converts them in base
  // 16 and scales them by 3 × 0.007843. EXPECT_EQ on doubles demands the exact same value, not a
  // rounded one.
  EXPECT_EQ(volts, 3 * (0.007843 * std::stoi(row.back().substr(9 * 3, 2), nullptr, 16)));
  // The four trailing fields are the error-log date, code and address, and the payload as hex
  // text.
  EXPECT_EQ(row[row.size() - 4], "09/26/12 7:8:9");
  EXPECT_EQ(row[row.size() - 3], "-2");
  EXPECT_EQ(row[row.size() - 2], "0BADF00D");
  // PayloadHex has a fixed width of 384 characters.
  EXPECT_EQ(row.back().size(), 384u);
}

// A field is quoted only when it holds a comma, a quote or CR LF, and any quote inside it is
// doubled.
TEST(Csv, QuotingFollowsRfc4180) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
}

// The report through the tool equals the checked-in report of the sample fixture.
TEST(TlmTool, GoldenReportOfTheFixtureLog) {
  TempDir dir;
  // ZE4_TEST_DATA must be a string literal, because the path is formed by joining adjacent
  // literals.
  const std::string fixture = ZE4_TEST_DATA "/awkward.kss";
  // The C locale makes the report's decimal points match the checked-in file whatever the runner's
  // environment is.
  setenv("LC_ALL", "C", 1);
  const ToolRun r = Tool({"-o", dir / "awkward.tlm", fixture});
  unsetenv("LC_ALL");
  ASSERT_EQ(r.status, kToolOk) << r.err;
  EXPECT_EQ(ReadFile(dir / "awkward.tlm"), ReadFile(ZE4_TEST_DATA "/awkward.tlm"));
}

// Every output of a run gets a file of its own, decided before anything is
// written: a report that would land on a log or on another output of the run
// goes beside its log as LOG.tlm; when that is taken too, or -o or --csv
// meet another file of the run, nothing at all is written.
TEST(TlmTool, EveryOutputOfARunHasAFileOfItsOwn) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> logs;           // name, beacons
    std::vector<std::pair<std::string, std::string>> links;  // symbolic link, target
    std::vector<std::string> args;  // names without a leading '-' are in the folder
    int status;
    std::map<std::string, int> reports;  // written: name, beacons (-1: the CSV)
    std::vector<std::string> inErr;      // names the message must hold
  };
  // Worked case: b.kss would get b.tlm, but b.tlm is itself a log of the run, so each report
  // becomes LOG.tlm (b.kss.tlm and b.tlm.tlm). In "two logs with one report name", a.kss takes
  // a.tlm first and a.txt falls back to a.txt.tlm.
  const Case cases[] = {
      {"the report would be the next log",
       {{"b.kss", 5}, {"b.tlm", 7}},
       {},
       {"b.kss", "b.tlm"},
       kToolOk,
       {{"b.kss.tlm", 5}, {"b.tlm.tlm", 7}},
       {}},
      {"the report of the next log would be the first",
       {{"x.tlm", 7}, {"x.kss", 5}},
       {},
       {"x.tlm", "x.kss"},
       kToolOk,
       {{"x.tlm.tlm", 7}, {"x.kss.tlm", 5}},
       {}},
      {"two logs with one report name",
       {{"a.kss", 3}, {"a.txt", 4}},
       {},
       {"a.kss", "a.txt"},
       kToolOk,
       {{"a.tlm", 3}, {"a.txt.tlm", 4}},
       {}},
      {"the CSV where the report would go",
       {{"a.kss", 3}},
       {},
       {"--csv", "a.tlm", "a.kss"},
       kToolOk,
       {{"a.kss.tlm", 3}, {"a.tlm", -1}},
       {}},
      {"-o and --csv name one file two ways",
       {{"a.kss", 3}},
       {},
       {"-o", "r.tlm", "--csv", "./r.tlm", "a.kss"},
       kToolUsage,
       {},
       {"r.tlm", "./r.tlm"}},
      {"--csv through a link to the -o file",
       {{"a.kss", 3}, {"r.tlm", 1}},
       {{"r.csv", "r.tlm"}},
       {"-o", "r.tlm", "--csv", "r.csv", "a.kss"},
       kToolUsage,
       {},
       {"r.tlm", "r.csv"}},
      {"the report beside the log is a log too",
       {{"a.kss", 3}, {"a.txt", 4}, {"a.txt.tlm", 2}},
       {},
       {"a.kss", "a.txt", "a.txt.tlm"},
       kToolUsage,
       {},
       {"a.txt.tlm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::map<std::string, std::string> logBytes;
    // Each log gets its own seed, so no two logs have the same bytes and any log overwritten by
    // another output is caught.
    std::uint64_t seed = 1;
    for (const auto& [name, beacons] : c.logs) {
      const auto bytes = BeaconLog(beacons, 0, seed++);
      WriteFile(dir / name, bytes);
      logBytes[name].assign(bytes.begin(), bytes.end());
    }
    // create_symlink takes the target first, and a relative target resolves against the link's
    // folder.
    for (const auto& [link, target] : c.links) fs::create_symlink(target, dir / link);
    // The listing is taken after the logs and links exist, so a failed run can be required to
    // leave the folder exactly as it was.
    const std::vector<std::string> before = Listing(dir.Path());
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a[0] == '-' ? a : dir / a);

    const ToolRun r = Tool(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Every log must be left byte for byte as written, whatever the outcome.
    for (const auto& [name, bytes] : logBytes) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
    for (const std::string& name : c.inErr) {
      // A conflict message must name each clashing path as it was given on the command line.
      EXPECT_NE(r.err.find(dir / name), std::string::npos) << name << "\n" << r.err;
    }
    if (c.status != kToolOk) {
      EXPECT_EQ(Listing(dir.Path()), before);  // nothing written
      EXPECT_TRUE(r.out.empty()) << r.out;
      continue;
    }
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::vector<std::string> after = before;
    // An entry of -1 marks the CSV, which is checked by its header and by the summary's ", CSV
    // path" part instead of by beacon count.
    for (const auto& [name, beacons] : c.reports) {
      after.push_back(name);
      const std::string text = ReadFile(dir / name);
      if (beacons < 0) {
        EXPECT_TRUE(text.starts_with("Snapshot,SeqNo,")) << name;
        EXPECT_NE(r.out.find(", CSV " + dir / name), std::string::npos) << r.out;
        continue;
      }
      EXPECT_TRUE(text.starts_with(kReportBanner)) << name;
      // The logs in a case have different beacon counts, so counting "Seq No:" shows which log's
      // report landed in which file.
      EXPECT_EQ(Count(text, "Seq No:"), static_cast<std::size_t>(beacons)) << name;
      // The summary names the report actually written.
      EXPECT_NE(r.out.find(std::to_string(beacons) + " beacons, report " + dir / name),
                std::string::npos)
          << r.out;
    }
    // The folder must hold exactly the earlier entries plus the expected outputs, with no
    // temporary files left over.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(Listing(dir.Path()), after);
  }
}

// A log that shrinks while it is read: one message naming the log and both
// sizes, exit status 1, and the report holds the beacons read before.
TEST(TlmTool, LogThatShrinksWhileRead) {
  TempDir dir;
  // The truncated size of 1000 bytes falls inside the first block, so the second read already sees
  // the log shorter than when it was opened.
  const auto log = BeaconLog(2000);  // several 64 KiB blocks
  WriteFile(dir / "pass.kss", log);
  // Asked before the log is opened, then after every block read: after the
  // first block, the log is cut short.
  int asked = 0;
  bool cut = false;
  // The hook never asks for a stop. Its second call, made after the first block, truncates the
  // file to 1000 bytes.
  const auto cutAfterFirstBlock = [&] {
    if (++asked == 2) {
      fs::resize_file(dir / "pass.kss", 1000);
      cut = true;
    }
    return false;
  };
  const ToolRun r = Tool({dir / "pass.kss"}, cutAfterFirstBlock);
  ASSERT_TRUE(cut);
  EXPECT_EQ(r.status, kToolFailed);
  // Exactly one line on stderr, so the shrink is reported once and not once per later block.
  EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
  EXPECT_NE(r.err.find(dir / "pass.kss"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::to_string(log.size()) + " bytes when opened, 1000 bytes now"),
            std::string::npos)
      << r.err;
  // The report is still written with the beacons read before the cut, and the summary states that
  // same count.
  const std::size_t beacons = Count(ReadFile(dir / "pass.tlm"), "Seq No:");
  EXPECT_GT(beacons, 0u);
  EXPECT_LT(beacons, 2000u);
  EXPECT_EQ(r.out, dir / "pass.kss" + ": " + std::to_string(beacons) + " beacons, report " +
                       dir / "pass.tlm" + "\n");
}

// A stop asked for while the last block was read (after the last check
// between blocks) still drops the report and the CSV: it is asked once more
// right before they would be put in place.
TEST(TlmTool, StopAtTheEndStillDropsTheOutputs) {
  TempDir dir;
  WriteFile(dir / "pass.kss", BeaconLog(20));  // one block
  WriteFile(dir / "pass.tlm", std::string("earlier report"));
  WriteFile(dir / "pass.csv", std::string("earlier CSV"));
  int asked = 0;
  // The hook returns false on its first two calls and true from the third on, so only the check
  // made just before the outputs go in place asks for a stop.
  const ToolRun r =
      Tool({"--csv", dir / "pass.csv", dir / "pass.kss"}, [&] { return ++asked > 2; });
  EXPECT_EQ(asked, 3);  // before the log, after its block, before the outputs go in place
  EXPECT_EQ(r.status, kToolFailed);
  EXPECT_NE(r.err.find("interrupted while reading"), std::string::npos) << r.err;
  // The files that existed before must keep their content, so the stopped run replaced neither
  // output.
  EXPECT_EQ(ReadFile(dir / "pass.tlm"), "earlier report");
  EXPECT_EQ(ReadFile(dir / "pass.csv"), "earlier CSV");
  // The listing also shows that the stopped run left no temporary file behind.
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"pass.csv", "pass.kss", "pass.tlm"}));
}

// Log names are bytes: spaces, bytes that are no UTF-8, a leading dash after
// "--" all work, and each report is named after its log.
TEST(TlmTool, AwkwardLogNames) {
  TempDir dir;
  // The names hold a space, two bytes that are not valid UTF-8, a leading dash and a tab.
  const std::vector<std::string> names = {"with space.kss", "bad\xff\xfe.kss", "-dash.kss",
                                          "tab\there.kss"};
  for (const std::string& name : names) WriteFile(dir / name, BeaconLog(2));
  const fs::path saved = fs::current_path();
  fs::current_path(dir.Path());  // the leading dash only counts in a relative name
  // "--" ends option parsing, so "-dash.kss" is taken as a log and not as an option.
  std::vector<std::string> args = {"--"};
  args.insert(args.end(), names.begin(), names.end());
  const ToolRun r = Tool(args);
  // The working folder is restored before any check, so later tests do not run inside a folder
  // that TempDir removes.
  fs::current_path(saved);
  EXPECT_EQ(r.status, kToolOk) << r.err;
  for (const std::string& name : names) {
    // The report name drops the last four characters (".kss") and adds ".tlm". The summary prints
    // relative names as given, with no folder prefix.
    const std::string report = name.substr(0, name.size() - 4) + ".tlm";
    EXPECT_EQ(Count(ReadFile(dir / report), "Seq No:"), 2u) << report;
    EXPECT_NE(r.out.find(name + ": 2 beacons, report " + report + "\n"), std::string::npos)
        << r.out;
  }
}

// ---------------------------------------------------------------------------
// The real programs, as an operator runs them.

struct ProgramRun {
  int status;  // as a shell reports it: 128 + the signal for a process a signal ended
  std::string out;
  std::string err;
};

// Starts program with args, its output going to files in outDir; SIGINT and
// SIGTERM at their default action whatever this process does with them.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::string& outDir) {
  // posix_spawn takes char* const[], hence the const_casts. The pointers stay valid because
  // program and args outlive the call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // argv must end in a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // In the child, descriptors 1 and 2 are opened onto out and err in outDir, truncating any
  // earlier content.
  posix_spawn_file_actions_addopen(&files, 1, (outDir + "/out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, (outDir + "/err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  // The default-signal set takes effect only together with the POSIX_SPAWN_SETSIGDEF flag set on
  // the next line.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and it does not search PATH, so
  // program must be a path. Any failure gives pid -1.
  if (posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return pid;
}

ProgramRun Finish(pid_t pid, const std::string& outDir) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A process ended by a signal reports 128 + the signal number, as a shell does: on Linux,
  // SIGTERM (15) gives 143.
  const int status = WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
  // The files are read only after waitpid returns, so they hold all of the child's output.
  return {status, ReadFile(outDir + "/out"), ReadFile(outDir + "/err")};
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  // The output files live in a TempDir of their own, so they never appear in a test folder's
  // listing.
  TempDir outDir;
  const pid_t pid = Start(program, args, outDir.Path().string());
  // A program that cannot be started yields status -1, which no test expects, together with a
  // message naming the program.
  if (pid < 0) return {-1, "", "cannot start " + program};
  return Finish(pid, outDir.Path().string());
}

// The generator refuses numbers it cannot mean, with a usage message and
// status 2, and writes nothing.
TEST(GenlogProgram, RejectsBadNumbers) {
  TempDir dir;
  // Rejected values include a sign, a leading space, an exponent, an empty string and values above
  // a limit. 18446744073709551616 is 2^64, one more than the largest 64-bit unsigned value.
  const struct {
    const char* option;
    const char* value;
  } cases[] = {
      {"--beacons", "-1"},
      {"--beacons", "abc"},
      {"--beacons", "1e9"},
      {"--beacons", ""},
      {"--beacons", "+5"},
      {"--beacons", " 5"},
      {"--beacons", "50000001"},
      {"--bytes", "-100"},
      {"--bytes", "99999999999999"},
      {"--seed", "-3"},
      {"--seed", "18446744073709551616"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    const ProgramRun r = RunProgram(ZE4_GENLOG_PROGRAM, {c.option, c.value, "-o", dir / "g.kss"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string(c.option) + " needs a whole number"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Usage: ze4-genlog"), std::string::npos) << r.err;
    // The output file must not exist after a rejection, so the argument check happens before
    // anything is written.
    EXPECT_FALSE(fs::exists(dir / "g.kss"));
  }
  // A valid count with the same command-line form succeeds, which shows the rejections above come
  // from the values alone.
  const ProgramRun ok = RunProgram(ZE4_GENLOG_PROGRAM, {"--beacons", "3", "-o", dir / "g.kss"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("3 beacons"), std::string::npos) << ok.out;
}

}  // namespace
}  // namespace ze4
