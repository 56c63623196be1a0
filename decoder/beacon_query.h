// Finding beacons by their values: a condition an operator types, such as
//   "Battery Batt A/Voltage" < 3.6 and "Battery Batt A/Current" < 0
// read into a plain struct, and tested against a beacon's channel values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace ze4 {

enum class QueryOp : std::uint8_t {
  kLess,            // <, below
  kLessOrEqual,     // <=
  kGreater,         // >, above
  kGreaterOrEqual,  // >=
  kEqual,           // =
  kNotEqual,        // !=
};

// One comparison: a channel's value against a number.
struct QueryComparison {
  int channel = 0;  // 0..92
  QueryOp op = QueryOp::kLess;
  double value = 0;
  friend bool operator==(const QueryComparison&, const QueryComparison&) = default;
};

// A condition, read: it holds for a beacon when every comparison of at least
// one of `anyOf` holds (an or of ands; parentheses are multiplied out as the
// condition is read, and `and` binds tighter than `or`).
struct BeaconQuery {
  std::vector<std::vector<QueryComparison>> anyOf;
  std::vector<int> channels;  // the channels the comparisons name, ascending, each once
  friend bool operator==(const BeaconQuery&, const BeaconQuery&) = default;
};

// Why a condition could not be read: one sentence naming what is wrong and
// where ("Character 12: '3.6.1' is not a number ..."), and that place, the
// character (1-based, counted in characters of the UTF-8 text) the problem
// starts at; 0 for a condition that is blank.
struct QueryError {
  std::string message;
  std::size_t position = 0;
};

// The most comparisons a condition holds once its parentheses are
// multiplied out, and the deepest its parentheses nest.
inline constexpr std::size_t kMaxQueryComparisons = 256;
inline constexpr int kMaxQueryDepth = 32;

// Reads a condition:
//   condition  := term { "or" term }
//   term       := factor { "and" factor }
//   factor     := "(" condition ")" | comparison
//   comparison := channel operator value
// A channel is its number 0..92 or its name in double quotes as FindChannel
// takes it ("Battery Batt A/Voltage", "CDH/VSUM"). Operators: < <= > >= =
// != (== for =), and the words below (<) and above (>). A value is a number
// with '.' or ',' as its decimal separator; a status byte's may also be
// written 0x00..0xFF, or as the window shows it, eight binary digits
// (00000101). Words (and, or, below, above) are read in any case. On a
// malformed condition returns false with error set, and out is left as it
// was.
bool ParseBeaconQuery(std::string_view text, BeaconQuery& out, QueryError& error);

// The condition as text that reads back equal, each comparison as
// "60 < 3.6" (a status byte's whole values in hex, "58 = 0x05"), joined by
// " and " and " or ".
std::string FormatBeaconQuery(const BeaconQuery& query);

// A channel's value as the window and the report show it, which is what
// the comparisons test: a measurement to two decimals (rounded as the
// readouts round it), a count whole, a status byte as its byte. So
// `60 = 2.5` holds for a value the window shows as 2.50.
double ShownValue(int channel, double value);

// Whether one comparison holds for a channel value as DecodeChannel gives it.
bool Holds(const QueryComparison& comparison, double value);

// Whether the condition holds for a beacon whose channel values (as
// DecodeChannel gives them) are `values`; only the query's channels are
// read. A condition of no comparisons holds for none.
bool Matches(const BeaconQuery& query, const std::array<double, kValueCount>& values);

// The first snapshot of store, going from `from` towards `to` (either way,
// both included, each within 1..SnapshotCount()), for which the condition
// holds; 0 when none does. Each snapshot is decoded as far as the query's
// channels alone.
long long FindMatchingSnapshot(const BeaconQuery& query, const SnapshotStore& store, long long from,
                               long long to);
// Every snapshot of first..last (within 1..SnapshotCount()) for which the
// condition holds, ascending.
std::vector<long long> MatchingSnapshots(const BeaconQuery& query, const SnapshotStore& store,
                                         long long first, long long last);

}  // namespace ze4
