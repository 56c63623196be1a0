// The mission archive in the window: opened, its timeline on the scroll bar
// and in the pass list, added to from the menu and by dropping logs, closed
// by opening a log, refused when the file is no archive.
#include <unistd.h>

#include <QAction>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QLineSeries>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <cmath>
#include <sstream>

#include "askers.h"
#include "channel_chart.h"
#include "display.h"
#include "fixture.h"
#include "main_window.h"
#include "status.h"
#include "tlm_tool.h"

using namespace ze4;
using namespace ze4::ui;
using namespace ze4::uitest;

namespace {

// n fixture beacons; those from `later` on are sent a day later (a second pass).
QByteArray TwoPassLog(int n, int later) {
  QByteArray log;
  for (int k = 1; k <= n; ++k) {
    QByteArray info = BeaconInfo(k);
    if (k >= later) info[22 - 18] = 28;  // the clock's day
    log += KissFrame(Ax25("Q7KZ", "Q7KZ", info));
  }
  return log;
}

}  // namespace

class ArchiveWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> window_;
  QStringList messages_;

  QString Path(const QString& name) const { return dir_.filePath(name); }
  QAction* Menu(const char* name) const { return window_->findChild<QAction*>(name); }
  const Controls& C() const { return window_->Ui(); }
  // Adds logs with the tool, as a station's timer would.
  void AddWithTool(const QString& archive, const QStringList& logs) {
    std::vector<std::string> args = {"--archive", archive.toStdString(), "--no-report"};
    for (const QString& log : logs) args.push_back(log.toStdString());
    std::ostringstream out, err;
    QCOMPARE(RunTlmTool(args, out, err), 0);
  }

 private slots:
  void init() {
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    messages_.clear();
    window_ = std::make_unique<MainWindow>();
    window_->SetMessagePresenter([this](QWidget*, const QString& text) { messages_ << text; });
    window_->Ui().WriteTLMFile->setChecked(false);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  void openShowsTheTimelineAndItsPasses() {
    QVERIFY(WriteFile(Path("a.kss"), FixtureLog(10)));
    QVERIFY(WriteFile(Path("b.kss"), TwoPassLog(15, 12)));
    const QString archive = Path("mission.ze4db");
    AddWithTool(archive, {Path("a.kss"), Path("b.kss")});
    QVERIFY(!Menu("MenuFileAddLogs")->isEnabled());
    QVERIFY(window_->OpenArchivePath(archive, false));

    // Beacons 1..11 are one pass (a.kss's ten and b.kss's eleventh), 12..15 the next day.
    QCOMPARE(window_->Loader().SnapshotCount(), 15);
    QVERIFY(window_->windowTitle().startsWith("mission.ze4db - "));
    QVERIFY2(window_->StatusText().startsWith(
                 "mission.ze4db: 15 beacons, 1 boot, 2 passes, 1 station, 2012-09-28 00:05 to "
                 "2012-09-29 00:05 UTC"),
             qPrintable(window_->StatusText()));
    QCOMPARE(C().Text2->text(), IndicatorText(1, 15));
    QVERIFY(Menu("MenuFileAddLogs")->isEnabled());

    const ArchiveParts& a = window_->ArchiveView();
    QVERIFY(a.passDock->isVisible());
    const QAbstractItemModel& passes = *a.passes->model();
    const auto cell = [&](int row, int column) {
      return passes.index(row, column).data().toString();
    };
    QCOMPARE(passes.rowCount(), 2);
    QCOMPARE(passes.headerData(1, Qt::Horizontal).toString(), "Start (UTC)");
    QCOMPARE(cell(0, 3), "11");
    QCOMPARE(cell(1, 1), "2012-09-29 00:05:03");
    QCOMPARE(cell(1, 3), "4");
    QCOMPARE(cell(1, 4), "unknown 4");
    // Double-clicking a pass shows its first beacon.
    emit a.passes->doubleClicked(passes.index(1, 0));
    QCOMPARE(C().HScroll1->value(), 12);
    QCOMPARE(C().Text2->text(), IndicatorText(12, 15));

    // The chart stands the beacons at their time on the spacecraft's clock,
    // with no line across the day between the passes; View > X Axis turns
    // it to beacon numbers and back.
    // ...and the chart shows that pass alone.
    ChannelChart* chart = C().MSChart1;
    QCOMPARE(chart->FirstRowShown(), 12LL);
    QCOMPARE(chart->LastRowShown(), 15LL);
    chart->ResetZoom();
    QVERIFY(Menu("MenuViewXAxisTime")->isEnabled());
    QVERIFY(Menu("MenuViewXAxisTime")->isChecked());
    QVERIFY(chart->TimeAxisShown());
    QCOMPARE(chart->RowAxisTitleShown(), QString("Spacecraft time (PDT)"));
    QCOMPARE(chart->Points().size(), 15);
    QCOMPARE(chart->Points().at(14).x() - chart->Points().at(0).x(), 86400.0);
    QCOMPARE(chart->Breaks(), QList<qsizetype>{11});
    Menu("MenuViewXAxisBeacon")->trigger();
    QVERIFY(!chart->TimeAxisShown());
    QCOMPARE(chart->Points().at(14).x(), 15.0);
    QCOMPARE(chart->MarkedRow(), 12LL);
    Menu("MenuViewXAxisTime")->trigger();
    QVERIFY(chart->TimeAxisShown());

    // Go to Beacon by a time on the spacecraft's clock: the first beacon at or after it.
    const struct {
      const char* time;
      long long snapshot;
      const char* error;
    } times[] = {
        {"09/27/12 17:05:03", 1, ""},
        {"09/28/12 00:00", 12, ""},
        {"2012-09-28 17:05:03", 12, ""},
        {"2012-09-28 17:05:04", 0, "No beacon of the archive at or after 09/28/12 17:05:04"},
        {"13/40/12 1:2:3", 0, "is not a time"},
    };
    for (const auto& c : times) {
      GoToRequest request;
      request.by = GoToRequest::By::Time;
      request.time = c.time;
      const GoToResult r = window_->GoTo(request);
      QCOMPARE(r.snapshot, c.snapshot);
      QVERIFY2(r.error.contains(c.error), qPrintable(r.error));
      if (c.snapshot != 0) QCOMPARE(C().HScroll1->value(), c.snapshot);
      // The pass list marks the pass of the beacon shown.
      if (c.snapshot != 0) QCOMPARE(a.passes->currentIndex().row(), c.snapshot < 12 ? 0 : 1);
    }

    // Opening a log puts the archive away: the window shows the log as ever.
    window_->OpenPath(Path("a.kss"));
    QCOMPARE(window_->Loader().SnapshotCount(), 10);
    QVERIFY(!Menu("MenuFileAddLogs")->isEnabled());
    QVERIFY(!a.passDock->isVisible());
    QVERIFY(window_->windowTitle().startsWith("a.kss - "));
    QVERIFY(!Menu("MenuViewXAxisTime")->isEnabled());
    QVERIFY(Menu("MenuViewXAxisBeacon")->isChecked());
    QVERIFY(!chart->TimeAxisShown());
    GoToRequest byTime;
    byTime.by = GoToRequest::By::Time;
    byTime.time = "09/27/12 17:05:03";
    QVERIFY(window_->GoTo(byTime).error.contains("takes a mission archive"));
  }

  // A station's timer adding a pass with the tool while the window shows the
  // archive: the window picks the new beacons up, keeping the beacon on
  // screen and the channel charted.
  void windowPicksUpWhatAnotherProgramAdds() {
    QVERIFY(WriteFile(Path("a.kss"), TwoPassLog(12, 5)));
    QVERIFY(WriteFile(Path("b.kss"), TwoPassLog(15, 12)));
    const QString archive = Path("mission.ze4db");
    AddWithTool(archive, {Path("a.kss")});
    QVERIFY(window_->OpenArchivePath(archive, false));
    QCOMPARE(window_->Loader().SnapshotCount(), 12);
    C().HScroll1->setValue(3);
    const long long id = window_->ArchiveView().timeline.beacons[2].id;
    QTest::mouseClick(C().Option2[9], Qt::LeftButton);

    // b.kss shares beacons 1..4 and 12 with a.kss; its other ten are new.
    AddWithTool(archive, {Path("b.kss")});
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 22);
    const long long row = C().HScroll1->value();
    QCOMPARE(window_->ArchiveView().timeline.beacons[std::size_t(row - 1)].id, id);
    QCOMPARE(window_->SelectedChannel(), 9);
    QVERIFY2(window_->StatusText().startsWith("10 beacons added by another program. mission.ze4db: "
                                              "22 beacons"),
             qPrintable(window_->StatusText()));

    // Another offset for the clock: the window reads the archive again.
    std::ostringstream out, err;
    QCOMPARE(RunTlmTool({"--archive", archive.toStdString(), "--clock-offset", "-8", "--summary"},
                        out, err),
             0);
    QTRY_VERIFY2(window_->StatusText().startsWith("The archive was changed by another program."),
                 qPrintable(window_->StatusText()));
    QCOMPARE(window_->ArchiveView().timeline.offsetMinutes, -480);
    QVERIFY(messages_.isEmpty());
  }

  // Nothing but SQLite opens the archive's files while the window has it
  // open (a file dialog listing its folder, a log added): closing any handle
  // on one drops every lock SQLite holds on it for the window, and another
  // program would then take the archive for unused.
  void nothingOpensTheArchiveBehindSqlite() {
    QVERIFY(WriteFile(Path("a.kss"), FixtureLog(10)));
    const QString archive = Path("mission.ze4db");
    AddWithTool(archive, {Path("a.kss")});
    QVERIFY(window_->OpenArchivePath(archive, false));
    const auto locks = [] {
      QFile file("/proc/locks");
      if (!file.open(QIODevice::ReadOnly)) return -1;
      const QString mine = QStringLiteral(" %1 ").arg(getpid());
      int n = 0;
      for (const QByteArray& line : file.readAll().split('\n')) n += QString(line).contains(mine);
      return n;
    };
    const int before = locks();
    QVERIFY(before > 0);
    QFileDialog dialog(window_.get(), "Add Logs to Archive", dir_.path());
    KeepFilesShut(dialog);
    dialog.show();
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    QTRY_VERIFY(model->rowCount(model->index(dir_.path())) >= 3);
    // Each file's type and icon, as the dialog shows them.
    const QModelIndex folder = model->index(dir_.path());
    for (int row = 0; row < model->rowCount(folder); ++row) {
      model->data(model->index(row, 0, folder), Qt::DecorationRole);
      model->data(model->index(row, 2, folder), Qt::DisplayRole);
    }
    QTest::qWait(500);
    dialog.close();
    QCOMPARE(locks(), before);

    // Nor is the archive, or a file SQLite keeps beside it, read as a log.
    window_->AddLogsToArchivePaths({archive, archive + "-wal"});
    QCOMPARE(locks(), before);
    QCOMPARE(window_->Loader().SnapshotCount(), 10);
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].contains("the archive") &&
                 messages_[0].contains("the archive's write-ahead log"),
             qPrintable(messages_[0]));
  }

  void newArchiveTakesLogsFromTheMenuAndByDrop() {
    QVERIFY(WriteFile(Path("a.kss"), FixtureLog(10)));
    QVERIFY(WriteFile(Path("b.kss"), FixtureLog(15)));
    QVERIFY(WriteFile(Path("c.kss"), FixtureLog(20)));
    window_->SetSaveFileAsker(
        [this](QWidget*, const QString&, const QString&, const QString&) { return Path("new"); });
    window_->SetOpenFilesAsker(
        [this](QWidget*, const QStringList&) { return QStringList{Path("a.kss")}; });
    Menu("MenuFileNewArchive")->trigger();
    QVERIFY(QFile::exists(Path("new.ze4db")));  // the extension is added
    QCOMPARE(window_->Loader().SnapshotCount(), 0);
    Menu("MenuFileAddLogs")->trigger();
    QCOMPARE(window_->Loader().SnapshotCount(), 10);
    QCOMPARE(window_->StatusText(),
             "Added 1 log to new.ze4db: 10 beacons, 10 new, 0 already there, 0 conflicts.");

    // Adding keeps the beacon on screen and the channel charted.
    C().HScroll1->setValue(7);
    QTest::mouseClick(C().Option2[9], Qt::LeftButton);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Path("b.kss")), QUrl::fromLocalFile(Path("c.kss"))});
    QSignalSpy loads(window_.get(), &MainWindow::LoadFinished);
    QVERIFY(DropOn(window_.get(), mime));
    QVERIFY(loads.wait(10000));
    QCOMPARE(window_->Loader().SnapshotCount(), 20);
    QCOMPARE(window_->StatusText(),
             "Added 2 logs to new.ze4db: 35 beacons, 10 new, 25 already there, 0 conflicts.");
    QCOMPARE(C().HScroll1->value(), 7);
    QCOMPARE(window_->SelectedChannel(), 9);
    QVERIFY(messages_.isEmpty());
    // Without an archive open, two logs dropped at once are refused as before.
    window_->OpenPath(Path("a.kss"));
    QVERIFY(!DropOn(window_.get(), mime));
  }

  // An archive of many more beacons than the chart has pixels: the window
  // reads its beacons a page at a time and draws each column of the chart
  // from the blocks' summaries. No spike is hidden, a click on one shows the
  // beacon that holds it, and the CSV export (read on another thread) holds
  // every beacon.
  void aLargeArchiveIsChartedFromItsBlocks() {
    constexpr int kBeacons = 40000, kSpike = 23456, kDip = 31111;
    QByteArray log;
    for (int k = 1; k <= kBeacons; ++k) {
      QByteArray info = BeaconInfo(k);
      // A second apart from 09/27/12 00:00:00 on.
      const int t = k;
      info[22 - 18] = static_cast<char>(27 + t / 86400);
      info[24 - 18] = static_cast<char>(t / 3600 % 24);
      info[25 - 18] = static_cast<char>(t / 60 % 60);
      info[26 - 18] = static_cast<char>(t % 60);
      info[27 - 18] = static_cast<char>(k == kSpike ? 255 : k == kDip ? 0 : 1 + k % 90);
      log += KissFrame(Ax25("Q7KZ", "Q7KZ", info));
    }
    QVERIFY(WriteFile(Path("big.kss"), log));
    const QString archive = Path("big.ze4db");
    AddWithTool(archive, {Path("big.kss")});
    QVERIFY(window_->OpenArchivePath(archive, false));
    QCOMPARE(window_->Loader().SnapshotCount(), kBeacons);
    QVERIFY(window_->Loader().Store().Paged());

    ChannelChart* chart = C().MSChart1;
    chart->ResetZoom();
    QVERIFY(chart->TimeAxisShown());
    QVERIFY(!chart->PointColumns().isEmpty());
    const QList<QPointF>& points = chart->Points();
    const auto [low, high] =
        std::minmax_element(points.begin(), points.end(),
                            [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    const double spike = window_->Loader().Store().ChannelValue(kSpike, 0);
    QCOMPARE(high->y(), spike);
    QCOMPARE(low->y(), window_->Loader().Store().ChannelValue(kDip, 0));
    QCOMPARE(std::count_if(points.begin(), points.end(),
                           [&](const QPointF& p) { return p.y() == spike; }),
             1);
    // Every column point's value is held by a beacon of its column.
    for (qsizetype i = 0; i < points.size(); ++i) {
      const auto [lo, hi] = chart->PointColumns().value(i);
      if (lo == 0) continue;
      bool held = false;
      for (long long r = lo; r <= hi && !held; ++r)
        held = window_->Loader().Store().ChannelValue(r, 0) == points[i].y();
      QVERIFY2(held, qPrintable(QStringLiteral("point %1 in rows %2..%3").arg(i).arg(lo).arg(hi)));
    }
    // Each column's range is one upright stroke within one pixel column, and
    // the beacons (a second apart, no gap) leave no pixel column empty: a
    // stroke slanting across two columns would show each only part of it.
    QSet<int> stroked;
    const auto pixelOf = [&](const QPointF& p) {
      return static_cast<int>(
          std::floor(chart->chart()->mapToPosition(p, chart->chart()->series().first()).x()));
    };
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
      if (chart->PointColumns().value(i) != chart->PointColumns().value(i + 1)) continue;
      QCOMPARE(pixelOf(points[i]), pixelOf(points[i + 1]));
    }
    for (const QPointF& p : points) stroked.insert(pixelOf(p));
    const auto plot = chart->chart()->plotArea();
    QVERIFY2(
        stroked.size() >= static_cast<int>(plot.width()) - 2,
        qPrintable(QStringLiteral("%1 of %2 pixel columns").arg(stroked.size()).arg(plot.width())));
    const QPointF scene = chart->chart()->mapToPosition(*high, chart->chart()->series().first());
    QCOMPARE(chart->RowAt(chart->mapFromScene(scene)), kSpike);

    // Zoomed in to a few minutes, the rows themselves are drawn.
    chart->ShowSpan(chart->Points().first().x() + 1000, chart->Points().first().x() + 1200);
    QVERIFY(chart->PointColumns().isEmpty());
    QVERIFY(!chart->Points().isEmpty());

    // Mark All marks every match, and the marks stay through an export.
    chart->ResetZoom();
    const FindResult marked = window_->Find("0 > 5", FindStep::MarkAll);
    QVERIFY2(marked.text.startsWith("1 beacon matches"), qPrintable(marked.text));
    QCOMPARE(chart->FoundRows(), std::vector<long long>{kSpike});
    QVERIFY(!chart->FoundPoints().isEmpty());

    // The CSV export holds every beacon, read through another reader.
    window_->SetSaveFileAsker([this](QWidget*, const QString&, const QString&, const QString&) {
      return Path("big.csv");
    });
    QSignalSpy finished(window_.get(), &MainWindow::ExportFinished);
    Menu("MenuFileExportCsv")->trigger();
    QVERIFY(finished.wait(30000));
    const QList<QByteArray> lines = ReadFile(Path("big.csv")).split('\n');
    QCOMPARE(lines.size(), kBeacons + 2);  // the header, and the empty piece after the last
    QCOMPARE(chart->FoundRows(), std::vector<long long>{kSpike});
    QVERIFY(!chart->FoundPoints().isEmpty());
    QVERIFY(messages_.isEmpty());
  }

  void aFileThatIsNoArchiveIsRefused() {
    QVERIFY(WriteFile(Path("a.kss"), FixtureLog(3)));
    window_->OpenPath(Path("a.kss"));
    QVERIFY(WriteFile(Path("text.ze4db"), "hello\n"));
    QVERIFY(!window_->OpenArchivePath(Path("text.ze4db"), false));
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].contains("it is not an archive") && messages_[0].contains("text.ze4db"),
             qPrintable(messages_[0]));
    QCOMPARE(ReadFile(Path("text.ze4db")), QByteArray("hello\n"));
    // The log stays on screen.
    QCOMPARE(window_->Loader().SnapshotCount(), 3);
    QVERIFY(!Menu("MenuFileAddLogs")->isEnabled());
  }
};

QTEST_MAIN(ArchiveWindowTest)
#include "archive_window_test.moc"
