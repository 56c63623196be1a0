// The chart's X axis as time on the spacecraft's clock: where each row of a
// timeline stands, and labels in dates and times that fit the span in view.
#pragma once

#include <QList>
#include <QString>
#include <cstddef>
#include <vector>

namespace ze4::ui {

// The rows of a timeline (rows in time order, as the archive's timeline
// orders them) placed at their time. Rows without a time are left out of a
// time axis, but still hold a place so that rows can be found by time: the
// time of the row with one before them (the first such row's, for those at
// the start). `at` therefore never falls, and a binary search finds the rows
// of any span.
struct RowTimes {
  std::vector<double> at;         // row r at [r-1]: seconds from `origin` on the clock
  std::vector<bool> untimed;      // row r at [r-1]: it has no time
  std::vector<bool> untimedRuns;  // run j of `runRows` rows holds a row without a time
  long long runRows = 1;
  long long untimedCount = 0;
  long long origin = 0;               // clock seconds (as the clock reads, since 1970) at x = 0
  std::vector<long long> bootStarts;  // rows that start a boot after the first, ascending
  std::vector<long long> passStarts;  // rows that start a pass after the first, ascending
  QString zone;                       // "PDT": what the clock's times are

  long long Rows() const { return static_cast<long long>(at.size()); }
  bool Timed(long long row) const {
    return row >= 1 && row <= Rows() && !untimed[static_cast<std::size_t>(row - 1)];
  }
  // The first row standing at or after x, and the last standing at or before
  // it (0 when there is none).
  long long FirstAtOrAfter(double x) const;
  long long LastAtOrBefore(double x) const;
  // Whether a row of `starts` lies in a+1..b.
  static bool AnyIn(const std::vector<long long>& starts, long long a, long long b);
};

// Times for rows 1..n from their clocks (seconds as the clock reads; noTime
// where a row has none), with the rows that start a boot or a pass after the
// first (ascending). runRows: the rows in one run of the chart's summary.
// Empty rows when no row has a time.
RowTimes MakeRowTimes(const std::vector<long long>& clocks, long long noTime,
                      std::vector<long long> bootStarts, std::vector<long long> passStarts,
                      long long runRows, const QString& zone);

struct TimeTick {
  double x = 0;  // seconds from origin
  QString label;
  friend bool operator==(const TimeTick&, const TimeTick&) = default;
};

// About `wanted` labels for the span x0..x1 (seconds from origin), at round
// times: seconds, minutes, hours, days, months or years, whichever is the
// smallest step giving at most `wanted`. Labels read "17:05:03" below a
// minute (the first "09/27 17:05:03"), "09/27 17:05" below a day, "09/27/12"
// from a day on.
QList<TimeTick> TimeAxisTicks(long long origin, double x0, double x1, int wanted);

// "Spacecraft time (PDT)".
QString TimeAxisTitle(const QString& zone);

}  // namespace ze4::ui
