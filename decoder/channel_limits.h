// Channel limits: the yellow (warning) and red (alarm) ranges an operator
// sets per channel in a plain text file, and the check of beacons against
// them, beacon after beacon.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace ze4 {

// A channel's name as an operator writes it in a limits file, a search or
// --series: its group and label, "-Y Axis/Solar Panel Volts", the group
// with its subheading where a frame holds two ("Battery Batt A/Voltage").
// Every channel 0..92 has a name of its own.
std::string ChannelPath(int channel);
// The channel (0..92) a name stands for: its number, its ChannelPath, or
// its frame's caption and label where that names one channel alone
// ("CDH/VSUM"). None for anything else.
std::optional<int> FindChannel(std::string_view name);

// A number as an operator types it: optional sign, digits, '.' or ',' and
// digits; no exponent, no hex, no thousands separator. None for anything else.
std::optional<double> ParseTypedNumber(std::string_view text);
// The shortest text that reads back as v ("3.7", "-30").
std::string ShortestNumber(double v);

// What kind of value a channel (0..92) holds.
enum class ValueKind {
  kStatus,   // a status byte: eight flags
  kCount,    // a whole number
  kMeasure,  // a measurement
};
ValueKind KindOf(int channel);
inline bool IsStatusByte(int channel) { return KindOf(channel) == ValueKind::kStatus; }
// A channel's value as a line of the tool prints it: a status byte as hex
// ("0x21"), a count whole ("17"), a measurement with two decimals ("3.86").
std::string ValueText(int channel, double value);

// How far beyond its limits a value lies. A bound is strict: a value equal
// to a bound is within it.
enum class LimitLevel : std::uint8_t { kNone = 0, kYellow = 1, kRed = 2 };
// "yellow", "red" ("" for kNone): the levels' names wherever they are printed.
std::string_view LevelName(LimitLevel level);

struct ChannelLimits {
  // Indexed by level - 1: [0] yellow, [1] red.
  std::array<std::optional<double>, 2> low{};
  std::array<std::optional<double>, 2> high{};
  // A status byte's expected values; a value outside them is beyond
  // `expectedLevel`. Empty: no expectation.
  std::vector<std::uint8_t> expected;
  LimitLevel expectedLevel = LimitLevel::kRed;
  int persist = 1;  // beacons in a row beyond a limit before it trips

  bool Any() const;
  // Whether value lies beyond this level's limits (kYellow or kRed).
  bool Beyond(LimitLevel level, double value) const;
  // How far beyond this level's limits value lies, to rank the worst value
  // of a run: its distance to the bound it passes (1 for an unexpected
  // status value); 0 within.
  double Excess(LimitLevel level, double value) const;
  // Whether every value from min to max lies within both levels, so that
  // beacons known only by those ends need no closer look.
  bool Holds(double min, double max) const;
  friend bool operator==(const ChannelLimits&, const ChannelLimits&) = default;
};

// The limits of every channel 0..92; a channel without any has none set.
struct Limits {
  std::array<ChannelLimits, kValueCount> channels{};
  bool Empty() const;
  friend bool operator==(const Limits&, const Limits&) = default;
};

// Reads a limits file's text. '#' starts a comment; each other line that is
// not blank gives one channel:
//   CHANNEL YELLOW_LOW YELLOW_HIGH RED_LOW RED_HIGH [persist=N]
//   CHANNEL expect VALUE[,VALUE...] [yellow|red] [persist=N]
// CHANNEL is a number 0..92 or a quoted ChannelPath; a bound is a number
// (either '.' or ',' as the decimal separator) or '-' for none; an expected
// value is a byte in decimal or 0x hex. On a malformed line returns false,
// error names the line and what is wrong, and out is left as it was.
bool ParseLimits(std::string_view text, Limits& out, std::string& error);
// ParseLimits on a file; error names the file.
bool ReadLimitsFile(const std::string& path, Limits& out, std::string& error);
// One channel's line of a limits file, the channel named by its path.
std::string FormatChannelLimits(int channel, const ChannelLimits& limits);
// The limits as a file that ParseLimits reads back equal: one line per
// channel with limits, after a comment giving its number.
std::string FormatLimits(const Limits& limits);
// text (a limits file) with channel's line replaced by one for limits,
// everything else kept as it stands: comments, blank lines, other channels'
// lines. A channel that had no line gets one at the end; limits without
// any bound remove the line.
std::string ReplaceChannelLimits(std::string_view text, int channel, const ChannelLimits& limits);

// A run of consecutive beacons beyond one level of one channel's limits.
struct Excursion {
  int channel = 0;
  LimitLevel level = LimitLevel::kNone;
  long long first = 0;  // beacon numbers of the run's first and last beacon
  long long last = 0;
  long long count = 0;  // beacons in the run (last - first + 1 when numbered on)
  double worst = 0;     // the value furthest beyond the limits
  bool open = false;    // the run had not ended when this was taken
};

// Checks beacons one after another against limits. Each level of each
// channel is checked on its own: a run beyond a level is an excursion once
// it holds `persist` beacons, and it lasts as long as the beacons after it
// stay beyond. A red run thus lies inside a yellow one when both are set.
class LimitChecker {
 public:
  // keepEnded: keep every excursion that ended, for Excursions(). A live
  // session, which prints each as it trips and runs for days, keeps none.
  explicit LimitChecker(const Limits& limits, bool keepEnded = true);

  // Checks beacon number k (increasing from call to call; a gap in the
  // numbers ends every run) whose channel values are values. Returns true
  // when an excursion tripped at this beacon: Tripped() lists them.
  bool Check(long long k, const std::array<double, kValueCount>& values);
  // Checks beacon k known to lie within every limit (its block's values all
  // do): the same as Check with such values, without them.
  void CheckWithin(long long k);
  // The excursions that tripped at the last beacon checked, as they stand.
  const std::vector<Excursion>& Tripped() const { return tripped_; }
  // The level a channel is at after the last beacon checked: the highest
  // level whose run there has tripped.
  LimitLevel State(int channel) const;
  // Ends every run, as at the end of a log: a later beacon starts new ones.
  void EndRuns();
  // Every excursion that tripped, in the order they ended; those still
  // open (until EndRuns) are listed after the ended ones, marked open.
  std::vector<Excursion> Excursions() const;
  // Whether any red excursion tripped.
  bool RedTripped() const { return redTripped_; }

 private:
  struct Run {
    long long first = 0, last = 0, count = 0;
    double worst = 0, worstExcess = 0;
  };
  void Close(int channel, int level);

  Limits limits_;
  // A channel with limits as the check reads them: a missing bound is an
  // infinite one, and the expected values a table by byte.
  struct Bounds {
    int channel = 0;
    std::array<double, 2> low{}, high{};  // [0] yellow, [1] red
    std::array<bool, 256> unexpected{};   // the values beyond expectedLevel
    int expectedLevel = -1;               // 0 yellow, 1 red; -1 no expectation
  };
  std::vector<Bounds> checked_;  // channels with any limit
  std::array<std::array<Run, 2>, kValueCount> runs_{};
  std::vector<Excursion> ended_;
  std::vector<Excursion> tripped_;
  bool keepEnded_ = true;
  long long lastChecked_ = 0;
  long long openRuns_ = 0;
  bool redTripped_ = false;
};

// The excursions of a run of beacons, looked up by beacon: the level each
// channel is at on beacon k, for colouring what is on screen.
class ExcursionIndex {
 public:
  // Takes the excursions of one run (a LimitChecker's, after EndRuns or
  // with some still open).
  void Build(std::vector<Excursion> excursions);
  void Clear() { Build({}); }
  // The highest level of an excursion of channel that holds beacon k.
  LimitLevel LevelAt(int channel, long long k) const;
  // Every excursion, in the order of their first beacon, then by channel and level.
  const std::vector<Excursion>& All() const { return all_; }

 private:
  struct Span {
    long long first, last;
  };
  std::vector<Excursion> all_;
  // Per channel and level ([0] yellow, [1] red): the runs in order. Runs of
  // one level of one channel never overlap.
  std::array<std::array<std::vector<Span>, 2>, kValueCount> spans_{};
};

// Checks beacons 1..count against limits, value(k) giving beacon k's values,
// and returns the excursions found, in order.
template <class Values>
std::vector<Excursion> CheckBeacons(const Limits& limits, long long count, Values value) {
  LimitChecker checker(limits);
  for (long long k = 1; k <= count; ++k) checker.Check(k, value(k));
  checker.EndRuns();
  return checker.Excursions();
}

}  // namespace ze4
