// The mission's timeline: every archived beacon in spacecraft-time order,
// the boots the sequence numbers tell apart and the passes the time gaps
// tell apart. Plain data and functions over it, so that the window and the
// tool read the same order and numbering.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace ze4 {

// A beacon whose clock is not a date has no time.
inline constexpr long long kNoTime = std::numeric_limits<long long>::min();

// The spacecraft's clock (month/day/year hour:minute:second, payload bytes
// 3..8) as seconds since 1970-01-01 00:00:00 read on that clock (year 2000 +
// yy), or kNoTime when it is not a date: month 1-12, a day the month has,
// year 0-99, hour 0-23, minute and second 0-59.
long long SpacecraftClock(const BeaconPayload& payload);
long long SpacecraftClock(int month, int day, int year, int hour, int minute, int second);
// SpacecraftClock of one payload after another, working each date out once
// while the beacons keep to it.
class SpacecraftClocks {
 public:
  long long Of(const BeaconPayload& p) { return Of(p.data()); }
  // The same for the bytes of a payload (at least its first 9).
  long long Of(const std::uint8_t* p);

 private:
  int month_ = -1, day_ = -1, year_ = -1;
  long long dayStart_ = kNoTime;  // the date's first second; kNoTime: not a date
};

// The clock UTC offset applied to the spacecraft's clock by default (the
// window labels it PDT).
inline constexpr int kDefaultClockOffsetMinutes = -7 * 60;

// "2012-09-27T17:05:03Z" for seconds since 1970 (UTC).
std::string FormatUtc(long long seconds);
// "09/27/12 17:05:03" as the spacecraft's clock reads seconds (clock time).
std::string FormatClock(long long clockSeconds);
// Reads "2012-09-27T17:05:03Z", "2012-09-27 17:05", "2012-09-27" (UTC) or any
// of these followed by "S" (the spacecraft's clock, converted with
// offsetMinutes), into seconds since 1970 UTC. False when it is none of these.
bool ParseTime(std::string_view text, int offsetMinutes, long long& utcSeconds);

// What the timeline needs of one archived beacon.
struct TimelineBeacon {
  long long id = 0;
  long long clock = kNoTime;  // SpacecraftClock of its payload
  std::uint16_t seq = 0;
  // For a beacon without a time: the beacon it stands after in the log or
  // session that first brought it (0: none), or, when negative, the one it
  // stands before (it came first in its log).
  long long anchor = 0;
};

// The order of beacons on the timeline, as indexes into beacons: by clock,
// then sequence number, then id; a beacon without a time right after (or
// before) its anchor, in the order they were received; those whose anchors
// lead to no beacon with a time last, by id.
std::vector<std::size_t> TimelineOrder(const std::vector<TimelineBeacon>& beacons);

// Boot numbers (from 1) of beacons given in timeline order by their sequence
// numbers. A sequence number that goes back starts a new boot when the next
// beacon goes on from it rather than from the beacons before it; a single
// beacon out of line starts none, nor does the wrap from 65535 to 0.
std::vector<int> BootNumbers(const std::vector<std::uint16_t>& seqInOrder);
// The same, told by the time as well (clocks in the same order, kNoTime where
// there is none): a step forward larger than the time between two beacons
// allows (a beacon a second at most) is a fall too, as when a counter starts
// over at 0 from 50879.
std::vector<int> BootNumbers(const std::vector<std::uint16_t>& seqInOrder,
                             const std::vector<long long>& clockInOrder);

// The beacons missing between two beacons of one boot, from their sequence
// numbers (0 when b does not go on from a).
long long MissingBetween(std::uint16_t a, std::uint16_t b);

// Passes: consecutive beacons (timeline order) with times less than gap
// seconds apart. Returns the timeline index each pass starts at; beacons
// without a time belong to the pass they stand in.
std::vector<std::size_t> PassStarts(const std::vector<long long>& clockInOrder,
                                    long long gapSeconds);
inline constexpr long long kDefaultPassGapSeconds = 20 * 60;

}  // namespace ze4
