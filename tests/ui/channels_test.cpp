// Channels side by side: Ctrl+click adds a channel to the chart (each its
// colour, value axis and legend entry, four at most), stacked plots share the
// row axis and the mark, an X-Y plot picks a beacon by its point, and every
// channel's envelope keeps its spikes.
#include <QAction>
#include <QApplication>
#include <QCategoryAxis>
#include <QGroupBox>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>
#include <cmath>
#include <memory>

#include "channel_chart.h"
#include "fixture.h"
#include "layout.h"
#include "main_window.h"
#include "store.h"

using namespace ze4;
using namespace ze4::ui;

namespace {

// A payload whose SeqNo (positions 19, 20) is seqNo, whose clock reads
// 09/27/12 17:05:03, with channel 0 (position 27) and channel 2 (position 29)
// holding these bytes.
BeaconPayload Payload(int seqNo, int channel0, int channel2) {
  BeaconPayload payload{};
  payload[19 - kPayloadFirst] = static_cast<std::uint8_t>(seqNo & 0xFF);
  payload[20 - kPayloadFirst] = static_cast<std::uint8_t>(seqNo >> 8);
  const int clock[] = {9, 27, 12, 17, 5, 3};
  for (int i = 0; i < 6; ++i) payload[21 + i - kPayloadFirst] = static_cast<std::uint8_t>(clock[i]);
  payload[27 - kPayloadFirst] = static_cast<std::uint8_t>(channel0);
  payload[29 - kPayloadFirst] = static_cast<std::uint8_t>(channel2);
  return payload;
}

// n snapshots counting on from SeqNo 0: channel 2 a wave, channel 0 a
// low ripple with one spike at row `spike` (none when 0).
void Fill(SnapshotStore& store, long long n, long long spike = 0) {
  store.BeginLoad();
  for (long long k = 1; k <= n; ++k) {
    const int wave = static_cast<int>(std::lround(127.5 + 127.5 * std::sin(k / 50.0)));
    store.Append(
        Payload(static_cast<int>((k - 1) % 65536), k == spike ? 250 : 20 + int(k % 5), wave));
  }
}

bool ShowAtWindowSize(ChannelChart& chart) {
  chart.resize(625, 449);
  chart.show();
  return QTest::qWaitForWindowExposed(&chart);
}

const QList<ChartChannel> kTwo{{2, "Panel Current", "mA"}, {0, "Panel Volts", "V"}};

}  // namespace

class ChannelsTest : public QObject {
  Q_OBJECT

 private slots:
  // Ctrl+click adds a channel with its own colour, value axis and legend
  // entry, up to four; a fifth is refused in the status bar; Ctrl+click on
  // one charted takes it off, never the last; a plain click charts one alone.
  void ctrlClickAddsAndRemovesChannels() {
    QTemporaryDir dir;
    const QString log = dir.filePath("pass.kss");
    QVERIFY(uitest::WriteFile(log, uitest::FixtureLog(40)));
    MainWindow window;
    window.SetMessagePresenter([](QWidget*, const QString& text) { QFAIL(qPrintable(text)); });
    window.Ui().WriteTLMFile->setChecked(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.OpenPath(log);
    const Controls& c = window.Ui();
    ChannelChart* chart = c.MSChart1;
    const auto ctrlClick = [&](int ch) {
      QTest::mouseClick(c.Option2[static_cast<std::size_t>(ch)], Qt::LeftButton,
                        Qt::ControlModifier);
    };
    QVERIFY(!c.MenuViewXY->isEnabled());  // one channel: nothing to plot it against

    for (int ch : {9, 3, 60}) ctrlClick(ch);
    QCOMPARE(window.ChartedChannels(), (QList<int>{0, 9, 3, 60}));
    QCOMPARE(window.SelectedChannel(), 0);
    QVERIFY(c.Option2[0]->isChecked());  // the mark stays on the channel picked
    QCOMPARE(chart->ChannelCount(), 4);
    QSet<QRgb> colours;
    QSet<const QValueAxis*> axes;
    for (int i = 0; i < 4; ++i) {
      const ChartSeries& s = chart->SeriesAt(i);
      colours << s.colour.rgb();
      axes << s.axis;
      QVERIFY(s.axis->isVisible());
      QVERIFY(!s.points.isEmpty());
    }
    QCOMPARE(colours.size(), 4);
    QCOMPARE(axes.size(), 4);
    QCOMPARE(chart->SeriesAt(1).axis->alignment(), Qt::AlignRight);
    const QStringList legend = chart->LegendEntries();
    QCOMPARE(legend.size(), 4);
    // Named with their panels: every side panel has a Solar Panel Curr.
    QCOMPARE(legend[0], QString("-Y Axis Solar Panel Volts [V]"));
    QCOMPARE(legend[1], QString("-X Axis Solar Panel Curr [mA]"));
    QVERIFY(chart->chart()->title().contains("-X Axis Solar Panel Curr [mA]"));
    QVERIFY(c.Frame[kGraphFrame]->title().contains("-X Axis Solar Panel Curr   [mA]"));
    QVERIFY(c.MenuViewXY->isEnabled());

    ctrlClick(61);  // a fifth
    QCOMPARE(window.ChartedChannels(), (QList<int>{0, 9, 3, 60}));
    QVERIFY2(window.statusBar()->currentMessage().startsWith("At most 4 channels"),
             qPrintable(window.statusBar()->currentMessage()));

    ctrlClick(9);  // off again; the others keep their places' colours
    QCOMPARE(window.ChartedChannels(), (QList<int>{0, 3, 60}));
    QCOMPARE(chart->ChannelCount(), 3);
    QCOMPARE(chart->SeriesAt(1).what.channel, 3);
    QVERIFY(!c.Frame[kGraphFrame]->title().contains("Solar Panel Curr"));

    ctrlClick(0);  // the channel picked can go too: the next one takes its place
    ctrlClick(60);
    QCOMPARE(window.ChartedChannels(), QList<int>{3});
    QVERIFY(c.Option2[3]->isChecked());
    QVERIFY(!c.MenuViewXY->isEnabled());
    ctrlClick(3);  // never the last
    QCOMPARE(window.ChartedChannels(), QList<int>{3});

    ctrlClick(9);
    QTest::mouseClick(c.Option2[3], Qt::LeftButton);    // a plain click: that channel alone,
    QCOMPARE(window.ChartedChannels(), QList<int>{3});  // also the one picked already
    ctrlClick(9);
    QTest::mouseClick(c.Option2[5], Qt::LeftButton);
    QCOMPARE(window.ChartedChannels(), QList<int>{5});
    QCOMPARE(chart->ChannelCount(), 1);
    QVERIFY(chart->LegendEntries().isEmpty());
    QVERIFY(chart->chart()->title().isEmpty());
  }

  // The View menu is there for a log: the archive's entries are off, and
  // Stacked and X-Y exclude each other.
  void viewMenuForALog() {
    MainWindow window;
    const Controls& c = window.Ui();
    QVERIFY(window.menuBar()->actions().contains(c.MnuView->menuAction()));
    const auto* passes = window.findChild<QAction*>("MenuViewPasses");
    QVERIFY(passes != nullptr && !passes->isEnabled());
    QVERIFY(!window.findChild<QAction*>("MenuViewXAxisTime")->isEnabled());
    window.ChartChannels({0, 2});
    c.MenuViewStacked->trigger();
    QCOMPARE(c.MSChart1->Layout(), ChartLayout::Stacked);
    c.MenuViewXY->trigger();
    QVERIFY(!c.MenuViewStacked->isChecked());
    QCOMPARE(c.MSChart1->Layout(), ChartLayout::XY);
    c.MenuViewXY->trigger();  // off again: one plot
    QCOMPARE(c.MSChart1->Layout(), ChartLayout::Overlay);
    c.MenuViewXY->trigger();
    window.ChartChannels({2});  // too few for X-Y
    QVERIFY(!c.MenuViewXY->isChecked());
    QCOMPARE(c.MSChart1->Layout(), ChartLayout::Overlay);
  }

  // A spike of the second channel shows in its envelope however many beacons
  // share a pixel column, on one plot or stacked, with the summary or without.
  void secondChannelsSpikeShows_data() {
    QTest::addColumn<bool>("summarised");
    QTest::addColumn<bool>("stacked");
    QTest::newRow("summary, one plot") << true << false;
    QTest::newRow("summary, stacked") << true << true;
    QTest::newRow("records, one plot") << false << false;
    QTest::newRow("records, stacked") << false << true;
  }
  void secondChannelsSpikeShows() {
    QFETCH(bool, summarised);
    QFETCH(bool, stacked);
    constexpr long long n = 300000, spike = 187651;
    SnapshotStore store;
    Fill(store, n, spike);
    RowSummary summary;
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.SetLayout(stacked ? ChartLayout::Stacked : ChartLayout::Overlay);
    chart.Plot(store, n, kTwo, '.', summarised ? &summary : nullptr);
    const auto spikeShown = [&] {
      const ChartSeries& s = chart.SeriesAt(1);
      double high = -1e300;
      for (const QPointF& p : s.points) high = std::max(high, p.y());
      return high == store.ChannelValue(spike, 0) && s.axis->max() >= high &&
             s.points.size() <= 4 * 625;
    };
    QVERIFY(spikeShown());
    for (const double span : {100000.0, 3000.0}) {
      chart.ShowRows(spike - span / 3, spike + span * 2 / 3);
      QVERIFY2(spikeShown(), qPrintable(QString::number(span)));
    }
  }

  // Stacked plots lie one under another and share the row axis: a zoom with
  // the mouse reads the same rows for each, and the mark crosses all of them
  // and can be grabbed in any.
  void stackedPlotsShareTheRows() {
    SnapshotStore store;
    Fill(store, 100000);
    RowSummary summary;
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, 100000, kTwo, '.', &summary);
    chart.SetLayout(ChartLayout::Stacked);
    QTRY_VERIFY(chart.BandOf(0).bottom() < chart.BandOf(1).top());
    QVERIFY(!chart.SeriesAt(1).axis->isVisible());  // labels at each plot's height instead

    QWidget* viewport = chart.viewport();
    const QRectF lower = chart.BandOf(1);
    const QPoint from =
        chart.mapFromScene(chart.chart()->mapToScene(lower.center())) - QPoint(80, 0);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(viewport, from + QPoint(60, 5));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from + QPoint(60, 5));
    QTRY_VERIFY(chart.LastRowShown() - chart.FirstRowShown() < 50000);
    const long long a = chart.FirstRowShown(), b = chart.LastRowShown();
    QVERIFY(a > 1);
    for (int i = 0; i < 2; ++i) {
      const ChartSeries& s = chart.SeriesAt(i);
      QVERIFY(!s.pointRows.isEmpty());
      QVERIFY(s.pointRows.first() >= a - 1 && s.pointRows.last() <= b + 1);
    }

    const long long marked = (a + b) / 2;
    chart.SetMarkedRow(marked);
    const QRectF area = chart.chart()->plotArea();
    const QPointF top = chart.chart()->mapToPosition(chart.MarkSeries()->at(0), chart.Series());
    const QPointF bottom = chart.chart()->mapToPosition(chart.MarkSeries()->at(1), chart.Series());
    QVERIFY(std::abs(std::min(top.y(), bottom.y()) - area.top()) < 1);
    QVERIFY(std::abs(std::max(top.y(), bottom.y()) - area.bottom()) < 1);
    for (int i = 0; i < 2; ++i) {
      const QPoint onMark =
          chart.ViewportPointOf(i, double(marked), store.ChannelValue(marked, kTwo[i].channel));
      QVERIFY(chart.NearMark(onMark + QPoint(2, 0)));
    }
    const QString hover =
        chart.HoverText(chart.ViewportPointOf(1, double(marked), store.ChannelValue(marked, 0)));
    QVERIFY2(hover.contains("\nPanel Current: ") && hover.contains("\nPanel Volts: "),
             qPrintable(hover));
  }

  // Stacked plots keep value labels, however many: few enough that the axis
  // gives each the height of a line and the margins it draws round a label
  // (it cuts a taller one to "...").
  void stackedLabelsStayReadable() {
    SnapshotStore store;
    Fill(store, 1000);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.resize(600, 300);  // as low as the window's Graph frame at 1366x768
    const QList<ChartChannel> four{
        {2, "Panel Current", "mA"}, {0, "Panel Volts", "V"}, {1, "B", "V"}, {3, "C", "mA"}};
    for (const qsizetype n : {2, 4}) {
      chart.Plot(store, 1000, four.first(n), '.');
      chart.SetLayout(ChartLayout::Stacked);
      QCategoryAxis* axis = chart.StackAxis();
      QTRY_VERIFY(axis->isVisible());
      const QStringList labels = axis->categoriesLabels();
      QVERIFY(labels.size() >= 2 * n);  // at least two a plot
      const double share = chart.chart()->plotArea().height() / double(labels.size() + 1);
      QVERIFY2(share >= QFontMetricsF(axis->labelsFont()).height() + 12,
               qPrintable(QString("%1 plots, %2 labels").arg(n).arg(labels.size())));
    }
  }

  // X-Y keeps one point a pixel of a million beacons, none lost; a click on
  // a point picks its beacon, in the chart and in the window.
  void scatterKeepsEveryPixelOnce() {
    constexpr long long n = 1000000;
    constexpr int columns = 300, lines = 200;
    const auto x = [](long long r) { return double(r % 1009); };
    const auto y = [](long long r) { return double((r * 7) % 499) + (r == 654321 ? 5000 : 0); };
    ScatterPoints out;
    ReduceScatter(1, n, x, y, 0, 1009, 0, 5500, columns, lines, out);
    QCOMPARE(out.points.size(), out.rows.size());
    const auto cell = [&](double px, double py) {
      return int(px * columns / 1009) + columns * std::min(lines - 1, int(py * lines / 5500));
    };
    QSet<int> drawn, wanted;
    for (qsizetype i = 0; i < out.points.size(); ++i) {
      const int at = cell(out.points[i].x(), out.points[i].y());
      QVERIFY(!drawn.contains(at));
      drawn << at;
      QCOMPARE(out.points[i], QPointF(x(out.rows[i]), y(out.rows[i])));
    }
    QHash<int, long long> firstRow;  // of each cell, in one pass over the rows
    for (long long r = n; r >= 1; --r) firstRow[cell(x(r), y(r))] = r;
    for (long long r = 1; r <= n; ++r) wanted << cell(x(r), y(r));
    QCOMPARE(drawn, wanted);
    // Each point is its cell's first row, in the order of the rows, however
    // the rows were shared out to be read.
    for (qsizetype i = 0; i < out.points.size(); ++i) {
      QCOMPARE(out.rows[i], firstRow[cell(out.points[i].x(), out.points[i].y())]);
      if (i > 0) QVERIFY(out.rows[i - 1] < out.rows[i]);
    }
    QVERIFY(out.rows.contains(654321));  // the outlier is its own pixel
  }

  // An X-Y plot read from the bytes the summary keeps has the points of one
  // read from the records, over the whole log and zoomed in; with one channel's
  // bytes let go of, the other's are read with its records.
  void scatterFromTheSummarysBytesIsTheRecords() {
    constexpr long long n = 200000;
    SnapshotStore store;
    store.BeginLoad();
    for (long long k = 1; k <= n; ++k)
      store.Append(Payload(int(k % 65536), int(k * 37 % 256), int(k * k % 251)));
    const auto plotted = [&](RowSummary* summary, double from, double to) {
      ChannelChart chart;
      if (!ShowAtWindowSize(chart)) return ScatterPoints{};
      chart.Plot(store, n, kTwo, '.', summary);
      chart.SetLayout(ChartLayout::XY);
      if (from > 0) chart.ShowRows(from, to);
      return chart.Scatter();
    };
    for (const auto& [from, to] : {std::pair{0.0, 0.0}, std::pair{100001.5, 150000.0}}) {
      const ScatterPoints records = plotted(nullptr, from, to);
      QVERIFY(records.points.size() > 1000);
      RowSummary summary;
      QCOMPARE(plotted(&summary, from, to).rows, records.rows);
      QVERIFY(summary.Column(kTwo[0].channel, n) != nullptr);
      QVERIFY(summary.Column(kTwo[1].channel, n) != nullptr);
      RowSummary one;
      one.SetColumnBudget(std::size_t(n));
      const ScatterPoints mixed = plotted(&one, from, to);
      QVERIFY((one.Column(kTwo[0].channel, n) == nullptr) !=
              (one.Column(kTwo[1].channel, n) == nullptr));
      QCOMPARE(mixed.rows, records.rows);
      QCOMPARE(mixed.points, records.points);
    }
  }

  void scatterPointPicksItsBeacon() {
    SnapshotStore store;
    Fill(store, 2000);
    ChannelChart chart;
    QVERIFY(ShowAtWindowSize(chart));
    chart.Plot(store, 2000, kTwo, '.');
    chart.SetLayout(ChartLayout::XY);
    QCOMPARE(chart.LayoutShown(), ChartLayout::XY);
    QVERIFY(chart.ScatterAxis()->isVisible());
    QVERIFY(chart.ScatterAxis()->titleText().startsWith("Panel Current"));
    const ScatterPoints& points = chart.Scatter();
    QVERIFY(!points.points.isEmpty());
    const qsizetype pick = points.points.size() / 2;
    const long long row = points.rows[pick];
    QCOMPARE(points.points[pick], QPointF(store.ChannelValue(row, 2), store.ChannelValue(row, 0)));
    const QPoint at = chart.ViewportPointOf(0, points.points[pick].x(), points.points[pick].y());
    QCOMPARE(chart.RowAt(at), row);
    QVERIFY(chart.HoverText(at).startsWith(QString("Beacon #%1,").arg(row)));
    QSignalSpy picked(&chart, &ChannelChart::RowClicked);
    QTest::mouseClick(chart.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE(picked.size(), 1);
    QCOMPARE(picked.first().first().toLongLong(), row);

    // In the window: the beacon is shown.
    QTemporaryDir dir;
    const QString log = dir.filePath("pass.kss");
    QVERIFY(uitest::WriteFile(log, uitest::FixtureLog(60)));
    MainWindow window;
    window.SetMessagePresenter([](QWidget*, const QString& text) { QFAIL(qPrintable(text)); });
    window.Ui().WriteTLMFile->setChecked(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.OpenPath(log);
    QTest::mouseClick(window.Ui().Option2[3], Qt::LeftButton, Qt::ControlModifier);
    window.Ui().MenuViewXY->trigger();
    ChannelChart* shown = window.Ui().MSChart1;
    QCOMPARE(shown->LayoutShown(), ChartLayout::XY);
    const ScatterPoints& inWindow = shown->Scatter();
    QVERIFY(!inWindow.points.isEmpty());
    const qsizetype last = inWindow.points.size() - 1;
    QTest::mouseClick(
        shown->viewport(), Qt::LeftButton, Qt::NoModifier,
        shown->ViewportPointOf(0, inWindow.points[last].x(), inWindow.points[last].y()));
    QTRY_COMPARE(static_cast<long long>(window.Ui().HScroll1->value()), inWindow.rows[last]);
  }
};

QTEST_MAIN(ChannelsTest)
#include "channels_test.moc"
