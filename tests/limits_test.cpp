// Channel limits: reading the file, the levels, persistence and runs, and
// the tool's --check as a station runs it after a pass.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <sstream>

#include "beacon.h"
#include "channel_limits.h"
#include "check_tool.h"
#include "test_util.h"
#include "tlm_tool.h"

namespace ze4 {
namespace {

using testing::TempDir;
using testing::WriteFile;

Limits Parsed(const std::string& text) {
  Limits limits;
  std::string error;
  EXPECT_TRUE(ParseLimits(text, limits, error)) << error;
  return limits;
}

// Each channel from 0 to kValueCount-1 must resolve back to itself both from its full path and
// from its decimal number, so no two channels share a path or a number.
TEST(ChannelNames, EveryChannelHasANameOfItsOwn) {
  for (int ch = 0; ch < kValueCount; ++ch) {
    EXPECT_EQ(FindChannel(ChannelPath(ch)), ch) << ChannelPath(ch);
    EXPECT_EQ(FindChannel(std::to_string(ch)), ch);
  }
  EXPECT_EQ(ChannelPath(0), "-Y Axis/Solar Panel Volts");
  EXPECT_EQ(ChannelPath(60), "Battery Batt A/Voltage");
  EXPECT_EQ(FindChannel("CDH/VSUM"), 46);  // the frame alone, where that is enough
  EXPECT_EQ(FindChannel("Battery/Temperature"), std::nullopt);  // names two channels
  // Rejected names include an out-of-range number, a negative number, empty text, a channel part
  // with no frame, a path in the wrong case, and a frame with an empty channel part.
  for (const char* bad : {"93", "-1", "", "VSUM", "cdh data/vsum", "CDH Data/"}) {
    EXPECT_EQ(FindChannel(bad), std::nullopt) << bad;
  }
}

// Fields after the channel are yellow low, yellow high, red low and red high, with "-" for a side
// left open; "4,3" must read as red high 4.3, as the 4.3 and 4.31 cases show, and an expect line
// with "yellow" makes a mismatch yellow instead of red.
TEST(ChannelLimits, LevelsAreStrictOnBothSidesOfEachRange) {
  const Limits limits = Parsed(
      "60 3.7 4.2 3.5 4,3  # Batt A voltage\n"
      "\"Battery Batt A/Status Byte\" expect 0x21,0x23\n"
      "\"Battery Batt B/Status Byte\" expect 34 yellow\n"
      "46 - 4.3 - -\n"
      "62 3.7 - - 4.0  # a warning below, an alarm above\n");
  struct Case {
    int channel;
    double value;
    LimitLevel level;  // the highest level the value lies beyond
  } const cases[] = {
      {60, 3.9, LimitLevel::kNone},    {60, 3.7, LimitLevel::kNone},  // equal to a bound: within
      {60, 3.69, LimitLevel::kYellow}, {60, 3.5, LimitLevel::kYellow},
      {60, 3.49, LimitLevel::kRed},    {60, 4.2, LimitLevel::kNone},
      {60, 4.21, LimitLevel::kYellow}, {60, 4.3, LimitLevel::kYellow},
      {60, 4.31, LimitLevel::kRed},    {59, 0x21, LimitLevel::kNone},
      {59, 0x23, LimitLevel::kNone},   {59, 0x22, LimitLevel::kRed},
      {65, 34, LimitLevel::kNone},     {65, 0, LimitLevel::kYellow},
      {46, -1e9, LimitLevel::kNone},   {46, 4.31, LimitLevel::kYellow},
      {62, 3.69, LimitLevel::kYellow}, {62, 3.9, LimitLevel::kNone},
      {62, 4.01, LimitLevel::kRed},    {0, 1e9, LimitLevel::kNone},  // no limits
  };
  // Yellow is tried before red and each hit overwrites, so red wins when both apply: 3.49 lies
  // below yellow low 3.7 and red low 3.5 and ends red, while 3.5 equals the red bound and stays
  // yellow.
  for (const Case& c : cases) {
    const ChannelLimits& lim = limits.channels[static_cast<std::size_t>(c.channel)];
    LimitLevel level = LimitLevel::kNone;
    for (LimitLevel l : {LimitLevel::kYellow, LimitLevel::kRed}) {
      if (lim.Beyond(l, c.value)) level = l;
    }
    EXPECT_EQ(level, c.level) << c.channel << " at " << c.value;
  }
}

TEST(ChannelLimits, MalformedLineNamesItAndChangesNothing) {
  // The cases cover an unknown channel, an open quote, too few or too many fields, exponent and
  // multi-comma numbers, bounds out of order (red low must not exceed yellow low, or yellow high
  // when yellow low is "-"; red high likewise), a bad persist, expect on a non-status channel, and
  // expect values that are missing, over 255, empty or not comma-separated. A control byte in a
  // name is shown escaped in the message.
  struct Case {
    const char* line;
    const char* says;
  } const cases[] = {
      {"93 1 2 0 3", "'93' is no channel"},
      {"\"Battery/Temperature\" 1 2 0 3", "is no channel"},
      {"\"-Y Axis/Solar Panel Volts 1 2 0 3", "quote is not closed"},
      {"0 1 2 0", "missing RED_HIGH"},
      {"0 1 2 0 3 4", "unexpected '4'"},
      {"0 1 x 0 3", "YELLOW_HIGH 'x' is not a number"},
      {"0 1e3 2 0 3", "YELLOW_LOW '1e3'"},
      {"0 1,2,3 2 0 3", "is not a number"},
      {"0 2 1 - -", "yellow low 2 lies above yellow high 1"},
      {"0 1 2 1.5 3", "red low 1.5 lies above yellow low 1"},
      {"0 1 2 0 1.5", "red high 1.5 lies below yellow high 2"},
      {"61 - 4.25 4.3 -", "red low 4.3 lies above yellow high 4.25"},
      {"61 3.7 - - 3.6", "red high 3.6 lies below yellow low 3.7"},
      {"0 1 2 0 3 persist=0", "persist="},
      {"0 1 2 0 3 persist=two", "persist="},
      {"0 expect 0x00", "not a status byte"},
      {"59 expect", "expect needs the expected values"},
      {"59 expect 0x100", "'0x100' is not a byte"},
      {"59 expect 1,,2", "'' is not a byte"},
      {"59 expect 1 green", "separate the expected values with commas: '1 green'"},
      {"59 expect 3 3", "separate the expected values with commas: '3 3'"},
      {"59 expect 0x2 1", "separate the expected values with commas"},
      {"\"A\x1B[31m/x\" 1 2 0 3", "'A\\x1B[31m/x' is no channel"},
  };
  for (const Case& c : cases) {
    // The target already holds channel 60 limits, so "changes nothing" is tested against state
    // that a partial parse could overwrite.
    Limits limits = Parsed("60 3.7 4.2 3.5 4.3\n");
    const Limits before = limits;
    std::string error;
    EXPECT_FALSE(ParseLimits("# first\n60 1 2 0 3\n\n" + std::string(c.line) + "\n", limits, error))
        << c.line;
    EXPECT_NE(error.find("line 4: "), std::string::npos) << c.line << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.line << ": " << error;
    EXPECT_EQ(limits, before) << c.line;
  }
  Limits limits;
  std::string error;
  // A channel given once by number and once by quoted path counts as a duplicate, and the message
  // cites both lines.
  EXPECT_FALSE(ParseLimits("60 1 2 0 3\n\"Battery Batt A/Voltage\" - - - -\n", limits, error));
  EXPECT_EQ(error, "line 2: channel 60 already has limits on line 1");
}

// The shipped sample must parse, set channel 60, and come back unchanged after FormatLimits and a
// fresh parse.
TEST(ChannelLimits, ShippedExampleReadsAndEditsKeepTheRest) {
  Limits example;
  std::string error;
  ASSERT_TRUE(ReadLimitsFile(ZE4_SAMPLES "/example.limits", example, error)) << error;
  EXPECT_TRUE(example.channels[60].Any());
  EXPECT_FALSE(example.Empty());
  EXPECT_EQ(Parsed(FormatLimits(example)), example);

  const std::string text = "# station limits\n60 3.7 4.2 3.5 4.3  # batt\n\n46 - 4.3 - -\n";
  ChannelLimits battery;
  // The output "3.8 - 3.6 -" shows that low holds the yellow bound first and the red bound second.
  battery.low = {3.8, 3.6};
  battery.persist = 3;
  // Only channel 60's line is rewritten. The new line names the channel by its quoted path, writes
  // "-" for unset bounds and adds persist=3, and it keeps the trailing comment after two spaces.
  const std::string edited = ReplaceChannelLimits(text, 60, battery);
  EXPECT_EQ(
      edited,
      "# station limits\n\"Battery Batt A/Voltage\" 3.8 - 3.6 - persist=3  # batt\n\n46 - 4.3 - "
      "-\n");
  EXPECT_EQ(Parsed(edited).channels[60], battery);
  // Replacing with empty limits drops the channel's line entirely and leaves the blank line and
  // the other lines as they were.
  EXPECT_EQ(ReplaceChannelLimits(text, 46, {}), "# station limits\n60 3.7 4.2 3.5 4.3  # batt\n\n");
  // A channel with no line gets one appended, and a newline is supplied after a last line that
  // lacked one.
  EXPECT_EQ(ReplaceChannelLimits("60 1 2 0 3", 0, battery),
            "60 1 2 0 3\n\"-Y Axis/Solar Panel Volts\" 3.8 - 3.6 - persist=3\n");
  // A replaced line keeps its comment; a file of CR LF lines stays one.
  EXPECT_EQ(ReplaceChannelLimits("# a\r\n60 1 2 0 3 # agreed, ticket 41\r\n", 60, battery),
            "# a\r\n\"Battery Batt A/Voltage\" 3.8 - 3.6 - persist=3  # agreed, ticket 41\r\n");
  // The appended line takes the CR LF ending already used in the file.
  EXPECT_EQ(ReplaceChannelLimits("# a\r\n", 60, battery),
            "# a\r\n\"Battery Batt A/Voltage\" 3.8 - 3.6 - persist=3\r\n");
  // Spaces beside commas, and a byte-order mark, are fine.
  EXPECT_EQ(Parsed("\xEF\xBB\xBF"
                   "59 expect 0x21, 0x23 ,1")
                .channels[59]
                .expected,
            (std::vector<std::uint8_t>{0x21, 0x23, 1}));
}

// Channel 60's value per beacon, as a list of levels: . within, y beyond
// yellow, r beyond red (low side), h beyond yellow (high side).
std::array<double, kValueCount> Values(char c) {
  std::array<double, kValueCount> v{};
  // Against "3.7 4.2 3.5 4.3", 4.0 lies within, 3.6 lies between yellow low and red low, 3.4 lies
  // below red low, and 4.25 lies between yellow high and red high; every other channel stays 0.
  v[60] = c == '.' ? 4.0 : c == 'y' ? 3.6 : c == 'r' ? 3.4 : 4.25;
  return v;
}

// Each tuple is level, first beacon, last beacon, count and worst value. For "..y.rry.h." under
// persist 1, red beacons also count as beyond yellow, so beacons 5-7 form one yellow run of 3,
// worst 3.4, beside the red run 5-6. Persist 2 drops the single-beacon runs, and persist 3 leaves
// only that yellow run.
TEST(LimitChecker, RunsTripAfterPersistAndEndWhenBackWithin) {
  struct Case {
    const char* beacons;
    int persist;
    std::vector<std::tuple<LimitLevel, long long, long long, long long, double>> excursions;
  } const cases[] = {
      {"..y.rry.h.",
       1,
       {{LimitLevel::kYellow, 3, 3, 1, 3.6},
        {LimitLevel::kRed, 5, 6, 2, 3.4},
        {LimitLevel::kYellow, 5, 7, 3, 3.4},
        {LimitLevel::kYellow, 9, 9, 1, 4.25}}},
      {"..y.rry.h.", 2, {{LimitLevel::kRed, 5, 6, 2, 3.4}, {LimitLevel::kYellow, 5, 7, 3, 3.4}}},
      {"..y.rry.h.", 3, {{LimitLevel::kYellow, 5, 7, 3, 3.4}}},
      // From one side to the other is one run; the worst value lies furthest beyond.
      {"yh", 1, {{LimitLevel::kYellow, 1, 2, 2, 3.6}}},
      {"....", 1, {}},
      {"yyy", 1, {{LimitLevel::kYellow, 1, 3, 3, 3.6}}},  // still open at the end
  };
  for (const Case& c : cases) {
    Limits limits = Parsed("60 3.7 4.2 3.5 4.3");
    // Persist is set after parsing, so one limits line serves every case.
    limits.channels[60].persist = c.persist;
    LimitChecker checker(limits);
    const std::string beacons = c.beacons;
    for (std::size_t k = 0; k < beacons.size(); ++k) {
      // Beacons are numbered consecutively from 1; a gap would end the runs.
      checker.Check(static_cast<long long>(k) + 1, Values(beacons[k]));
    }
    // EndRuns closes runs still open at the last beacon, so "yyy" reports its 1-3 run.
    checker.EndRuns();
    std::vector<std::tuple<LimitLevel, long long, long long, long long, double>> got;
    for (const Excursion& e : checker.Excursions()) {
      EXPECT_EQ(e.channel, 60);
      got.emplace_back(e.level, e.first, e.last, e.count, e.worst);
    }
    EXPECT_EQ(got, c.excursions) << c.beacons << " persist " << c.persist;
    // RedTripped must be true exactly when some expected excursion is red.
    bool red = false;
    for (const auto& e : c.excursions) red = red || std::get<0>(e) == LimitLevel::kRed;
    EXPECT_EQ(checker.RedTripped(), red) << c.beacons;
  }
}

// Under persist 2, "yrrr.y" traces as follows. Beacon 1 starts a yellow run and trips nothing. At
// beacon 2 the yellow run reaches two and trips as yellow@1. At beacon 3 the red run 2-3 trips as
// red@2. Beacon 4 trips nothing again, beacon 5 returns within, and beacon 6 is a one-beacon run,
// so its state stays none.
TEST(LimitChecker, TellsEachTripOnceAndTheChannelsState) {
  Limits limits = Parsed("60 3.7 4.2 3.5 4.3 persist=2");
  LimitChecker checker(limits);
  std::vector<std::string> seen;
  const std::string beacons = "yrrr.y";
  for (std::size_t k = 0; k < beacons.size(); ++k) {
    checker.Check(static_cast<long long>(k) + 1, Values(beacons[k]));
    std::string line = std::string(LevelName(checker.State(60))) + ":";
    // Tripped holds only the runs that crossed persist at the latest Check, so a continuing run is
    // told once.
    for (const Excursion& e : checker.Tripped())
      line += std::string(LevelName(e.level)) + "@" + std::to_string(e.first);
    seen.push_back(line);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{":", "yellow:yellow@1", "red:red@2", "red:", ":", ":"}));
  // A gap in the numbers ends the runs: beacons 7 and 9 are no run of two.
  checker.Check(7, Values('y'));
  checker.Check(9, Values('y'));
  // After the gap, beacon 9 starts a fresh run of one, below persist 2, so the state is none.
  EXPECT_EQ(checker.State(60), LimitLevel::kNone);
}

TEST(ExcursionIndex, LevelAtEachBeaconIsTheHighestRunHoldingIt) {
  const Limits limits = Parsed("60 3.7 4.2 3.5 4.3 persist=2");
  const std::string beacons = "yyrr.ry..yy";
  ExcursionIndex index;
  // CheckBeacons calls the lambda with beacon numbers 1 through the count, hence the k - 1 index
  // into the string.
  index.Build(CheckBeacons(limits, static_cast<long long>(beacons.size()), [&](long long k) {
    return Values(beacons[static_cast<std::size_t>(k - 1)]);
  }));
  std::string levels;
  // Probing from 0 to size + 1 also tests one number before the first beacon and one after the
  // last; both must read as none.
  for (long long k = 0; k <= static_cast<long long>(beacons.size()) + 1; ++k) {
    const LimitLevel level = index.LevelAt(60, k);
    levels += level == LimitLevel::kRed ? 'r' : level == LimitLevel::kYellow ? 'y' : '.';
  }
  // Beacon 6's red run is one beacon long: under persist=2 it is yellow only.
  EXPECT_EQ(levels, ".yyrr.yy..yy.");
  EXPECT_EQ(index.LevelAt(59, 3), LimitLevel::kNone);
  // The runs kept are yellow 1-4, red 3-4, yellow 6-7 and yellow 10-11; the lone red at 6 falls
  // below persist.
  EXPECT_EQ(index.All().size(), 4U);
}

// A log whose beacons carry channel 60 (Batt A voltage) bytes as given.
std::vector<std::uint8_t> BatteryLog(const std::vector<std::uint8_t>& bytes) {
  // For each byte a generated beacon payload numbered i is made, the byte is written at channel
  // 60's payload offset, and the frame is wrapped for KISS and appended to one log.
  std::vector<std::uint8_t> log;
  const int at = SourceOfChannel(60).payloadOffset;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto info = gen::BeaconInfo(7, static_cast<std::uint32_t>(i));
    info[static_cast<std::size_t>(at)] = bytes[i];
    const auto frame = gen::KissFrame(gen::Ax25Frame("Q7KZ", "Q7KZ", info));
    log.insert(log.end(), frame.begin(), frame.end());
  }
  return log;
}

// The limits take their bounds from the decoded volts of the test bytes, so the pass log
// reproduces the "..y.rry.h." pattern from the checker test. The tool prints one tab-separated
// line per run: channel, level, first, last, count and worst value as text.
TEST(CheckTool, PrintsEachRunAndExitsByTheWorstLevel) {
  TempDir dir;
  // Within, a little low, very low, high: as bytes and as the volts they decode to.
  const std::uint8_t in = 0x80, low = 0x70, veryLow = 0x60, high = 0x90;
  const auto volts = [](std::uint8_t b) {
    BeaconPayload p{};
    p[static_cast<std::size_t>(SourceOfChannel(60).payloadOffset)] = b;
    return DecodeChannel(p, 60);
  };
  // Bounds sit halfway between two decoded values, so no test value lands on a bound.
  const auto mid = [&](std::uint8_t a, std::uint8_t b) { return (volts(a) + volts(b)) / 2; };
  WriteFile(dir / "pass.kss", BatteryLog({in, in, low, in, veryLow, veryLow, low, in, high, in}));
  WriteFile(dir / "calm.kss", BatteryLog({in, in}));
  // The bounds are yellow low between in and low, yellow high between in and high, red low between
  // low and veryLow, and no red high: low reads yellow, veryLow red, high yellow.
  const std::string bounds = std::to_string(mid(in, low)) + " " + std::to_string(mid(in, high)) +
                             " " + std::to_string(mid(low, veryLow)) + " -";
  // ValueText gives the same text the tool prints in its worst-value column.
  const std::string v = ValueText(60, volts(low)), vv = ValueText(60, volts(veryLow)),
                    vh = ValueText(60, volts(high));
  struct Case {
    std::string limits;
    std::vector<std::string> logs;
    int status;
    std::string out;
  } const cases[] = {
      {"60 " + bounds,
       {"pass.kss"},
       kToolRedLimit,
       "60\tyellow\t3\t3\t1\t" + v + "\n60\tyellow\t5\t7\t3\t" + vv + "\n60\tred\t5\t6\t2\t" + vv +
           "\n60\tyellow\t9\t9\t1\t" + vh + "\n"},
      {"60 " + bounds + " persist=3", {"pass.kss"}, kToolOk, "60\tyellow\t5\t7\t3\t" + vv + "\n"},
      // Numbers run on over the logs; a run never spans two.
      {"\"Battery Batt A/Voltage\" " + bounds + " persist=3",
       {"calm.kss", "pass.kss"},
       kToolOk,
       "60\tyellow\t7\t9\t3\t" + vv + "\n"},
      {"60 " + bounds, {"calm.kss"}, kToolOk, ""},
      {"60 " + bounds, {"pass.kss", "missing.kss"}, kToolFailed, ""},  // unread beats red
  };
  for (const Case& c : cases) {
    WriteFile(dir / "station.limits", "# test\n" + c.limits + "\n");
    std::vector<std::string> args = {"--limits", dir / "station.limits", "--check"};
    for (const std::string& log : c.logs) args.push_back(dir / log);
    std::ostringstream out, err;
    EXPECT_EQ(RunTlmTool(args, out, err), c.status) << c.limits << err.str();
    // When a log cannot be read the exit status is compared but the output is not.
    if (c.status != kToolFailed) {
      EXPECT_EQ(out.str(), c.out) << c.limits;
    }
  }
  // Nothing is written beside the logs.
  EXPECT_EQ(testing::Listing(dir.Path()),
            (std::vector<std::string>{"calm.kss", "pass.kss", "station.limits"}));

  // An archive is checked in timeline order, each run with its spacecraft times.
  WriteFile(dir / "station.limits", "60 " + bounds + "\n");
  // The archive is first built from pass.kss. The log and the archive are then checked with the
  // same limits, and their outputs are compared line by line.
  std::ostringstream ignored, logOut, archiveOut, talk;
  ASSERT_EQ(
      RunTlmTool({"--archive", dir / "m.ze4db", "--no-report", dir / "pass.kss"}, ignored, talk),
      kToolOk);
  ASSERT_EQ(
      RunTlmTool({"--limits", dir / "station.limits", "--check", dir / "pass.kss"}, logOut, talk),
      kToolRedLimit);
  ASSERT_EQ(
      RunTlmTool({"--limits", dir / "station.limits", "--check", "--archive", dir / "m.ze4db"},
                 archiveOut, talk),
      kToolRedLimit)
      << talk.str();
  std::istringstream logLines(logOut.str()), archiveLines(archiveOut.str());
  std::string logLine, archiveLine;
  int lines = 0;
  while (std::getline(logLines, logLine) && std::getline(archiveLines, archiveLine)) {
    ++lines;
    std::vector<std::string> f;
    std::istringstream fields(archiveLine);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // An archive line has eight fields: the log line's six, with two time columns inserted as the
    // 5th and 6th.
    ASSERT_EQ(f.size(), 8U) << archiveLine;
    EXPECT_EQ(f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[6] + "\t" + f[7], logLine);
    // Only the shape of the time is tested, as the length of a full UTC timestamp, since its value
    // depends on the generated beacons.
    EXPECT_EQ(f[4].size(), std::string("2012-09-28T00:07:10Z").size()) << f[4];
  }
  EXPECT_EQ(lines, 4);
  // Both outputs hold the same four runs; the archive prints no extra line.
  EXPECT_FALSE(std::getline(archiveLines, archiveLine));

  // An archive of no beacons: nothing beyond, and said so.
  WriteFile(dir / "silent.kss", "no frames here");
  // A log with no frames still archives successfully, giving an archive with no beacons to check.
  ASSERT_EQ(RunTlmTool({"--archive", dir / "none.ze4db", "--no-report", dir / "silent.kss"},
                       ignored, talk),
            kToolOk);
  std::ostringstream emptyOut, emptyErr;
  EXPECT_EQ(
      RunTlmTool({"--limits", dir / "station.limits", "--check", "--archive", dir / "none.ze4db"},
                 emptyOut, emptyErr),
      kToolOk);
  EXPECT_EQ(emptyOut.str(), "");
  EXPECT_NE(emptyErr.str().find("none.ze4db: no beacons in this archive"), std::string::npos)
      << emptyErr.str();

  // A limits file of comments alone checks nothing, and says so.
  WriteFile(dir / "none.limits", "# every bound still to be agreed\n\n");
  std::ostringstream noneOut, noneErr;
  EXPECT_EQ(
      RunTlmTool({"--limits", dir / "none.limits", "--check", dir / "pass.kss"}, noneOut, noneErr),
      kToolOk);
  EXPECT_EQ(noneOut.str(), "");
  EXPECT_NE(noneErr.str().find("none.limits: no limits in this file"), std::string::npos)
      << noneErr.str();

  // A malformed limits file: one message naming the line, nothing checked.
  WriteFile(dir / "bad.limits", "60 1 2 0 3\n61 x - - -\n");
  std::ostringstream out, err;
  EXPECT_EQ(RunTlmTool({"--limits", dir / "bad.limits", "--check", dir / "pass.kss"}, out, err),
            kToolUsage);
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("bad.limits: line 2: YELLOW_LOW 'x' is not a number or -"),
            std::string::npos)
      << err.str();
  // Each set must be refused with kToolUsage: one lacks --limits, one lacks any input, one adds
  // -o, one repeats --check, and one mixes --kiss with a repeated --check.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check", dir / "pass.kss"},
        {"--limits", dir / "bad.limits", "--check"},
        {"--limits", dir / "station.limits", "--check", "-o", "x", dir / "pass.kss"},
        {"--limits", dir / "station.limits", "--check", "--check", dir / "pass.kss"},
        {"--check", "--limits", dir / "station.limits", "--kiss", "localhost:1", "--check"}}) {
    std::ostringstream o, e;
    EXPECT_EQ(RunTlmTool(args, o, e), kToolUsage) << args[0] << ' ' << args.back();
  }
}

// The lines of a check without their time columns (an archive's 5th and 6th).
std::string WithoutTimes(const std::string& lines) {
  std::istringstream in(lines);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // Lines of six fields, as from a log check, pass through unchanged; eight-field archive lines
    // lose their two time fields.
    if (f.size() == 8) f.erase(f.begin() + 4, f.begin() + 6);
    for (std::size_t i = 0; i < f.size(); ++i) out += (i > 0 ? "\t" : "") + f[i];
    out += '\n';
  }
  return out;
}

// An archive's check reads only the blocks whose summary leaves a value
// beyond a limit; what it finds is what reading every beacon finds.
TEST(CheckTool, ArchiveBlocksWithinAreNotReadAndChangeNothing) {
  TempDir dir;
  // Values beyond the limits sit near the start, in the middle and at the very last beacon; every
  // other beacon holds the within byte.
  std::vector<std::uint8_t> bytes(3000, 0x80);
  for (const std::size_t at : {5, 6, 7, 1500, 2999}) bytes[at] = 0x60;
  bytes[1501] = 0x70;
  WriteFile(dir / "pass.kss", BatteryLog(bytes));
  std::ostringstream ignored, talk;
  ASSERT_EQ(
      RunTlmTool({"--archive", dir / "m.ze4db", "--no-report", dir / "pass.kss"}, ignored, talk),
      kToolOk);
  // The same archive without its summaries (every beacon read), and without
  // the timeline it keeps (the timeline worked out and held whole); the
  // archive itself is checked along its kept timeline.
  const auto copyWith = [&](const char* name, const char* sql) {
    std::filesystem::copy_file(dir / "m.ze4db", dir / name);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / name).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  copyWith("plain.ze4db", "DROP TABLE block_summary");
  copyWith("unkept.ze4db", "DELETE FROM timeline_cache");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "m.ze4db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM timeline_cache", -1, &q, nullptr);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_GT(sqlite3_column_int64(q, 0), 0);  // the path along the kept timeline is taken
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  // The four limit sets have persist, drop persist, set no bounds, and use wide bounds; whatever
  // each produces, every source must agree.
  for (const char* limits : {"60 4 - 3 - persist=2", "60 4 - 3 -", "60 - - - -", "60 0 9 0 9"}) {
    WriteFile(dir / "station.limits", std::string(limits) + "\n");
    std::string outs[4];
    int statuses[4];
    const std::string sources[] = {dir / "m.ze4db", dir / "plain.ze4db", dir / "unkept.ze4db",
                                   dir / "pass.kss"};
    for (int i = 0; i < 4; ++i) {
      std::vector<std::string> args = {"--limits", dir / "station.limits", "--check"};
      if (i < 3) args.push_back("--archive");
      args.push_back(sources[i]);
      std::ostringstream out, err;
      statuses[i] = RunTlmTool(args, out, err);
      outs[i] = out.str();
    }
    // Both altered archives must print exactly what the original prints, time columns included.
    EXPECT_EQ(outs[0], outs[1]) << limits;
    EXPECT_EQ(outs[0], outs[2]) << limits;
    EXPECT_EQ(WithoutTimes(outs[0]), outs[3]) << limits;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(statuses[i], statuses[3]) << limits << ' ' << i;
  }
}

}  // namespace
}  // namespace ze4
