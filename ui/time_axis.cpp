/*
 * Places timeline rows on the spacecraft clock and picks axis labels. MakeRowTimes builds a
 * RowTimes whose at never falls, so FirstAtOrAfter and LastAtOrBefore can binary-search it to turn
 * an x span into 1-based rows. TimeAxisTicks tries ever larger second steps, then month steps,
 * until the labels in x0..x1 number at most wanted.
 */
#include "time_axis.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace ze4::ui {

namespace {

// Clock seconds are read as UTC, so labels show the clock's own reading with no local offset.
QDateTime ClockAt(long long seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

}  // namespace

long long RowTimes::FirstAtOrAfter(double x) const {
  const auto it = std::lower_bound(at.begin(), at.end(), x);
  // Index i is row i+1; 0 when every row stands before x.
  return it == at.end() ? 0 : static_cast<long long>(it - at.begin()) + 1;
}

long long RowTimes::LastAtOrBefore(double x) const {
  const auto it = std::upper_bound(at.begin(), at.end(), x);
  // The upper_bound index is the 1-based number of the last row at or before x: with at {0,5,5,9}
  // and x 5 it is 3.
  return static_cast<long long>(it - at.begin());
}

bool RowTimes::AnyIn(const std::vector<long long>& starts, long long a, long long b) {
  // The first start above a must also be at most b: starts {4,8}, a 4, b 7 finds 8, so false.
  const auto it = std::upper_bound(starts.begin(), starts.end(), a);
  return it != starts.end() && *it <= b;
}

RowTimes MakeRowTimes(const std::vector<long long>& clocks, long long noTime,
                      std::vector<long long> bootStarts, std::vector<long long> passStarts,
                      long long runRows, const QString& zone) {
  RowTimes t;
  t.zone = zone;
  t.bootStarts = std::move(bootStarts);
  t.passStarts = std::move(passStarts);
  // A runRows below 1 becomes 1, so the run division below never divides by zero.
  t.runRows = std::max(1LL, runRows);
  const auto first =
      std::find_if(clocks.begin(), clocks.end(), [noTime](long long c) { return c != noTime; });
  // With no timed row, at and untimed stay empty and Rows() is 0.
  if (first == clocks.end()) return t;
  t.origin = *first;
  const std::size_t n = clocks.size();
  t.at.resize(n);
  t.untimed.resize(n);
  // One flag per run, rounding up: 10 rows in runs of 4 give 3 runs.
  t.untimedRuns.assign(static_cast<std::size_t>((static_cast<long long>(n) - 1) / t.runRows + 1),
                       false);
  // Untimed rows before the first timed one stand at 0, the first timed row's place.
  double last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (clocks[i] == noTime) {
      t.untimed[i] = true;
      t.untimedRuns[i / static_cast<std::size_t>(t.runRows)] = true;
      ++t.untimedCount;
    } else {
      // The timeline is in time order; max() keeps the search sound even if not.
      last = std::max(last, static_cast<double>(clocks[i] - t.origin));
    }
    t.at[i] = last;
  }
  return t;
}

QList<TimeTick> TimeAxisTicks(long long origin, double x0, double x1, int wanted) {
  QList<TimeTick> ticks;
  // Also rejects NaN spans, since any comparison with NaN is false.
  if (!(x1 >= x0) || wanted < 1) return ticks;
  wanted = std::max(wanted, 1);
  const long long from = origin + static_cast<long long>(std::ceil(x0));
  const long long to = origin + static_cast<long long>(std::floor(x1));
  const auto label = [](const QDateTime& t, long long step) {
    if (step < 60) return t.toString(QStringLiteral("HH:mm:ss"));
    if (step < 86400) return t.toString(QStringLiteral("MM/dd HH:mm"));
    return t.toString(QStringLiteral("MM/dd/yy"));
  };
  // Steps of whole seconds, aligned to the clock's own minutes, hours and days.
  constexpr long long kSteps[] = {1,     2,     5,      10,     15,     30,     60,    120,
                                  300,   600,   900,    1800,   3600,   7200,   10800, 21600,
                                  43200, 86400, 172800, 432000, 864000, 1296000};
  for (long long step : kSteps) {
    const auto floorDiv = [](long long a, long long b) {
      return a / b - ((a % b != 0) && (a < 0));
    };
    // The first multiple of step at or after from; floor division keeps this right before 1970:
    // from -7, step 5 gives floorDiv(-8,5) = -2, so -5.
    const long long firstTick = (floorDiv(from - 1, step) + 1) * step;
    const long long count = to < firstTick ? 0 : (to - firstTick) / step + 1;
    if (count > wanted) continue;
    for (long long s = firstTick; s <= to; s += step)
      ticks.append({static_cast<double>(s - origin), label(ClockAt(s), step)});
    // Seconds alone do not say the day: the first label does.
    if (step < 60 && !ticks.isEmpty())
      ticks.front().label = ClockAt(firstTick).toString(QStringLiteral("MM/dd HH:mm:ss"));
    return ticks;
  }
  // Months and years: the first day of a month.
  const QDate start = ClockAt(from).date();
  for (int months : {1, 2, 3, 6, 12, 24, 60, 120, 600}) {
    QList<TimeTick> out;
    // Steps up to a year start at the step's boundary within the year: March with 6 months starts
    // in January.
    QDate d(start.year(), (start.month() - 1) / std::min(months, 12) * std::min(months, 12) + 1, 1);
    // Longer steps start on a year divisible by their years: 2013 with 60 months gives 2010.
    if (months > 12) d = QDate(start.year() - start.year() % (months / 12), 1, 1);
    // Stops at wanted+1 ticks, already enough to reject this step.
    for (; out.size() <= wanted; d = d.addMonths(months)) {
      const long long s = QDateTime(d, QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
      if (s > to) break;
      if (s >= from) out.append({static_cast<double>(s - origin), label(ClockAt(s), 86400)});
    }
    if (out.size() <= wanted) return out;
  }
  // Spans too long even for 600-month steps get no ticks.
  return ticks;
}

QString TimeAxisTitle(const QString& zone) {
  return zone.isEmpty() ? QStringLiteral("Spacecraft time")
                        : QStringLiteral("Spacecraft time (%1)").arg(zone);
}

}  // namespace ze4::ui
