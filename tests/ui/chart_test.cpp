// The Graph: reduction of many rows to what the pixels show, where the line
// breaks and reboots are marked, the row axis's labels, zoom, hover text,
// clicks and the dragged mark, and the PNG export.
#include <QApplication>
#include <QCategoryAxis>
#include <QDateTime>
#include <QLineSeries>
#include <QPainter>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>
#include <cmath>
#include <vector>

#include "beacon.h"
#include "channel_chart.h"
#include "channel_limits.h"
#include "fixture.h"
#include "main_window.h"
#include "store.h"
#include "time_axis.h"

using namespace ze4;
using namespace ze4::ui;

namespace {

// A payload whose SeqNo (positions 19, 20) is seqNo, whose clock (21..26)
// reads 09/27/12 17:05:03, whose channel 2 (a panel current, position 29)
// holds the byte `value`, and channel 0 (position 27) another byte.
BeaconPayload Payload(int seqNo, int value) {
  BeaconPayload payload{};
  payload[19 - kPayloadFirst] = static_cast<std::uint8_t>(seqNo & 0xFF);
  payload[20 - kPayloadFirst] = static_cast<std::uint8_t>(seqNo >> 8);
  const int clock[] = {9, 27, 12, 17, 5, 3};
  for (int i = 0; i < 6; ++i) payload[21 + i - kPayloadFirst] = static_cast<std::uint8_t>(clock[i]);
  payload[27 - kPayloadFirst] = static_cast<std::uint8_t>(value * 3 + 17);
  payload[29 - kPayloadFirst] = static_cast<std::uint8_t>(value);
  return payload;
}

int Wave(long long k) {
  return static_cast<int>(std::lround(127.5 + 127.5 * std::sin(static_cast<double>(k) / 50.0)));
}

// A store of n snapshots whose channel 2 holds a wave and whose SeqNo counts
// from 0 with the 16-bit wrap of a real pass.
void Fill(SnapshotStore& store, long long n) {
  store.BeginLoad();
  for (long long k = 1; k <= n; ++k)
    store.Append(Payload(static_cast<int>((k - 1) % 65536), Wave(k)));
}

// A store whose snapshots carry these sequence numbers in turn.
void FillSeqNos(SnapshotStore& store, const QList<int>& seqNos) {
  store.BeginLoad();
  for (qsizetype i = 0; i < seqNos.size(); ++i) store.Append(Payload(seqNos[i], Wave(i + 1)));
}

// seqNos counting from `from`, `count` of them (wrapping at 65536).
QList<int> Counting(int from, int count) {
  QList<int> out;
  for (int i = 0; i < count; ++i) out.append((from + i) % 65536);
  return out;
}

// Shows the chart at the size it has in the main window and waits until it is on screen.
bool ShowAtWindowSize(ChannelChart& chart) {
  chart.resize(625, 449);
  chart.show();
  return QTest::qWaitForWindowExposed(&chart);
}

// The viewport point where row's value is drawn.
QPoint PointOfRow(const ChannelChart& chart, double row, double value) {
  const QPointF at = chart.chart()->mapToPosition(QPointF(row, value), chart.Series());
  return chart.mapFromScene(chart.chart()->mapToScene(at));
}

// Moves the mouse over the viewport with these buttons held.
void MoveMouse(QWidget* viewport, QPoint pos, Qt::MouseButtons buttons) {
  QMouseEvent move(QEvent::MouseMove, pos, viewport->mapToGlobal(pos), Qt::NoButton, buttons,
                   Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
}

// The viewport point of the middle of the plot's height at row.
QPoint PlotPointAt(const ChannelChart& chart, double row) {
  const auto* valueAxis = static_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).first());
  return PointOfRow(chart, row, (valueAxis->min() + valueAxis->max()) / 2);
}

const auto* ValueAxisOf(const ChannelChart& chart) {
  return static_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).first());
}

}  // namespace

class ChartTest : public QObject {
  Q_OBJECT

 private slots:
  void decimationKeepsEveryColumnsExtremes() {
    const long long n = 1000003;
    auto value = [](long long r) {
      return (r == 777777) ? 1e6 : (r == 5) ? -1e6 : static_cast<double>(r % 97);
    };
    ReducedLine line;
    DecimateRows(1, n, 400, value, line);
    const QList<QPointF>& points = line.points;
    QVERIFY(points.size() <= 800);
    QVERIFY(points.size() >= 400);
    QCOMPARE(line.groupStarts.size(), 400);  // one group a column
    bool sawMax = false, sawMin = false;
    for (qsizetype i = 0; i < points.size(); ++i) {
      if (i > 0) QVERIFY(points[i].x() > points[i - 1].x());  // still a line from left to right
      QCOMPARE(points[i].y(), value(static_cast<long long>(points[i].x())));
      sawMax |= points[i].x() == 777777;
      sawMin |= points[i].x() == 5;
    }
    QVERIFY(sawMax && sawMin);
    QVERIFY(points.first().x() <= n / 400);  // in the first column
    QVERIFY(points.last().x() > n - n / 400);
  }

  void fewRowsAreAllDrawn() {
    ReducedLine line;
    DecimateRows(
        3, 12, 400, [](long long r) { return r * 2.0; }, line);
    QCOMPARE(line.points.size(), 10);
    QCOMPARE(line.points.first(), QPointF(3, 6));
    QCOMPARE(line.points.last(), QPointF(12, 24));
    QCOMPARE(line.groupStarts, (QList<qsizetype>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }

  // The summary's extremes of every run are those of the rows themselves,
  // first occurrences included, also for a last run still filling and for
  // a summary extended as a load grows.
  void summaryHoldsEachRunsExtremes() {
    SnapshotStore store;
    store.BeginLoad();
    // Enough runs to be shared out between two threads, and a last one part filled.
    const long long n = 1100 * RowSummary::kRun + 5;
    for (long long k = 1; k <= n; ++k) {
      BeaconPayload payload{};
      for (std::size_t b = 0; b < payload.size(); ++b)
        payload[b] =
            static_cast<std::uint8_t>((k * 7919 + static_cast<long long>(b) * 104729) % 251);
      store.Append(payload);
    }
    auto check = [&store](const RowSummary& summary, long long rows, int ch) {
      QCOMPARE(summary.Rows(ch), rows);
      for (long long j = 0; j <= (rows - 1) / RowSummary::kRun; ++j) {
        const long long from = j * RowSummary::kRun + 1;
        const long long to = std::min(rows, from + RowSummary::kRun - 1);
        const double first = store.ChannelValue(from, ch);
        RowExtremes expected{from, from, first, first};
        for (long long k = from + 1; k <= to; ++k) {
          const double v = store.ChannelValue(k, ch);
          if (v < expected.minValue) expected.minValue = v, expected.minRow = k;
          if (v > expected.maxValue) expected.maxValue = v, expected.maxRow = k;
        }
        const RowExtremes got = summary.Run(j, ch);
        QCOMPARE(got.minRow, expected.minRow);
        QCOMPARE(got.maxRow, expected.maxRow);
        QCOMPARE(got.minValue, expected.minValue);
        QCOMPARE(got.maxValue, expected.maxValue);
      }
      // A channel of one byte keeps that byte of every row, read as the record is.
      const RowSummary::ByteColumn* column = summary.Column(ch, rows);
      QCOMPARE(column != nullptr, SourceOfChannel(ch).width == 1);
      for (long long k = 1; column != nullptr && k <= rows; ++k) {
        if (column->values[column->bytes[std::size_t(k - 1)]] != store.ChannelValue(k, ch))
          QFAIL(qPrintable(QString("channel %1 row %2").arg(ch).arg(k)));
      }
    };
    RowSummary summary;
    for (int ch : {0, 2, 47, 61, 78, 92}) {
      QVERIFY(summary.Extend(store, RowSummary::kRun + 7, ch));  // a load under way
      check(summary, RowSummary::kRun + 7, ch);
      QVERIFY(summary.Extend(store, n, ch));
      check(summary, n, ch);
    }
    QCOMPARE(summary.Rows(1), 0LL);  // a channel never charted costs nothing
    QVERIFY(summary.Column(1, 1) == nullptr);
    // Within a budget of two columns, the two channels read most lately keep theirs.
    RowSummary two;
    two.SetColumnBudget(2 * std::size_t(n));
    const auto kept = [&](std::initializer_list<int> channels) {
      for (int ch : {0, 2, 47, 61}) {
        if ((two.Column(ch, n) != nullptr) !=
            (std::count(channels.begin(), channels.end(), ch) > 0))
          return false;
      }
      return true;
    };
    for (int ch : {0, 2, 47}) QVERIFY(two.Extend(store, n, ch));
    QVERIFY(kept({2, 47}));
    QVERIFY(two.Extend(store, n, 2));  // charted again: used lately
    QVERIFY(two.Extend(store, n, 61));
    QVERIFY(kept({2, 61}));
    QVERIFY(two.Extend(store, n, 0));  // a column let go of is not read back
    QVERIFY(kept({2, 61}));
    summary.Steps().Extend(store, n);
    summary.Clear();
    QCOMPARE(summary.Rows(2), 0LL);
    QCOMPARE(summary.Steps().Rows(), 0LL);   // a new load's steps start afresh
    QVERIFY(!summary.Extend(store, n, 93));  // not a numeric channel
  }

  // Read through the summary, the points are each column's own extremes,
  // as reading every row gives them: no column is drawn short of its beacons
  // (a column holding parts of two groups of runs once showed a notch).
  void reductionThroughTheSummaryKeepsEveryColumnsExtremes_data() {
    QTest::addColumn<long long>("first");
    QTest::addColumn<long long>("last");
    QTest::addColumn<int>("columns");
    QTest::newRow("whole log") << 1LL << 200003LL << 500;
    QTest::newRow("zoom, unaligned edges") << 1001LL << 150077LL << 333;
    QTest::newRow("one run per column") << 7LL << 64007LL << 500;
    QTest::newRow("fewer rows than a run per column") << 1LL << 50000LL << 500;
  }
  void reductionThroughTheSummaryKeepsEveryColumnsExtremes() {
    QFETCH(long long, first);
    QFETCH(long long, last);
    QFETCH(int, columns);
    SnapshotStore store;
    RowSummary summary;
    // Channel 2 (position 29) waves in the middle of its range, with rare
    // spikes to either end that a reduction must not lose.
    store.BeginLoad();
    for (long long k = 1; k <= 200003; ++k) {
      const int value =
          (k % 9973 == 0) ? 255
          : (k % 7919 == 0)
              ? 0
              : static_cast<int>(std::lround(128 + 40 * std::sin(static_cast<double>(k) / 50.0)));
      store.Append(Payload(static_cast<int>(k % 65536), value));
    }
    auto value = [&store](long long r) { return store.ChannelValue(r, 2); };
    ReducedLine line;
    ReduceRows(store, &summary, 2, first, last, columns, line);
    // Read through the summary, the points are those of reading every row:
    // each column's own extremes.
    ReducedLine everyRow;
    DecimateRows(first, last, columns, value, everyRow);
    QCOMPARE(line.points, everyRow.points);
    QCOMPARE(line.groupStarts, everyRow.groupStarts);
    const QList<QPointF>& points = line.points;
    QVERIFY(points.size() <= 2 * columns);
    for (qsizetype i = 0; i < points.size(); ++i) {
      if (i > 0) QVERIFY(points[i].x() > points[i - 1].x());
      QCOMPARE(points[i].y(), value(static_cast<long long>(points[i].x())));
    }
    QVERIFY(points.first().x() >= double(first) && points.last().x() <= double(last));
    const long long reach = (last - first + 1) / columns + 1;  // one column of rows
    qsizetype lo = 0;
    for (long long r = first; r <= last; ++r) {
      while (lo < points.size() && points[lo].x() < double(r - reach)) ++lo;
      double high = -1e300, low = 1e300;
      for (qsizetype i = lo; i < points.size() && points[i].x() <= double(r + reach); ++i) {
        high = std::max(high, points[i].y());
        low = std::min(low, points[i].y());
      }
      if (value(r) > high || value(r) < low)
        QFAIL(qPrintable(
            QString("row %1 (%2) lies outside the points near it").arg(r).arg(value(r))));
    }
  }

  void stepBetween_data() {
    QTest::addColumn<double>("previous");
    QTest::addColumn<double>("current");
    QTest::addColumn<int>("step");
    QTest::newRow("next") << 41.0 << 42.0 << int(SeqStep::Next);
    QTest::newRow("wrap") << 65535.0 << 0.0 << int(SeqStep::Wrap);
    QTest::newRow("gap") << 41.0 << 45.0 << int(SeqStep::Gap);
    QTest::newRow("repeat") << 41.0 << 41.0 << int(SeqStep::Repeat);
    QTest::newRow("reboot") << 51228.0 << 0.0 << int(SeqStep::Reboot);
    QTest::newRow("to 0, not from the top") << 65534.0 << 0.0 << int(SeqStep::Reboot);
    QTest::newRow("from the top, not to 0") << 65535.0 << 1.0 << int(SeqStep::Reboot);
    QTest::newRow("0 to 1 after a wrap") << 0.0 << 1.0 << int(SeqStep::Next);
  }
  void stepBetween() {
    QFETCH(double, previous);
    QFETCH(double, current);
    QFETCH(int, step);
    QCOMPARE(int(StepBetween(previous, current)), step);
  }

  // Over a load, the steps are found whatever the load's growth: the step
  // across two extensions counts as one inside an extension does.
  void sequenceStepsOverALoad() {
    //                            rows: 1   2   3   4   5   6   7      8  9  10 11 12
    const QList<int> seqNos = {10, 11, 12, 20, 21, 21, 65535, 0, 1, 5, 3, 4};
    SnapshotStore store;
    FillSeqNos(store, seqNos);
    const long long n = seqNos.size();
    for (long long split = 0; split <= n; ++split) {
      SequenceSteps steps;
      steps.Extend(store, split);
      steps.Extend(store, n);
      QCOMPARE(steps.Rows(), n);
      const QList<SeqStep> expected = {SeqStep::Next, SeqStep::Next,   SeqStep::Next,
                                       SeqStep::Gap,  SeqStep::Next,   SeqStep::Repeat,
                                       SeqStep::Gap,  SeqStep::Wrap,   SeqStep::Next,
                                       SeqStep::Gap,  SeqStep::Reboot, SeqStep::Next};
      for (long long r = 1; r <= n; ++r) {
        QCOMPARE(int(steps.StepAt(r)), int(expected[r - 1]));
        QCOMPARE(steps.BreakBetween(r - 1, r), r > 1 && !Continues(expected[r - 1]));
      }
      QVERIFY(steps.RisesBetween(1, 5));
      QVERIFY(!steps.RisesBetween(1, 6));  // the repeat
      QVERIFY(!steps.RisesBetween(6, 9));  // the wrap
      QVERIFY(steps.RisesBetween(8, 10));
      QVERIFY(!steps.BreakBetween(7, 9));  // the wrap runs on
      QVERIFY(steps.BreakBetween(1, 12));
      QCOMPARE(steps.NextReboot(0, n), 11LL);
      QCOMPARE(steps.NextReboot(11, n), 0LL);
      QCOMPARE(steps.NextReboot(0, 10), 0LL);
    }
  }

  // Where the chart's line runs on and where it breaks, with every row drawn.
  void lineBreaksAtGapsRepeatsAndReboots_data() {
    QTest::addColumn<QList<int>>("seqNos");
    QTest::addColumn<QList<qsizetype>>("breaks");  // points drawn with no line from the one before
    QTest::addColumn<QList<long long>>("reboots");
    QTest::newRow("counting on") << Counting(100, 8) << QList<qsizetype>{} << QList<long long>{};
    QTest::newRow("wrap runs on") << Counting(65532, 8) << QList<qsizetype>{} << QList<long long>{};
    QTest::newRow("beacons missing")
        << QList<int>{10, 11, 12, 20, 21, 22} << QList<qsizetype>{3} << QList<long long>{};
    QTest::newRow("missing across the wrap")
        << QList<int>{65533, 65534, 2, 3, 4} << QList<qsizetype>{2} << QList<long long>{3};
    QTest::newRow("repeat") << QList<int>{5, 6, 6, 7} << QList<qsizetype>{2} << QList<long long>{};
    QTest::newRow("reboot") << QList<int>{500, 501, 502, 0, 1, 2} << QList<qsizetype>{3}
                            << QList<long long>{4};
    QTest::newRow("lone beacon between two breaks")
        << QList<int>{1, 2, 9, 20, 21} << QList<qsizetype>{2, 3} << QList<long long>{};
  }
  void lineBreaksAtGapsRepeatsAndReboots() {
    QFETCH(QList<int>, seqNos);
    QFETCH(QList<qsizetype>, breaks);
    QFETCH(QList<long long>, reboots);
    SnapshotStore store;
    FillSeqNos(store, seqNos);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, store.SnapshotCount(), 2, "mA", '.');
    QCOMPARE(chart.Points().size(), seqNos.size());
    QCOMPARE(chart.Breaks(), breaks);
    QCOMPARE(chart.RebootMarks(), reboots);
  }

  // Reduced to pixel columns, the line still breaks wherever the sequence
  // does between two groups of points, and never inside a group; reboots
  // stay marked however many rows a column holds.
  void reducedLineKeepsBreaksBetweenColumns_data() {
    QTest::addColumn<bool>("withSummary");
    QTest::addColumn<long long>("first");
    QTest::addColumn<long long>("last");
    QTest::newRow("whole log") << false << 1LL << 400000LL;
    QTest::newRow("whole log, summary") << true << 1LL << 400000LL;
    QTest::newRow("zoom, summary") << true << 99001LL << 160777LL;
  }
  void reducedLineKeepsBreaksBetweenColumns() {
    QFETCH(bool, withSummary);
    QFETCH(long long, first);
    QFETCH(long long, last);
    // Counting on and wrapping, with beacons missing after rows 150000 and
    // 150100 and a reboot after row 100000 and 300000.
    SnapshotStore store;
    store.BeginLoad();
    int seqNo = 0;
    for (long long k = 1; k <= 400000; ++k) {
      store.Append(Payload(seqNo, Wave(k)));
      seqNo = (k == 100000 || k == 300000)   ? 0
              : (k == 150000 || k == 150100) ? seqNo + 7
                                             : seqNo + 1;
      seqNo %= 65536;
    }
    RowSummary summary;
    summary.Steps().Extend(store, store.SnapshotCount());
    const SequenceSteps& steps = summary.Steps();
    ReducedLine line;
    ReduceRows(store, withSummary ? &summary : nullptr, 2, first, last, 500, line);
    const QList<qsizetype> breaks = LineBreaks(line, steps);
    const QList<qsizetype>& groups = line.groupStarts;
    for (qsizetype i = 1; i < line.points.size(); ++i) {
      const auto a = static_cast<long long>(line.points[i - 1].x());
      const auto b = static_cast<long long>(line.points[i].x());
      if (groups.contains(i)) {
        QCOMPARE(breaks.contains(i), steps.BreakBetween(a, b));
      } else {  // inside a group, never wider than a column: drawn
        QVERIFY(!breaks.contains(i));
        QVERIFY(b - a <= (last - first + 1) / 500 + 1);
      }
    }
    QVERIFY(!breaks.isEmpty());

    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, store.SnapshotCount(), 2, "mA", '.', withSummary ? &summary : nullptr);
    chart.ShowRows(double(first), double(last));
    QList<long long> expected;
    for (long long r : {100001LL, 300001LL})
      if (r > first && r <= last) expected.append(r);
    QCOMPARE(chart.RebootMarks(), expected);
  }

  void columnCoverFillsWhatTheSegmentsReach_data() {
    QTest::addColumn<QList<QLineF>>("segments");
    QTest::addColumn<QList<QRect>>("cover");
    const QList<QLineF> none;
    QTest::newRow("upright in one column")
        << QList<QLineF>{{10.5, 80.7, 10.5, 20.2}} << QList<QRect>{{10, 20, 1, 61}};
    QTest::newRow("across columns, each its own part")
        << QList<QLineF>{{0.5, 0, 3.5, 30}}
        << QList<QRect>{{0, 0, 1, 6}, {1, 5, 1, 11}, {2, 15, 1, 11}, {3, 25, 1, 6}};
    QTest::newRow("overlapping in a column: their union")
        << QList<QLineF>{{5.2, 40, 5.4, 50}, {5.6, 10, 5.8, 20}} << QList<QRect>{{5, 10, 1, 41}};
    QTest::newRow("a far spike reaches just past the area")
        << QList<QLineF>{{7.5, 50, 7.6, 1e12}} << QList<QRect>{{7, 50, 1, 53}};
    QList<QLineF> band;  // sixteen columns, one of them reaching higher
    for (int x = 16; x < 32; ++x) band.append(QLineF(x + 0.5, 50.5, x + 0.5, x == 19 ? 5.5 : 10.5));
    QTest::newRow("a band of neighbours: one rectangle, and what stands out")
        << band << QList<QRect>{{16, 10, 16, 41}, {19, 5, 1, 5}};
    QTest::newRow("beside the area: nothing")
        << QList<QLineF>{{-50, 10, -40, 20}} << QList<QRect>{};
    QTest::newRow("no segments") << none << QList<QRect>{};
  }
  void columnCoverFillsWhatTheSegmentsReach() {
    QFETCH(QList<QLineF>, segments);
    QFETCH(QList<QRect>, cover);
    QCOMPARE(ColumnCover(segments, QRectF(0, 0, 100, 100)), cover);
  }

  void columnCoverIsTheHairlinesEnvelope() {
    // A zigzag of twice as many points as columns, with spikes: filled by
    // ColumnCover, each column holds the pixel of every point in it, and
    // the same pixels as a stroked hairline to within a column (the stroke
    // steps a steep segment a row at a time, rounding each row into one
    // column or the next): each column of either lies within the other's
    // same and neighbouring columns.
    constexpr int kWidth = 300, kHeight = 200;
    QList<QLineF> segments;
    QPointF previous(0.3, 100);
    for (int i = 1; i < 2 * kWidth; ++i) {
      const double y = (i % 97 == 0) ? 2.0 : 100 + 60 * std::sin(i * 0.37) * ((i % 2) ? 1 : -1);
      const QPointF p(0.3 + i * 0.499, y);
      segments.append(QLineF(previous, p));
      previous = p;
    }
    const QRectF area(0, 0, kWidth, kHeight);
    const auto columnsOf = [&](auto draw) {
      QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::white);
      QPainter painter(&image);
      draw(painter);
      painter.end();
      std::vector<std::pair<int, int>> spans(kWidth, {kHeight, -1});
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          if (image.pixel(x, y) == qRgb(255, 255, 255)) continue;
          spans[x].first = std::min(spans[x].first, y);
          spans[x].second = std::max(spans[x].second, y);
        }
      }
      return spans;
    };
    const auto stroked = columnsOf([&](QPainter& p) {
      p.setPen(QPen(Qt::black, 1.0));
      p.drawLines(segments);
    });
    const auto filled = columnsOf([&](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      p.drawRects(ColumnCover(segments, area));
    });
    const auto within = [&](const auto& inner, const auto& outer, int x) {
      const int top = std::min({outer[x - 1].first, outer[x].first, outer[x + 1].first});
      const int bottom = std::max({outer[x - 1].second, outer[x].second, outer[x + 1].second});
      return inner[x].second < 0 || (top <= inner[x].first && inner[x].second <= bottom);
    };
    for (int x = 1; x + 1 < kWidth; ++x) {
      QVERIFY2(within(stroked, filled, x) && within(filled, stroked, x),
               qPrintable(QString("column %1: stroked %2..%3, filled %4..%5")
                              .arg(x)
                              .arg(stroked[x].first)
                              .arg(stroked[x].second)
                              .arg(filled[x].first)
                              .arg(filled[x].second)));
    }
    for (const QLineF& segment : segments) {
      const int x = static_cast<int>(segment.p2().x());
      const int y = static_cast<int>(segment.p2().y());
      QVERIFY(filled[x].first <= y && y <= filled[x].second);
    }
  }

  void roundBeaconLabels_data() {
    QTest::addColumn<long long>("first");
    QTest::addColumn<long long>("last");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("a million") << 1LL << 1000000LL << 8
                               << QStringList{"200000", "400000", "600000", "800000", "1000000"};
    QTest::newRow("zoomed") << 37104LL << 51228LL << 6 << QStringList{"40000", "45000", "50000"};
    QTest::newRow("few rows") << 1LL << 11LL << 8 << QStringList{"2", "4", "6", "8", "10"};
    QTest::newRow("one row") << 5LL << 5LL << 4 << QStringList{"5"};
    QTest::newRow("one label wanted") << 7LL << 9LL << 1 << QStringList{"8"};
    QTest::newRow("more round labels than the span suggests")
        << 170000LL << 290000LL << 6
        << QStringList{"180000", "200000", "220000", "240000", "260000", "280000"};
  }
  void roundBeaconLabels() {
    QFETCH(long long, first);
    QFETCH(long long, last);
    QFETCH(int, wanted);
    QFETCH(QStringList, labels);
    SnapshotStore store;
    QStringList got;
    for (const RowAxisTick& tick : RowAxisTicks(RowAxisKind::Beacon, store, first, last, wanted)) {
      QCOMPARE(tick.label, QString::number(tick.row));
      got << tick.label;
    }
    QCOMPARE(got, labels);
  }

  void labelRows_data() {
    QTest::addColumn<long long>("first");
    QTest::addColumn<long long>("last");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<QList<long long>>("rows");
    QTest::newRow("fewer rows than labels") << 1LL << 4LL << 8 << QList<long long>{1, 2, 3, 4};
    QTest::newRow("spread") << 1LL << 101LL << 5 << QList<long long>{1, 26, 51, 76, 101};
    QTest::newRow("one row") << 7LL << 7LL << 5 << QList<long long>{7};
    QTest::newRow("empty") << 1LL << 0LL << 5 << QList<long long>{};
  }
  void labelRows() {
    QFETCH(long long, first);
    QFETCH(long long, last);
    QFETCH(int, wanted);
    QFETCH(QList<long long>, rows);
    QCOMPARE(LabelRows(first, last, wanted), rows);
  }

  // The row axis reads sequence numbers where they only rise over the rows
  // in view, and round beacon numbers wherever sequence numbers would go
  // back or repeat.
  void rowAxisNeverGoesBack_data() {
    QTest::addColumn<long long>("rows");
    QTest::addColumn<bool>("reboot");  // the counter starts over after row 1000
    QTest::addColumn<long long>("first");
    QTest::addColumn<long long>("last");
    QTest::addColumn<bool>("bySeqNo");
    QTest::newRow("short log") << 11LL << false << 1LL << 11LL << true;
    QTest::newRow("wrapping log") << 300000LL << false << 1LL << 300000LL << false;
    QTest::newRow("zoom inside one count") << 300000LL << false << 1000LL << 1100LL << true;
    QTest::newRow("zoom across the wrap") << 300000LL << false << 65000LL << 66000LL << false;
    QTest::newRow("reboot") << 3000LL << true << 1LL << 3000LL << false;
    QTest::newRow("zoom after the reboot") << 3000LL << true << 1200LL << 2900LL << true;
  }
  void rowAxisNeverGoesBack() {
    QFETCH(long long, rows);
    QFETCH(bool, reboot);
    QFETCH(long long, first);
    QFETCH(long long, last);
    QFETCH(bool, bySeqNo);
    SnapshotStore store;
    store.BeginLoad();
    for (long long k = 1; k <= rows; ++k) {
      const long long seqNo = reboot && k > 1000 ? k - 1001 : k - 1 + (reboot ? 40000 : 0);
      store.Append(Payload(static_cast<int>(seqNo % 65536), Wave(k)));
    }
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, rows, 2, "mA", '.');
    chart.ShowRows(double(first), double(last));
    const QStringList labels = chart.RowAxisLabels();
    QVERIFY(labels.size() >= 2 && labels.size() <= 14);
    QCOMPARE(chart.AxisKind(), bySeqNo ? RowAxisKind::SeqNo : RowAxisKind::Beacon);
    QCOMPARE(chart.RowAxisTitleShown(), bySeqNo ? QString("Sequence number") : QString("Beacon"));
    long long previous = -1;
    for (const QString& label : labels) {
      bool ok = false;
      const long long n = label.toLongLong(&ok);
      QVERIFY2(ok, qPrintable(label));
      QVERIFY2(n > previous, qPrintable(labels.join(' ')));  // never goes back
      previous = n;
      if (!bySeqNo) QVERIFY(n >= first && n <= last);
    }
    if (bySeqNo) {
      // The first and last rows in view, by their sequence numbers.
      QCOMPARE(labels.first(), QString::number(static_cast<long long>(store.SeqNo(first))));
      QCOMPARE(labels.last(), QString::number(static_cast<long long>(store.SeqNo(last))));
    }
  }

  void largeLoadIsReduced() {
    SnapshotStore store;
    Fill(store, 300000);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, store.SnapshotCount(), 2, "mA", '.');
    QCOMPARE(chart.RowCount(), 300000LL);
    QVERIFY(chart.Points().size() <= 2 * 625);
    QVERIFY(chart.Breaks().isEmpty());  // wraps only: one line
  }

  // The row axis's last label stands half outside the plot at its right
  // end: without an axis on the right, the chart leaves it room.
  void lastRowLabelHasRoom() {
    SnapshotStore store;
    Fill(store, 300000);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    const auto room = [&] {
      QTest::qWait(1);
      QFont font;
      for (QAbstractAxis* axis : chart.chart()->axes(Qt::Horizontal))
        if (qobject_cast<QCategoryAxis*>(axis) != nullptr) font = axis->labelsFont();
      const QFontMetrics fm(font);
      return chart.chart()->size().width() - chart.chart()->plotArea().right() -
             fm.horizontalAdvance("300000") / 2.0;
    };
    chart.Plot(store, store.SnapshotCount(), 2, "mA", '.');
    QVERIFY2(room() >= 0, qPrintable(QString::number(room())));
    const QList<ChartChannel> two = {{2, "Current", "mA"}, {3, "Voltage", "V"}};
    chart.Plot(store, store.SnapshotCount(), two, '.');
    chart.SetLayout(ChartLayout::Stacked);
    QVERIFY2(room() >= 0, qPrintable(QString::number(room())));
    // Beside an axis on the right, the plot keeps its usual margin.
    chart.SetLayout(ChartLayout::Overlay);
    QTest::qWait(1);
    QCOMPARE(chart.chart()->margins(), chart.BaseMargins());
  }

  void zoomShowsTheRowsInView() {
    SnapshotStore store;
    Fill(store, 100000);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, store.SnapshotCount(), 2, "mA", '.');

    chart.ShowRows(1000, 1100);
    QCOMPARE(chart.FirstRowShown(), 1000LL);
    QCOMPARE(chart.LastRowShown(), 1100LL);
    QCOMPARE(chart.Points().size(), 101);  // few enough rows: every one drawn
    QCOMPARE(chart.Points().at(0).y(), chart.RowValue(1000));
    QCOMPARE(chart.RowAxisLabels().first(), QString("999"));

    // A double click brings every row back.
    QTest::mouseDClick(chart.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    QCOMPARE(chart.FirstRowShown(), 1LL);
    QCOMPARE(chart.LastRowShown(), 100000LL);

    // A rubber band drawn with the mouse zooms in on the rows under it.
    QTest::mousePress(chart.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    QTest::mouseMove(chart.viewport(), QPoint(260, 210));
    QTest::mouseRelease(chart.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(260, 210));
    QTRY_VERIFY(chart.LastRowShown() - chart.FirstRowShown() < 50000);
    QVERIFY(chart.FirstRowShown() > 1);
  }

  // Charting another channel, or more beacons of the same load, keeps the
  // beacons in view, with the value axis fitted to the channel there; a new
  // load shows all of its beacons.
  void zoomStaysAcrossChannels() {
    SnapshotStore store;
    Fill(store, 100000);
    RowSummary summary;
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, 90000, 2, "mA", '.', &summary);
    chart.ShowRows(20000, 20060);
    chart.Plot(store, 90000, 0, "V", '.', &summary);  // another channel
    QCOMPARE(chart.FirstRowShown(), 20000LL);
    QCOMPARE(chart.LastRowShown(), 20060LL);
    QVERIFY(chart.Zoomed());
    double low = 1e300, high = -1e300;
    for (long long r = 20000; r <= 20060; ++r) {
      low = std::min(low, store.ChannelValue(r, 0));
      high = std::max(high, store.ChannelValue(r, 0));
    }
    const QValueAxis* axis = ValueAxisOf(chart);
    QVERIFY(axis->min() <= low && axis->max() >= high);
    QVERIFY(axis->max() - axis->min() < 2 * (high - low) + 1);  // fitted to the rows in view

    chart.Plot(store, 100000, 0, "V", '.', &summary);  // a live session's new beacons
    QCOMPARE(chart.FirstRowShown(), 20000LL);
    QCOMPARE(chart.LastRowShown(), 20060LL);

    chart.Clear();  // a new load
    summary.Clear();
    chart.Plot(store, 100000, 0, "V", '.', &summary);
    QVERIFY(!chart.Zoomed());
    QCOMPARE(chart.FirstRowShown(), 1LL);
    QCOMPARE(chart.LastRowShown(), 100000LL);

    chart.ShowRows(500, 600);
    chart.Plot(store, 400, 0, "V", '.', &summary);  // fewer rows: not the same load
    QVERIFY(!chart.Zoomed());
    QCOMPARE(chart.LastRowShown(), 400LL);
  }

  // A chart redraws only what changed: another load of as many beacons in
  // the same store is drawn from its own values, with or without a summary,
  // and a channel added beside others leaves theirs as a chart of them alone
  // draws them.
  void redrawsWhatChangedOnly() {
    for (const bool summarised : {false, true}) {
      SnapshotStore store;
      Fill(store, 5000);
      RowSummary summary;
      ChannelChart chart;
      QVERIFY(ShowAtWindowSize(chart));
      chart.Plot(store, 5000, 2, "mA", '.', summarised ? &summary : nullptr);
      store.BeginLoad();  // the next log: as many beacons, another value
      for (long long k = 1; k <= 5000; ++k) store.Append(Payload(static_cast<int>(k - 1), 7));
      chart.Clear();
      summary.Clear();
      chart.Plot(store, 5000, 2, "mA", '.', summarised ? &summary : nullptr);
      for (const QPointF& p : chart.Points()) QCOMPARE(p.y(), store.ChannelValue(1, 2));
    }
    SnapshotStore store;
    Fill(store, 20000);
    RowSummary summary;
    ChannelChart alone, beside;
    QVERIFY(ShowAtWindowSize(alone));
    QVERIFY(ShowAtWindowSize(beside));
    const QList<ChartChannel> three = {{2, "A", "mA"}, {0, "B", "V"}, {1, "C", "V"}};
    beside.Plot(store, 20000, three.first(2), '.', &summary);
    beside.Plot(store, 20000, three, '.', &summary);
    alone.Plot(store, 20000, three, '.', &summary);
    QCOMPARE(beside.Points(), alone.Points());
    QCOMPARE(beside.Breaks(), alone.Breaks());
  }

  // The hover text names the beacon, its sequence number and clock, and its
  // value as the readout shows it; near a reboot mark it tells the reboot.
  void hoverNamesTheBeacon() {
    SnapshotStore store;
    FillSeqNos(store, {4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4});
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, 11, 2, "mA", ',');
    const QString value = QString::number(store.Snapshot(3).Values[2], 'f', 2).replace('.', ',');
    QCOMPARE(chart.HoverText(PointOfRow(chart, 3, store.Snapshot(3).Values[2])),
             QString("Beacon #3, SeqNo 6, 09/27/12 17:05:03: %1 mA").arg(value));
    const QString nearReboot = chart.HoverText(PlotPointAt(chart, 6.5));
    QVERIFY2(nearReboot.endsWith("\nReboot: SeqNo 9 at beacon #6, then 0 at beacon #7"),
             qPrintable(nearReboot));
    QVERIFY(chart.HoverText(QPoint(1, 1)).isEmpty());  // outside the plot area

    // A clock that is no date is marked as the clock box marks it.
    SnapshotStore noDate;
    noDate.BeginLoad();
    BeaconPayload payload = Payload(7, 40);
    for (int i = 21; i <= 26; ++i) payload[std::size_t(i - kPayloadFirst)] = 255;
    noDate.Append(payload);
    chart.Plot(noDate, 1, 2, "mA", ',');
    const double current = noDate.Snapshot(1).Values[2];
    QCOMPARE(chart.HoverText(PointOfRow(chart, 1, current)),
             QString("Beacon #1, SeqNo 7, 255/255/255 255:255:255  clock invalid: %1 mA")
                 .arg(QString::number(current, 'f', 2).replace('.', ',')));
  }

  // A click picks a row once it cannot be the first of a double click; a
  // double click zooms out and picks none.
  void doubleClickPicksNoRow() {
    SnapshotStore store;
    Fill(store, 1000);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, 1000, 2, "mA", '.');
    QSignalSpy picked(&chart, &ChannelChart::RowClicked);

    chart.ShowRows(100, 200);
    QTest::mouseDClick(chart.viewport(), Qt::LeftButton, Qt::NoModifier, PlotPointAt(chart, 150));
    QCOMPARE(chart.FirstRowShown(), 1LL);
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QVERIFY(picked.isEmpty());

    QTest::mouseClick(chart.viewport(), Qt::LeftButton, Qt::NoModifier, PlotPointAt(chart, 600));
    QTRY_COMPARE(picked.size(), 1);
    QVERIFY(std::abs(picked.first().first().toLongLong() - 600) <= 10);
    QCOMPARE(chart.FirstRowShown(), 1LL);  // a click does not zoom
  }

  void emptyLoadLeavesNoPoint() {
    SnapshotStore store;
    ChannelChart chart;
    for (QAbstractAxis* axis : chart.chart()->axes()) QVERIFY(!axis->isVisible());  // at start-up
    chart.Plot(store, 0, 0, "V", '.');
    QCOMPARE(chart.RowCount(), 0LL);
    QCOMPARE(chart.Points().size(), 0);
    QVERIFY(chart.RowAxisLabels().isEmpty());
    for (QAbstractAxis* axis : chart.chart()->axes()) QVERIFY(!axis->isVisible());
    chart.SetMarkedRow(1);
    QCOMPARE(chart.MarkedRow(), 0LL);
  }

  // The mark spans the value axis at the marked row and goes with a load
  // that no longer has that row.
  void markFollowsTheRow() {
    SnapshotStore store;
    Fill(store, 50);
    ChannelChart chart;
    chart.Plot(store, 50, 2, "mA", '.');
    chart.SetMarkedRow(20);
    QCOMPARE(chart.MarkSeries()->count(), 2);
    const QValueAxis* valueAxis = ValueAxisOf(chart);
    QCOMPARE(chart.MarkSeries()->at(0), QPointF(20, valueAxis->min()));
    QCOMPARE(chart.MarkSeries()->at(1), QPointF(20, valueAxis->max()));
    chart.Plot(store, 10, 2, "mA", '.');
    QCOMPARE(chart.MarkedRow(), 0LL);
    QCOMPARE(chart.MarkSeries()->count(), 0);
  }

  // The mark is the timeline's thumb: the pointer shows it can be dragged,
  // dragging it picks each row it passes, and it does not zoom.
  void markCanBeDragged() {
    SnapshotStore store;
    Fill(store, 100);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, 100, 2, "mA", '.');
    chart.SetMarkedRow(20);
    QSignalSpy picked(&chart, &ChannelChart::RowClicked);
    QWidget* viewport = chart.viewport();
    const QPoint onMark = PlotPointAt(chart, 20) + QPoint(2, 0);
    QVERIFY(chart.NearMark(onMark));
    MoveMouse(viewport, PlotPointAt(chart, 40), Qt::NoButton);
    QVERIFY(viewport->cursor().shape() != Qt::SizeHorCursor);
    MoveMouse(viewport, onMark, Qt::NoButton);
    QCOMPARE(viewport->cursor().shape(), Qt::SizeHorCursor);

    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, onMark);
    for (double row : {30.0, 45.0, 60.0})
      MoveMouse(viewport, PlotPointAt(chart, row), Qt::LeftButton);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, PlotPointAt(chart, 60));
    QCOMPARE(picked.size(), 3);
    QCOMPARE(picked.last().first().toLongLong(), 60LL);
    QCOMPARE(chart.MarkedRow(), 60LL);
    QCOMPARE(chart.FirstRowShown(), 1LL);
    QCOMPARE(chart.LastRowShown(), 100LL);
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QCOMPARE(picked.size(), 3);  // the press on the mark was no click
  }

  // The picture is large enough to read whatever the chart's size on screen,
  // titled by channel and log, both axes titled; saving it is told.
  void savesPng_data() {
    QTest::addColumn<QSize>("onScreen");
    QTest::addColumn<QSize>("picture");
    QTest::newRow("small chart") << QSize(400, 300) << QSize(1600, 1000);
    QTest::newRow("larger than the picture") << QSize(1800, 1100) << QSize(1800, 1100);
  }
  void savesPng() {
    QFETCH(QSize, onScreen);
    QFETCH(QSize, picture);
    SnapshotStore store;
    Fill(store, 50);
    ChannelChart chart;
    chart.resize(onScreen);
    chart.Plot(store, 50, 2, "mA", '.');
    chart.SetMarkedRow(10);
    QTemporaryDir dir;
    const QString path = dir.filePath("chart.png");
    QString asked;
    chart.SetPictureTitle("+X Axis: Solar Panel Curr [mA]", "pass1.kss");
    chart.SetSuggestedPngPath(dir.filePath("pass1 - Solar Panel Curr (+X Axis).png"));
    QString suggested;
    chart.SetSaveFileAsker([&](QWidget*, const QString&, const QString& s, const QString& filter) {
      asked = filter;
      suggested = s;
      return path;
    });
    QSignalSpy saved(&chart, &ChannelChart::Saved);
    chart.SavePngCommand();
    QVERIFY(asked.contains("*.png"));
    QCOMPARE(suggested, dir.filePath("pass1 - Solar Panel Curr (+X Axis).png"));
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().first().toString(), QString("Chart saved to %1.").arg(path));
    const QImage image(path);
    QCOMPARE(image.size(), picture);
    // A band of dark letters over the chart: the title.
    int dark = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    QVERIFY(dark > 100);

    // What the picture is drawn from: the same rows, both axes titled, no mark.
    const auto copy = chart.PictureChart(QSize(1600, 950));
    QCOMPARE(copy->FirstRowShown(), 1LL);
    QCOMPARE(copy->LastRowShown(), 50LL);
    QCOMPARE(copy->RowAxisTitleShown(), QString("Sequence number"));
    QCOMPARE(ValueAxisOf(*copy)->titleText(), QString("mA"));
    QCOMPARE(copy->MarkedRow(), 0LL);
    QVERIFY(ValueAxisOf(*copy)->labelsFont().pixelSize() >= 15);  // labels to read

    QString error;
    QVERIFY(!chart.SavePng(dir.filePath("no/such/folder/chart.png"), &error));
    QVERIFY2(error.contains("no/such/folder/chart.png"), qPrintable(error));
  }

  // Round times for the span in view: the step and the labels' form follow
  // the span, and every label stands on a whole step of the clock.
  void timeTicks_data() {
    QTest::addColumn<double>("x0");
    QTest::addColumn<double>("x1");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<QStringList>("labels");
    // x = 0 is 09/27/12 17:05:03 on the clock.
    QTest::newRow("seconds") << 0.0 << 9.0 << 5
                             << QStringList{"09/27 17:05:04", "17:05:06", "17:05:08", "17:05:10",
                                            "17:05:12"};
    QTest::newRow("every second") << 0.5 << 3.5 << 5
                                  << QStringList{"09/27 17:05:04", "17:05:05", "17:05:06"};
    QTest::newRow("minutes") << 0.0 << 1800.0 << 4
                             << QStringList{"09/27 17:10", "09/27 17:20", "09/27 17:30"};
    QTest::newRow("hours over midnight")
        << 0.0 << 12.0 * 3600 << 4
        << QStringList{"09/27 18:00", "09/27 21:00", "09/28 00:00", "09/28 03:00"};
    QTest::newRow("days") << 0.0 << 3.0 * 86400 << 5
                          << QStringList{"09/28/12", "09/29/12", "09/30/12"};
    QTest::newRow("months") << 0.0 << 200.0 * 86400 << 4
                            << QStringList{"11/01/12", "01/01/13", "03/01/13"};
    QTest::newRow("years") << 0.0 << 2000.0 * 86400 << 3
                           << QStringList{"01/01/14", "01/01/16", "01/01/18"};
    QTest::newRow("reversed") << 10.0 << 0.0 << 3 << QStringList{};
  }
  void timeTicks() {
    QFETCH(double, x0);
    QFETCH(double, x1);
    QFETCH(int, wanted);
    QFETCH(QStringList, labels);
    const long long origin =
        QDateTime(QDate(2012, 9, 27), QTime(17, 5, 3), Qt::UTC).toSecsSinceEpoch();
    const QList<TimeTick> ticks = TimeAxisTicks(origin, x0, x1, wanted);
    QStringList shown;
    for (const TimeTick& t : ticks) {
      shown << t.label;
      QVERIFY(t.x >= x0 && t.x <= x1);
    }
    QCOMPARE(shown, labels);
  }

  // On a time axis each row stands at its time: a row without a time is
  // left out, the line breaks between two passes and at a reboot (marked),
  // clicks and zoom still pick rows, and without the times the rows stand at
  // their numbers again.
  void timeAxisStandsRowsAtTheirTimes() {
    SnapshotStore store;
    // Pass 1: rows 1..5, row 3 without a time; pass 2 (hours later): rows
    // 6..9, the counter starting over at row 8.
    FillSeqNos(store, {10, 11, 12, 13, 14, 200, 201, 0, 1});
    constexpr long long kNone = -1;
    const std::vector<long long> clocks = {1000, 1010, kNone, 1030, 1040, 9000, 9010, 9020, 9030};
    const RowTimes times = MakeRowTimes(clocks, kNone, {8}, {6}, RowSummary::kRun, "PDT");
    QCOMPARE(times.untimedCount, 1LL);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.SetRowTimes(std::make_shared<const RowTimes>(times));
    chart.Plot(store, store.SnapshotCount(), 2, "mA", '.');
    QVERIFY(chart.TimeAxisShown());
    QCOMPARE(chart.RowAxisTitleShown(), QString("Spacecraft time (PDT)"));
    QCOMPARE(chart.PointRows(), (QList<long long>{1, 2, 4, 5, 6, 7, 8, 9}));
    for (qsizetype i = 0; i < chart.Points().size(); ++i) {
      const long long row = chart.PointRows()[i];
      QCOMPARE(chart.Points().at(i).x(), double(clocks[std::size_t(row - 1)] - 1000));
      QCOMPARE(chart.Points().at(i).y(), chart.RowValue(row));
    }
    // Breaks before the points of row 6 (the next pass) and row 8 (the
    // reboot); none across the row without a time, where the counter runs on.
    QCOMPARE(chart.Breaks(), (QList<qsizetype>{4, 6}));
    QCOMPARE(chart.RebootMarks(), QList<long long>{8});
    QVERIFY(!chart.RowAxisLabels().isEmpty());

    // A click on a point picks its row; the mark of an untimed row is not drawn.
    QSignalSpy picked(&chart, &ChannelChart::RowClicked);
    QTest::mouseClick(chart.viewport(), Qt::LeftButton, Qt::NoModifier,
                      PointOfRow(chart, 9010 - 1000, chart.RowValue(7)));
    QTRY_COMPARE(picked.count(), 1);
    QCOMPARE(picked.first().first().toLongLong(), 7LL);
    chart.SetMarkedRow(3);
    QCOMPARE(chart.MarkSeries()->count(), 0);
    chart.SetMarkedRow(4);
    QCOMPARE(chart.MarkSeries()->at(0).x(), 30.0);

    // Zoom down to two single beacons.
    chart.ShowRows(6, 7);
    QCOMPARE(chart.FirstRowShown(), 6LL);
    QCOMPARE(chart.LastRowShown(), 7LL);
    QVERIFY(chart.Zoomed());

    chart.SetRowTimes(nullptr);
    chart.Plot(store, store.SnapshotCount(), 2, "mA", '.');
    QVERIFY(!chart.TimeAxisShown());
    QVERIFY(!chart.Zoomed());
    QCOMPARE(chart.Points().at(2).x(), 3.0);
  }

  // More beacons than pixel columns: each column shows the extremes of the
  // beacons of its time, so a single spike shows at every zoom, with the
  // summary or without, and rows without a time never add to a column.
  void timeAxisEnvelopeHidesNoSpike_data() {
    QTest::addColumn<bool>("summarised");
    QTest::newRow("summary") << true;
    QTest::newRow("records") << false;
  }
  void timeAxisEnvelopeHidesNoSpike() {
    QFETCH(bool, summarised);
    constexpr long long n = 200000, spike = 123457, untimed = 5000;
    SnapshotStore store;
    store.BeginLoad();
    for (long long k = 1; k <= n; ++k) {
      const int value = k == spike ? 255 : k == untimed ? 0 : 100 + int(k % 7);
      store.Append(Payload(int(k % 65536), value));
    }
    // Three beacons a minute, with a day's gap in the middle.
    std::vector<long long> clocks(n);
    for (long long k = 1; k <= n; ++k)
      clocks[std::size_t(k - 1)] = k * 20 + (k > n / 2 ? 86400 : 0);
    clocks[std::size_t(untimed - 1)] = -1;
    const auto times = std::make_shared<const RowTimes>(
        MakeRowTimes(clocks, -1, {}, {n / 2 + 1}, RowSummary::kRun, "PDT"));
    RowSummary summary;
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.SetRowTimes(times);
    chart.Plot(store, n, 2, "mA", '.', summarised ? &summary : nullptr);
    const auto spikeShown = [&] {
      double high = 0, low = 1e9;
      for (const QPointF& p : chart.Points()) {
        high = std::max(high, p.y());
        low = std::min(low, p.y());
      }
      return high == chart.RowValue(spike) && low > chart.RowValue(untimed);
    };
    QVERIFY(chart.Points().size() <= 2 * 625 + 4);
    QVERIFY(spikeShown());
    // No line across the day without beacons.
    QCOMPARE(chart.Breaks().size(), 1);
    const qsizetype at = chart.Breaks().first();
    QVERIFY(chart.PointRows()[at - 1] <= n / 2 && chart.PointRows()[at] > n / 2);
    for (const long long span : {1000000LL, 20000LL, 600LL}) {
      const double x = double(clocks[std::size_t(spike - 1)] - clocks[0]);
      chart.ShowSpan(x - double(span) / 2, x + double(span) / 2);
      QVERIFY2(spikeShown(), qPrintable(QString::number(span)));
    }
  }

  // One beacon beyond red among 10^6: its band shows red at every zoom
  // that holds it, however far the chart is reduced, on both axes.
  // Charting a channel, or zooming out, where the value labels come out
  // narrower than before widens the plot once the labels are set: the
  // points are gathered again for the new pixel columns, so that every
  // column still shows its beacons.
  void everyPixelColumnHasItsPointsWhenTheLabelsChangeTheWidth_data() {
    QTest::addColumn<bool>("timeAxis");
    QTest::newRow("beacon numbers") << false;
    QTest::newRow("time") << true;
  }
  void everyPixelColumnHasItsPointsWhenTheLabelsChangeTheWidth() {
    QFETCH(bool, timeAxis);
    constexpr long long n = 300000;
    SnapshotStore store;
    store.BeginLoad();
    for (long long k = 1; k <= n; ++k) {
      BeaconPayload payload = Payload(int(k % 65536), Wave(k));
      payload[27 - kPayloadFirst] = static_cast<std::uint8_t>(k % 2);  // channel 0: two values
      store.Append(payload);
    }
    RowSummary summary;
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    if (timeAxis) {
      std::vector<long long> clocks(n);
      for (long long k = 1; k <= n; ++k) clocks[std::size_t(k - 1)] = k * 20;
      chart.SetRowTimes(std::make_shared<const RowTimes>(
          MakeRowTimes(clocks, -1, {}, {}, RowSummary::kRun, "PDT")));
    }
    const auto check = [&](const char* step) {
      QTest::qWait(50);
      QSet<int> columns;
      for (const QPointF& p : chart.Points()) {
        columns.insert(
            static_cast<int>(std::floor(chart.chart()->mapToPosition(p, chart.Series()).x())));
      }
      const double width = chart.chart()->plotArea().width();
      QVERIFY2(columns.size() >= static_cast<int>(width) - 1,
               qPrintable(QStringLiteral("%1: %2 of %3 pixel columns")
                              .arg(step)
                              .arg(columns.size())
                              .arg(width)));
    };
    const double unit = timeAxis ? 20 : 1;
    for (const int channel : {2, 0, 2}) {
      chart.Plot(store, n, channel, "", '.', &summary);
      check("charted");
      // In to a few rows of the wave's middle (labels of more digits), then out.
      chart.ShowSpan(1000 * unit, 1003 * unit);
      QTest::qWait(50);
      chart.ResetZoom();
      check("zoomed out");
    }
  }

  void limitBandShowsASingleBeaconAtEveryZoom_data() {
    QTest::addColumn<bool>("timeAxis");
    QTest::newRow("beacon numbers") << false;
    QTest::newRow("time") << true;
  }
  void limitBandShowsASingleBeaconAtEveryZoom() {
    QFETCH(bool, timeAxis);
    constexpr long long n = 1000000, spike = 654321;
    SnapshotStore store;
    store.BeginLoad();
    for (long long k = 1; k <= n; ++k)
      store.Append(Payload(int(k % 65536), k == spike ? 255 : 100 + int(k % 7)));
    double usual = 0;  // the highest of the other beacons' values
    for (long long k = 1; k <= 7; ++k) usual = std::max(usual, store.ChannelValue(k, 2));
    const double high = (usual + store.ChannelValue(spike, 2)) / 2;
    Limits limits;
    std::string error;
    QVERIFY(
        ParseLimits("2 - " + std::to_string(high) + " - " + std::to_string(high), limits, error));
    const std::vector<Excursion> found = CheckBeacons(limits, n, [&](long long k) {
      std::array<double, kValueCount> v{};
      v[2] = store.ChannelValue(k, 2);
      return v;
    });
    QCOMPARE(found.size(), std::size_t(2));  // yellow and red, beacon 654321 alone
    ChannelChart::LimitMarks marks;
    marks.bounds = {{high, 1}, {high, 2}};
    for (const Excursion& e : found) marks.runs.push_back({e.first, e.last, int(e.level)});
    RowSummary summary;
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    std::vector<long long> clocks(n);
    for (long long k = 1; k <= n; ++k) clocks[std::size_t(k - 1)] = k * 20;
    if (timeAxis) {
      chart.SetRowTimes(std::make_shared<const RowTimes>(
          MakeRowTimes(clocks, -1, {}, {}, RowSummary::kRun, "PDT")));
    }
    chart.Plot(store, n, 2, "mA", '.', &summary);
    chart.SetLimitMarks(marks);
    const double at = timeAxis ? double(clocks[spike - 1] - clocks[0]) : double(spike);
    const double unit = timeAxis ? 20 : 1;
    for (const double span : {0.0, 1e6, 1e4, 100.0, 4.0}) {
      if (span > 0) chart.ShowSpan(at - span / 2 * unit, at + span / 2 * unit);
      QTest::qWait(1);
      const std::vector<ChannelChart::Band> bands = chart.LimitBands();
      QVERIFY2(!bands.empty() && bands.back().level == 2, qPrintable(QString::number(span)));
      const ChannelChart::Band red = bands.back();
      QVERIFY(red.right - red.left >= 6);  // a band, never taken for the beacon's mark
      // Drawn: a reddish pixel in the band's columns, high in the plot.
      const QImage image = chart.grab().toImage();
      const QRectF area = chart.chart()->plotArea();
      const QPoint top = chart.mapFromScene(chart.chart()->mapToScene(area.topLeft()));
      bool reddish = false;
      for (int x = int(std::floor(red.left)); x <= int(std::ceil(red.right)); ++x) {
        for (int dy = 4; dy < 12; ++dy) {
          const QColor c = image.pixelColor(x, top.y() + dy);
          reddish = reddish || (c.red() - c.green() > 50 && c.red() - c.blue() > 50);
        }
      }
      QVERIFY2(reddish, qPrintable(QString("span %1").arg(span)));
    }
    // A zoom that leaves the beacon out has no band.
    chart.ShowSpan(at + 10 * unit, at + 200 * unit);
    QVERIFY(chart.LimitBands().empty());
  }

  // Tens of thousands of runs beyond are drawn as the few bands their pixels
  // make: each run's pixel lies in a band of its level, and a level's bands
  // neither overlap nor touch.
  void limitBandsOfManyRunsMerge() {
    constexpr long long n = 100000;
    SnapshotStore store;
    store.BeginLoad();
    for (long long k = 1; k <= n; ++k) store.Append(Payload(int(k % 65536), 100));
    ChannelChart::LimitMarks marks;
    for (long long k = 1; k <= n; k += 2) marks.runs.push_back({k, k, k % 1000 == 1 ? 2 : 1});
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, n, 2, "mA", '.');
    chart.SetLimitMarks(marks);
    for (const double span : {double(n), 3000.0, 40.0}) {
      chart.ShowRows(n / 2 - span / 2, n / 2 + span / 2);
      const std::vector<ChannelChart::Band> bands = chart.LimitBands();
      QVERIFY(!bands.empty() && bands.size() < std::size_t(chart.width()));
      for (std::size_t i = 1; i < bands.size(); ++i) {
        if (bands[i].level == bands[i - 1].level)
          QVERIFY(bands[i].left > bands[i - 1].right + 1);
        else
          QVERIFY(bands[i - 1].level == 1 && bands[i].level == 2);  // red over yellow
      }
      for (const ChannelChart::LimitMarks::Run& run : marks.runs) {
        if (run.first < chart.FirstRowShown() || run.first > chart.LastRowShown()) continue;
        const double x = chart.ViewportPointOf(0, double(run.first), 100).x();
        const bool inBand = std::any_of(bands.begin(), bands.end(), [&](const auto& b) {
          return b.level == run.level && b.left <= x + 0.5 && x - 0.5 <= b.right;
        });
        if (!inBand) QFAIL(qPrintable(QString("row %1 at span %2").arg(run.first).arg(span)));
      }
    }
  }

  // In the window: another channel keeps the chart's zoom, and a saved
  // picture names the channel's group and is told in the status bar.
  void windowKeepsZoomAndTellsThePicture() {
    QTemporaryDir dir;
    const QString log = dir.filePath("pass.kss");
    QVERIFY(uitest::WriteFile(log, uitest::FixtureLog(40)));
    MainWindow window;
    window.SetMessagePresenter([](QWidget*, const QString& text) { QFAIL(qPrintable(text)); });
    window.Ui().WriteTLMFile->setChecked(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.OpenPath(log);
    ChannelChart* chart = window.Ui().MSChart1;
    chart->ShowRows(10, 20);
    QTest::mouseClick(window.Ui().Option2[9], Qt::LeftButton);  // Solar Panel Curr, -X Axis
    QCOMPARE(window.SelectedChannel(), 9);
    QCOMPARE(chart->FirstRowShown(), 10LL);
    QCOMPARE(chart->LastRowShown(), 20LL);
    QCOMPARE(chart->PictureTitle(), QString("-X Axis: Solar Panel Curr [mA]"));

    window.SetSaveFileAsker([&](QWidget*, const QString&, const QString&, const QString&) {
      return dir.filePath("c.png");
    });
    chart->SavePngCommand();
    QCOMPARE(window.statusBar()->currentMessage(),
             QString("Chart saved to %1.").arg(dir.filePath("c.png")));
    const auto copy = chart->PictureChart(QSize(1600, 950));
    QCOMPARE(copy->FirstRowShown(), 10LL);

    // A picture that cannot be saved is told in the status bar and in a box.
    QString told;
    window.SetMessagePresenter([&](QWidget*, const QString& text) { told = text; });
    window.SetSaveFileAsker([&](QWidget*, const QString&, const QString&, const QString&) {
      return dir.filePath("no such folder/c.png");
    });
    chart->SavePngCommand();
    QVERIFY2(told.contains("no such folder"), qPrintable(told));
    QCOMPARE(window.statusBar()->currentMessage(), told);
  }
};

QTEST_MAIN(ChartTest)
#include "chart_test.moc"
