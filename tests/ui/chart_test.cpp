// The Graph: reduction of many rows to what the pixels show, the SeqNo
// labels, zoom, hover text and the PNG export.
#include <QLineSeries>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>
#include <cmath>
#include <vector>

#include "channel_chart.h"
#include "store.h"

using namespace ze4;
using namespace ze4::ui;

namespace {

// A store of n snapshots whose channel 2 (a panel current, position 29)
// holds a wave and SeqNo (positions 19, 20) counts from 0 with the 16-bit
// wrap of a real pass.
void Fill(SnapshotStore& store, long long n) {
  store.BeginLoad();
  for (long long k = 1; k <= n; ++k) {
    BeaconPayload payload{};
    const auto seqNo = static_cast<std::uint16_t>((k - 1) % 65536);
    payload[19 - kPayloadFirst] = static_cast<std::uint8_t>(seqNo & 0xFF);
    payload[20 - kPayloadFirst] = static_cast<std::uint8_t>(seqNo >> 8);
    payload[29 - kPayloadFirst] = static_cast<std::uint8_t>(
        std::lround(127.5 + 127.5 * std::sin(static_cast<double>(k) / 50.0)));
    store.Append(payload);
  }
}

}  // namespace

// Shows the chart at the size it has in the main window and waits until it is on screen.
bool ShowAtWindowSize(ze4::ui::ChannelChart& chart) {
  chart.resize(625, 449);
  chart.show();
  return QTest::qWaitForWindowExposed(&chart);
}

class ChartTest : public QObject {
  Q_OBJECT

 private slots:
  void decimationKeepsEveryColumnsExtremes() {
    const long long n = 1000003;
    auto value = [](long long r) {
      return (r == 777777) ? 1e6 : (r == 5) ? -1e6 : static_cast<double>(r % 97);
    };
    QList<QPointF> points;
    DecimateRows(1, n, 400, value, points);
    QVERIFY(points.size() <= 800);
    QVERIFY(points.size() >= 400);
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
    QList<QPointF> points;
    DecimateRows(
        3, 12, 400, [](long long r) { return r * 2.0; }, points);
    QCOMPARE(points.size(), 10);
    QCOMPARE(points.first(), QPointF(3, 6));
    QCOMPARE(points.last(), QPointF(12, 24));
  }

  // The summary's extremes of every run are those of the rows themselves,
  // first occurrences included, also for a last run still filling and for
  // a summary extended as a load grows.
  void summaryHoldsEachRunsExtremes() {
    SnapshotStore store;
    store.BeginLoad();
    const long long n = 3 * RowSummary::kRun + 5;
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
    };
    RowSummary summary;
    for (int ch : {0, 2, 47, 61, 92}) {
      QVERIFY(summary.Extend(store, RowSummary::kRun + 7, ch));  // a load under way
      check(summary, RowSummary::kRun + 7, ch);
      QVERIFY(summary.Extend(store, n, ch));
      check(summary, n, ch);
    }
    QCOMPARE(summary.Rows(1), 0LL);  // a channel never charted costs nothing
    summary.Clear();
    QCOMPARE(summary.Rows(2), 0LL);
    QVERIFY(!summary.Extend(store, n, 93));  // not a numeric channel
  }

  // Read through the summary, the line is still exact to the pixel: every
  // row's value lies within the extremes of a point at most one column away,
  // and the points are rows of the log with their own values.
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
      BeaconPayload payload{};
      payload[29 - kPayloadFirst] =
          (k % 9973 == 0)   ? 255
          : (k % 7919 == 0) ? 0
                            : static_cast<std::uint8_t>(
                                  std::lround(128 + 40 * std::sin(static_cast<double>(k) / 50.0)));
      store.Append(payload);
    }
    auto value = [&store](long long r) { return store.ChannelValue(r, 2); };
    QList<QPointF> points;
    ReduceRows(store, &summary, 2, first, last, columns, points);
    QVERIFY(points.size() <= 4 * columns + 4);  // groups of whole runs: up to two per column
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

  void largeLoadIsReducedAndLabelledBySeqNo() {
    SnapshotStore store;
    Fill(store, 300000);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, store.SnapshotCount(), 2, "mA", '.');
    QCOMPARE(chart.RowCount(), 300000LL);
    QVERIFY(chart.Series()->count() <= 2 * 625);
    const QStringList labels = chart.RowAxisLabels();
    QVERIFY(labels.size() >= 2 && labels.size() <= 14);
    QCOMPARE(labels.first(), QString("0"));
    QCOMPARE(labels.last(), chart.RowLabel(300000));
    QCOMPARE(chart.RowLabel(65537), QString("0"));  // SeqNo wrapped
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
    QCOMPARE(chart.Series()->count(), 101);  // few enough rows: every one drawn
    QCOMPARE(chart.Series()->at(0).y(), chart.RowValue(1000));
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

  void hoverNamesTheNearestRow() {
    SnapshotStore store;
    Fill(store, 11);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, 11, 2, "mA", ',');
    const QPointF onRow6 =
        chart.chart()->mapToPosition(QPointF(6, store.Snapshot(6).Values[2]), chart.Series());
    const QPoint viewportPos = chart.mapFromScene(chart.chart()->mapToScene(onRow6));
    const QString expected =
        QString("SeqNo 5: %1 mA")
            .arg(QString::number(store.Snapshot(6).Values[2], 'f', 2).replace('.', ','));
    QCOMPARE(chart.HoverText(viewportPos), expected);
    QVERIFY(chart.HoverText(QPoint(1, 1)).isEmpty());  // outside the plot area
  }

  void emptyLoadLeavesNoPoint() {
    SnapshotStore store;
    ChannelChart chart;
    for (QAbstractAxis* axis : chart.chart()->axes()) QVERIFY(!axis->isVisible());  // at start-up
    chart.Plot(store, 0, 0, "V", '.');
    QCOMPARE(chart.RowCount(), 0LL);
    QCOMPARE(chart.Series()->count(), 0);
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
    const auto* valueAxis = static_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).first());
    QCOMPARE(chart.MarkSeries()->at(0), QPointF(20, valueAxis->min()));
    QCOMPARE(chart.MarkSeries()->at(1), QPointF(20, valueAxis->max()));
    chart.Plot(store, 10, 2, "mA", '.');
    QCOMPARE(chart.MarkedRow(), 0LL);
    QCOMPARE(chart.MarkSeries()->count(), 0);
  }

  void savesPng() {
    SnapshotStore store;
    Fill(store, 50);
    ChannelChart chart;
    chart.resize(400, 300);
    chart.Plot(store, 50, 2, "mA", '.');
    QTemporaryDir dir;
    const QString path = dir.filePath("chart.png");
    QString asked;
    chart.SetPictureTitle("Solar Panel Curr (-X Axis)   [mA]   pass1.kss");
    chart.SetSuggestedPngPath(dir.filePath("pass1 - Solar Panel Curr (-X Axis).png"));
    QString suggested;
    chart.SetSaveFileAsker([&](QWidget*, const QString&, const QString& s, const QString& filter) {
      asked = filter;
      suggested = s;
      return path;
    });
    chart.SavePngCommand();
    QVERIFY(asked.contains("*.png"));
    QCOMPARE(suggested, dir.filePath("pass1 - Solar Panel Curr (-X Axis).png"));
    const QImage image(path);
    // The chart under a band that names channel, unit and log.
    QCOMPARE(image.width(), 400);
    QVERIFY(image.height() > 300);
    const int band = image.height() - 300;
    int dark = 0;
    for (int y = 0; y < band; ++y)
      for (int x = 0; x < 400; ++x) dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    QVERIFY(dark > 100);  // the title's letters
    QString error;
    QVERIFY(!chart.SavePng(dir.filePath("no/such/folder/chart.png"), &error));
    QVERIFY2(error.contains("no/such/folder/chart.png"), qPrintable(error));
  }
};

QTEST_MAIN(ChartTest)
#include "chart_test.moc"
