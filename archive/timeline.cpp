#include "timeline.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace ze4 {

namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Civil {
  long long year;
  unsigned month, day, hour, minute, second;
};

Civil CivilFromSeconds(long long t) {
  long long days = t / 86400;
  long long rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<long long>(yoe) + era * 400 + (m <= 2),
               m,
               d,
               static_cast<unsigned>(rest / 3600),
               static_cast<unsigned>(rest / 60 % 60),
               static_cast<unsigned>(rest % 60)};
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly n digits at text[pos...]; false when they are not there.
bool Digits(std::string_view text, std::size_t& pos, int n, int& value) {
  if (pos + static_cast<std::size_t>(n) > text.size()) return false;
  value = 0;
  for (int i = 0; i < n; ++i) {
    const char c = text[pos++];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

namespace {

// The first second of a date on the spacecraft's clock; kNoTime when it is no date.
long long DayStart(int month, int day, int year) {
  if (month < 1 || month > 12 || year < 0 || year > 99) return kNoTime;
  if (day < 1 || day > DaysInMonth(2000 + year, month)) return kNoTime;
  return DaysFromCivil(2000 + year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
         86400;
}

long long AtTime(long long dayStart, int hour, int minute, int second) {
  if (dayStart == kNoTime || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return kNoTime;
  }
  return dayStart + hour * 3600 + minute * 60 + second;
}

}  // namespace

long long SpacecraftClock(int month, int day, int year, int hour, int minute, int second) {
  return AtTime(DayStart(month, day, year), hour, minute, second);
}

long long SpacecraftClocks::Of(const std::uint8_t* p) {
  if (p[3] != month_ || p[4] != day_ || p[5] != year_) {
    month_ = p[3];
    day_ = p[4];
    year_ = p[5];
    dayStart_ = DayStart(month_, day_, year_);
  }
  return AtTime(dayStart_, p[6], p[7], p[8]);
}

long long SpacecraftClock(const BeaconPayload& p) {
  return SpacecraftClock(p[3], p[4], p[5], p[6], p[7], p[8]);
}

std::string FormatUtc(long long seconds) {
  const Civil c = CivilFromSeconds(seconds);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", c.year, c.month, c.day,
                c.hour, c.minute, c.second);
  return text;
}

std::string FormatClock(long long clockSeconds) {
  const Civil c = CivilFromSeconds(clockSeconds);
  char text[40];
  std::snprintf(text, sizeof text, "%02u/%02u/%02lld %02u:%02u:%02u", c.month, c.day,
                ((c.year % 100) + 100) % 100, c.hour, c.minute, c.second);
  return text;
}

bool ParseTime(std::string_view text, int offsetMinutes, long long& utcSeconds) {
  bool clock = false;
  if (!text.empty() && text.back() == 'S') {
    clock = true;
    text.remove_suffix(1);
  } else if (!text.empty() && text.back() == 'Z') {
    text.remove_suffix(1);
  }
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!Digits(text, pos, 4, y) || !Expect(text, pos, '-') || !Digits(text, pos, 2, mo) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, d)) {
    return false;
  }
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return false;
    ++pos;
    if (!Digits(text, pos, 2, h) || !Expect(text, pos, ':') || !Digits(text, pos, 2, mi)) {
      return false;
    }
    if (pos < text.size() && (!Expect(text, pos, ':') || !Digits(text, pos, 2, s))) return false;
    if (pos != text.size()) return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) {
    return false;
  }
  const long long t =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
      mi * 60 + s;
  utcSeconds = clock ? t - static_cast<long long>(offsetMinutes) * 60 : t;
  return true;
}

std::vector<std::size_t> TimelineOrder(const std::vector<TimelineBeacon>& beacons) {
  const std::size_t n = beacons.size();
  std::vector<std::size_t> timed;
  timed.reserve(n);
  std::unordered_map<long long, std::size_t> indexOf;
  indexOf.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    indexOf.emplace(beacons[i].id, i);
    if (beacons[i].clock != kNoTime) timed.push_back(i);
  }
  std::sort(timed.begin(), timed.end(), [&](std::size_t a, std::size_t b) {
    const TimelineBeacon& x = beacons[a];
    const TimelineBeacon& y = beacons[b];
    if (x.clock != y.clock) return x.clock < y.clock;
    if (x.seq != y.seq) return x.seq < y.seq;
    return x.id < y.id;
  });
  if (timed.size() == n) return timed;

  // The beacons without a time, hung on their anchors in the order received
  // (ids rise in that order).
  std::vector<std::vector<std::size_t>> after(n), before(n);
  std::vector<std::size_t> unplaced;
  for (std::size_t i = 0; i < n; ++i) {
    const TimelineBeacon& b = beacons[i];
    if (b.clock != kNoTime) continue;
    const long long anchor = b.anchor < 0 ? -b.anchor : b.anchor;
    const auto it = anchor == 0 ? indexOf.end() : indexOf.find(anchor);
    if (it == indexOf.end() || it->second == i) {
      unplaced.push_back(i);
    } else if (b.anchor < 0) {
      before[it->second].push_back(i);
    } else {
      after[it->second].push_back(i);
    }
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<char> placed(n, 0);
  // Emits i with everything hung on it; iterative, as chains can be long.
  const auto emit = [&](std::size_t root) {
    struct Step {
      std::size_t i;
      int stage;  // 0: before-list next, 1: itself and its after-list
      std::size_t k;
    };
    std::vector<Step> stack{{root, 0, 0}};
    while (!stack.empty()) {
      Step& s = stack.back();
      if (s.stage == 0) {
        if (s.k < before[s.i].size()) {
          const std::size_t next = before[s.i][s.k++];
          if (!placed[next]) stack.push_back({next, 0, 0});
          continue;
        }
        if (!placed[s.i]) {
          placed[s.i] = 1;
          order.push_back(s.i);
        }
        s.stage = 1;
        s.k = 0;
        continue;
      }
      if (s.k < after[s.i].size()) {
        const std::size_t next = after[s.i][s.k++];
        if (!placed[next]) stack.push_back({next, 0, 0});
        continue;
      }
      stack.pop_back();
    }
  };
  for (std::size_t i : timed) emit(i);
  for (std::size_t i : unplaced) emit(i);
  // Anything left hangs on a chain that never reaches a placed beacon.
  for (std::size_t i = 0; i < n; ++i) {
    if (!placed[i]) emit(i);
  }
  return order;
}

namespace {
constexpr unsigned kHalf = 0x8000;
constexpr long long kStepSlack = 60;  // beacons a clock set a minute wrong may add
unsigned Forward(std::uint16_t from, std::uint16_t to) {
  return static_cast<std::uint16_t>(to - from);
}
}  // namespace

std::vector<int> BootNumbers(const std::vector<std::uint16_t>& seq) { return BootNumbers(seq, {}); }

std::vector<int> BootNumbers(const std::vector<std::uint16_t>& seq,
                             const std::vector<long long>& clock) {
  std::vector<int> boots(seq.size(), 1);
  if (seq.empty()) return boots;
  const auto timeOf = [&](std::size_t i) { return i < clock.size() ? clock[i] : kNoTime; };
  // A step forward from beacon a to beacon b that the time between them
  // allows: the spacecraft sends at most one beacon a second. Without both
  // times, any step of less than half the counter's range.
  const auto goesOn = [&](std::size_t a, std::size_t b) {
    const unsigned step = Forward(seq[a], seq[b]);
    if (step >= kHalf) return false;
    const long long ta = timeOf(a), tb = timeOf(b);
    return ta == kNoTime || tb == kNoTime || tb < ta || step <= tb - ta + kStepSlack;
  };
  int boot = 1;
  std::size_t ref = 0;     // the last beacon in line
  std::size_t before = 0;  // the one in line before it
  for (std::size_t i = 1; i < seq.size(); ++i) {
    boots[i] = boot;
    if (goesOn(ref, i)) {
      before = ref;
      ref = i;
      continue;
    }
    // Back from (or too far beyond) the last beacon but on from the one
    // before: that last one was out of line (a counter corrupted upwards).
    if (before != ref && goesOn(before, i)) {
      ref = i;
      continue;
    }
    // Out of line: a reboot when the next beacon goes on from here, and
    // not from the beacons before.
    if (i + 1 < seq.size() && goesOn(i, i + 1) && !goesOn(ref, i + 1)) {
      boots[i] = ++boot;
      before = ref = i;
    }
  }
  return boots;
}

long long MissingBetween(std::uint16_t a, std::uint16_t b) {
  const unsigned step = Forward(a, b);
  return step >= 1 && step < kHalf ? step - 1 : 0;
}

std::vector<std::size_t> PassStarts(const std::vector<long long>& clock, long long gap) {
  std::vector<std::size_t> starts;
  long long last = kNoTime;
  for (std::size_t i = 0; i < clock.size(); ++i) {
    if (i == 0) starts.push_back(0);
    if (clock[i] == kNoTime) continue;
    if (last != kNoTime && clock[i] - last >= gap && starts.back() != i) starts.push_back(i);
    last = clock[i];
  }
  return starts;
}

}  // namespace ze4
