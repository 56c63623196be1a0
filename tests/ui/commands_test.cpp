// The window's commands: File > Open (dialog, cancel, failures), Write TLM
// File and the report, Export CSV, the Info dialog, dropped logs, the
// command line, and what the window allows while a load runs.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <sstream>

#include "app.h"
#include "channel_chart.h"
#include "fixture.h"
#include "info_dialog.h"
#include "main_window.h"
#include "status.h"
#include "tlm_report.h"
#include "tlm_tool.h"

using namespace ze4;
using namespace ze4::ui;

// Test class whose private slots Qt Test runs one by one; init and cleanup wrap each of them, so
// every test function meets a newly built MainWindow that shows no message boxes and aborts the
// run on any file dialog it did not expect.
class CommandsTest : public QObject {
  Q_OBJECT

 private:
  // Lives as long as the test object, so logs written by earlier test functions stay in it; tests
  // that compare a folder's exact listing make their own QTemporaryDir instead.
  QTemporaryDir dir_;
  // Built in init and reset in cleanup; declared after dir_, so it is destroyed before the folder
  // it reads from.
  std::unique_ptr<MainWindow> window_;
  // Every text the window would have shown in a message box, in order; tests check its size to
  // prove a failure is told exactly once, or not at all.
  QStringList messages_;

  // Valid only between init and cleanup, because window_ is null outside them.
  const Controls& C() const { return window_->Ui(); }

  // Writes the bytes under dir_ and returns the full path; a failed write stops the whole run with
  // qFatal, since every later step would then open a file that is not there.
  QString Log(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    if (!uitest::WriteFile(path, bytes)) qFatal("cannot write fixture %s", qPrintable(path));
    return path;
  }

 private slots:
  // The message presenter only records the text, so no modal box can block a test; the default
  // open asker calls qFatal, so a test that reaches File > Open without setting its own asker
  // stops at once. Waiting for exposure lets the later mouse and key clicks reach shown widgets.
  void init() {
    messages_.clear();
    window_ = std::make_unique<MainWindow>();
    window_->SetMessagePresenter([this](QWidget*, const QString& text) { messages_ << text; });
    window_->SetOpenFileAsker([](QWidget*, const QString&, const QStringList&, const QString&) {
      qFatal("unexpected file dialog");
      return QString();
    });
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Destroying the window after each test keeps its settings and loaded snapshots from carrying
  // into the next test.
  void cleanup() { window_.reset(); }

  // The asker records what the window passes in and answers with the log, so the dialog's
  // arguments and the load that follows are both checked.
  void openAsksWithTheFilterListAndLoads() {
    const QString log = Log("chosen.kss", uitest::FixtureLog(4));
    QString initial = "not asked";
    QStringList filters;
    QString preselected;
    window_->SetOpenFileAsker(
        [&](QWidget*, const QString& i, const QStringList& f, const QString& p) {
          initial = i;
          filters = f;
          preselected = p;
          return log;
        });
    // Switched off so this load writes no report beside the log in the shared folder.
    C().WriteTLMFile->setChecked(false);
    C().MenuFileOpen->trigger();
    // A fresh window has no earlier path to start the dialog from.
    QVERIFY(initial.isEmpty());
    QCOMPARE(filters, QStringList({"Log Files (*.kss)", "Text Files (*.txt)", "All Files (*)"}));
    QCOMPARE(preselected, filters.first());
    QCOMPARE(window_->LastChosenPath(), log);
    QCOMPARE(window_->Loader().SnapshotCount(), 4LL);
    QCOMPARE(C().Text2->text(), QString("#1 / 4"));
    QVERIFY(messages_.isEmpty());
  }

  // A cancelled File > Open must keep the loaded log, its chart and the channel selection, and
  // clear only readouts 0 to 3.
  void cancelledDialogOnlyEmptiesReadouts0to3() {
    C().WriteTLMFile->setChecked(true);
    const QString log = Log("kept.kss", uitest::FixtureLog(6));
    window_->OpenPath(log);
    // A channel is picked before the cancel so the checks after it can show the selection and its
    // readouts survived.
    QTest::mouseClick(C().Option2[61], Qt::LeftButton);
    const QString report = QString::fromStdString(ReportPathFor(log.toStdString()));
    const QByteArray reportBefore = uitest::ReadFile(report);
    QVERIFY(!reportBefore.isEmpty());
    // The report of the first load is removed here, so its absence after the cancel shows no
    // second load ran.
    QVERIFY(QFile::remove(report));

    window_->SetOpenFileAsker(
        [](QWidget*, const QString&, const QStringList&, const QString&) { return QString(); });
    C().MenuFileOpen->trigger();
    QVERIFY(window_->LastChosenPath().isEmpty());
    // Readouts 0 to 3 are emptied while readout 4 and readout 61 keep their values.
    for (std::size_t i = 0; i <= 3; ++i) QVERIFY(C().Text1[i]->text().isEmpty());
    QCOMPARE(C().Text1[4]->text(), QString("0.00"));
    QCOMPARE(C().Text1[61]->text(), QString("20.00"));
    QCOMPARE(window_->Loader().SnapshotCount(), 6LL);
    QCOMPARE(C().MSChart1->RowCount(), 6LL);
    QCOMPARE(C().Frame[11]->title(), QString("Temperature   [C]"));
    QCOMPARE(C().Text2->text(), QString("#1 / 6"));
    QVERIFY(!QFileInfo::exists(report));  // no load, so no report
    QVERIFY(messages_.isEmpty());
  }

  void writeTlmFileToggles() {
    // Checked here because init has just built a new window; each trigger flips the checkable
    // action.
    QVERIFY(C().WriteTLMFile->isChecked());  // on at every start
    C().WriteTLMFile->trigger();
    QVERIFY(!C().WriteTLMFile->isChecked());
    C().WriteTLMFile->trigger();
    QVERIFY(C().WriteTLMFile->isChecked());
  }

  // The window's report and CSV come from the same writers as ze4-tlm's.
  void reportAndCsvMatchTheCommandLineTool() {
    // Write TLM File is on by default, so this load writes the report that is compared byte for
    // byte with the tool's.
    const QString log = Log("pass.kss", uitest::FixtureLog(9));
    window_->OpenPath(log);
    QVERIFY(window_->LastLoad().Ok());
    const QString report = QString::fromStdString(ReportPathFor(log.toStdString()));
    const QByteArray fromWindow = uitest::ReadFile(report);
    QVERIFY(fromWindow.startsWith(kReportBanner));

    const QString csv = dir_.filePath("window.csv");
    QString suggested;
    window_->SetSaveFileAsker([&](QWidget*, const QString&, const QString& s, const QString&) {
      suggested = s;
      return csv;
    });
    // The spy is made before the trigger so an ExportFinished that arrives quickly is still
    // counted; the export runs after trigger returns, hence the wait of up to ten seconds.
    QSignalSpy exported(window_.get(), &MainWindow::ExportFinished);
    C().MenuFileExportCsv->trigger();
    // The suggested name swaps the log's extension for .csv.
    QCOMPARE(QFileInfo(suggested).fileName(), QString("pass.csv"));
    QVERIFY(exported.wait(10000));
    QCOMPARE(window_->StatusText(), QString("Exported 9 beacons to %1.").arg(csv));

    const QString toolReport = dir_.filePath("tool.tlm");
    const QString toolCsv = dir_.filePath("tool.csv");
    // The tool's console output is only captured, to keep it off the test's own output.
    std::ostringstream out, err;
    QCOMPARE(RunTlmTool({"-o", toolReport.toStdString(), "--csv", toolCsv.toStdString(),
                         log.toStdString()},
                        out, err),
             int(kToolOk));
    // Both files must match the tool's output exactly, not just in content.
    QCOMPARE(fromWindow, uitest::ReadFile(toolReport));
    QCOMPARE(uitest::ReadFile(csv), uitest::ReadFile(toolCsv));
    // Lines end in CRLF: 9 snapshots plus the header line give 10.
    QCOMPARE(uitest::ReadFile(csv).count("\r\n"), 10);  // header and 9 snapshots
    QVERIFY(messages_.isEmpty());
  }

  // The name offered for the CSV lies beside the log and is never the log
  // itself, whatever the log is called or what its CSV name links to.
  void exportSuggestsANameBesideTheLog_data() {
    // Replacing the extension would give the log's own name when the log already ends in .csv, so
    // .csv is appended instead; the same happens when the usual name is a link that leads to the
    // log.
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("linkToLog");  // made beside the log first, when not empty
    QTest::addColumn<QString>("suggested");
    // clang-format off
    QTest::newRow("extension replaced")         << "pass.kss" << ""      << "pass.csv";
    QTest::newRow("log named .csv")             << "pass.csv" << ""      << "pass.csv.csv";
    QTest::newRow(".csv name links to the log") << "p.kss"    << "p.csv" << "p.kss.csv";
    // clang-format on
  }
  void exportSuggestsANameBesideTheLog() {
    QFETCH(QString, log);
    QFETCH(QString, linkToLog);
    QFETCH(QString, suggested);
    QTemporaryDir folder;
    const QString path = folder.filePath(log);
    // Each row uses its own folder, so the listing compared later holds only this row's files.
    QVERIFY(uitest::WriteFile(path, uitest::FixtureLog(2)));
    if (!linkToLog.isEmpty()) {
      // The link target is the log's bare name, so the link resolves inside the folder; symlink
      // returns 0 on success.
      QCOMPARE(::symlink(QFile::encodeName(log).constData(),
                         QFile::encodeName(folder.filePath(linkToLog)).constData()),
               0);
    }
    C().WriteTLMFile->setChecked(false);
    window_->OpenPath(path);
    QVERIFY(window_->LastLoad().Ok());
    // Listed before the export so a cancelled save dialog can be shown to create nothing.
    const QStringList before = uitest::Entries(folder.path());

    QString offered;
    window_->SetSaveFileAsker([&](QWidget*, const QString&, const QString& s, const QString&) {
      offered = s;
      return QString();  // cancelled
    });
    C().MenuFileExportCsv->trigger();
    QCOMPARE(offered, folder.filePath(suggested));
    // A cancelled dialog starts no export at all.
    QVERIFY(!window_->Exporting());
    QCOMPARE(uitest::Entries(folder.path()), before);
    QVERIFY(messages_.isEmpty());
  }

  // The log on screen is never the CSV's destination, under any of its names:
  // the export is refused once, in the status bar and a message box, and
  // nothing is written. Another name then exports as usual.
  void exportRefusesTheLogItself_data() {
    // Four spellings of one file: its name, a symbolic link, a path with ./ and a hard link, which
    // is a second name of the same file rather than a link that can be followed.
    QTest::addColumn<QString>("picked");  // in the log's folder, which holds these links
    QTest::newRow("its own name") << "pass.kss";
    QTest::newRow("symbolic link") << "link.csv";
    QTest::newRow("through ./") << "./pass.kss";
    QTest::newRow("hard link") << "hard.csv";
  }
  void exportRefusesTheLogItself() {
    QFETCH(QString, picked);
    QTemporaryDir folder;
    const QString log = folder.filePath("pass.kss");
    const QByteArray bytes = uitest::FixtureLog(3);
    QVERIFY(uitest::WriteFile(log, bytes));
    // link.csv points at pass.kss by its relative name, and link makes hard.csv another name of
    // the same file, so neither can be told from the log by its path text alone.
    QCOMPARE(::symlink("pass.kss", QFile::encodeName(folder.filePath("link.csv")).constData()), 0);
    QCOMPARE(::link(QFile::encodeName(log).constData(),
                    QFile::encodeName(folder.filePath("hard.csv")).constData()),
             0);
    C().WriteTLMFile->setChecked(false);
    window_->OpenPath(log);
    QVERIFY(window_->LastLoad().Ok());
    const QStringList before = uitest::Entries(folder.path());

    // Joined by hand so the path handed to the window carries the picked text as written,
    // including any ./.
    const QString target = folder.path() + "/" + picked;
    window_->SetSaveFileAsker(
        [&](QWidget*, const QString&, const QString&, const QString&) { return target; });
    QSignalSpy exported(window_.get(), &MainWindow::ExportFinished);
    C().MenuFileExportCsv->trigger();
    QVERIFY(!window_->Exporting());
    // The refusal quotes the path as picked and the log's path, and the same text must go once to
    // a message box and to the status bar.
    const QString refusal =
        QString("Export refused: refusing to write the CSV to %1: it is the log %2.")
            .arg(target, log);
    QCOMPARE(messages_, QStringList{refusal});
    QCOMPARE(window_->StatusText(), refusal);
    // Lets queued events run; a started export could have emitted ExportFinished in this time.
    QTest::qWait(50);  // whatever a started export would have queued
    QCOMPARE(exported.count(), 0);
    QCOMPARE(uitest::ReadFile(log), bytes);
    QCOMPARE(uitest::Entries(folder.path()), before);
    QVERIFY(C().MenuFileExportCsv->isEnabled());

    // A second export under a new name shows a refusal leaves Export CSV usable, and the refusal
    // is not told again.
    const QString fresh = folder.filePath("fresh.csv");
    window_->SetSaveFileAsker(
        [&](QWidget*, const QString&, const QString&, const QString&) { return fresh; });
    C().MenuFileExportCsv->trigger();
    QVERIFY(exported.wait(10000));
    QCOMPARE(window_->StatusText(), QString("Exported 3 beacons to %1.").arg(fresh));
    QCOMPARE(uitest::ReadFile(fresh).count("\r\n"), 4);  // header and 3 snapshots
    QCOMPARE(uitest::ReadFile(log), bytes);
    QCOMPARE(messages_.size(), 1);
  }

  // An export runs off the window's thread: the window stays usable, cannot
  // change the snapshots under it, and a cancelled export leaves the earlier
  // file exactly as it was and no temporary file.
  void cancelledExportLeavesTheEarlierFile() {
    C().WriteTLMFile->setChecked(false);
    // 30000 snapshots keep the export running long enough for the checks made while it is still
    // under way.
    window_->OpenPath(Log("many.kss", uitest::FixtureLog(30000)));
    const QString csv = dir_.filePath("many.csv");
    QVERIFY(uitest::WriteFile(csv, "the earlier export\r\n"));
    window_->SetSaveFileAsker(
        [&](QWidget*, const QString&, const QString&, const QString&) { return csv; });
    QSignalSpy exported(window_.get(), &MainWindow::ExportFinished);
    C().MenuFileExportCsv->trigger();
    // Still exporting once trigger returns, so the work runs past the menu command; Open and
    // Export stay off until it ends.
    QVERIFY(window_->Exporting());
    QVERIFY(!C().MenuFileOpen->isEnabled());
    QVERIFY(!C().MenuFileExportCsv->isEnabled());
    // Refused while exporting: the snapshot count stays at 30000.
    window_->OpenPath(Log("ignored.kss", uitest::FixtureLog(2)));  // refused meanwhile
    QCOMPARE(window_->Loader().SnapshotCount(), 30000LL);
    QVERIFY(window_->CancelExportButton()->isVisible());
    QTest::mouseClick(window_->CancelExportButton(), Qt::LeftButton);
    QVERIFY(exported.wait(10000));
    QCOMPARE(window_->StatusText(), QString("Export cancelled: %1 not written.").arg(csv));
    QCOMPARE(uitest::ReadFile(csv), QByteArray("the earlier export\r\n"));
    // The pattern with hidden files included would also match a temporary file carrying the CSV's
    // name; only the CSV itself may be left.
    QCOMPARE(QDir(dir_.path()).entryList({"*many.csv*"}, QDir::Files | QDir::Hidden),
             QStringList{"many.csv"});
    QVERIFY(!window_->CancelExportButton()->isVisible());
    QVERIFY(C().MenuFileOpen->isEnabled());
    QVERIFY(C().MenuFileExportCsv->isEnabled());
    QVERIFY(messages_.isEmpty());
  }

  void closingDuringAnExportLeavesTheEarlierFile() {
    C().WriteTLMFile->setChecked(false);
    window_->OpenPath(Log("closing.kss", uitest::FixtureLog(30000)));
    const QString csv = dir_.filePath("closing.csv");
    QVERIFY(uitest::WriteFile(csv, "the earlier export\r\n"));
    window_->SetSaveFileAsker(
        [&](QWidget*, const QString&, const QString&, const QString&) { return csv; });
    C().MenuFileExportCsv->trigger();
    QVERIFY(window_->Exporting());
    // The window closes only after the export has stopped, so the files can be checked right away.
    window_->close();  // waits for the export to stop
    QCOMPARE(uitest::ReadFile(csv), QByteArray("the earlier export\r\n"));
    QCOMPARE(QDir(dir_.path()).entryList({"*closing.csv*"}, QDir::Files | QDir::Hidden),
             QStringList{"closing.csv"});
  }

  void failedExportIsToldOnce() {
    C().WriteTLMFile->setChecked(false);
    window_->OpenPath(Log("few.kss", uitest::FixtureLog(3)));
    // The folders do not exist, so writing the CSV fails.
    const QString csv = dir_.filePath("no/such/folder/few.csv");
    window_->SetSaveFileAsker(
        [&](QWidget*, const QString&, const QString&, const QString&) { return csv; });
    QSignalSpy exported(window_.get(), &MainWindow::ExportFinished);
    C().MenuFileExportCsv->trigger();
    QVERIFY(exported.wait(10000));
    QCOMPARE(messages_.size(), 1);
    // The one message box and the status bar carry the same failure text, which names the path.
    QCOMPARE(messages_.first(), window_->StatusText());
    QVERIFY2(messages_.first().startsWith("Export failed: ") && messages_.first().contains(csv),
             qPrintable(messages_.first()));
  }

  void noReportWhenSwitchedOff() {
    C().WriteTLMFile->setChecked(false);
    const QString log = Log("quiet.kss", uitest::FixtureLog(3));
    window_->OpenPath(log);
    QCOMPARE(window_->Loader().SnapshotCount(), 3LL);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(ReportPathFor(log.toStdString()))));
  }

  // One row opens a log that does not exist, the other a folder named like a log.
  void unreadableLogChangesNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing.kss";
    QTest::newRow("folder") << "folder.kss";
  }
  void unreadableLogChangesNothing() {
    QFETCH(QString, name);
    // Made in every row; mkpath also succeeds when the folder is already there from an earlier
    // row.
    QVERIFY(QDir(dir_.path()).mkpath("folder.kss"));
    C().WriteTLMFile->setChecked(false);
    window_->OpenPath(Log("good.kss", uitest::FixtureLog(5)));
    // Moving to the second snapshot and switching the report on gives the failed open state it
    // must not disturb and a report it must not write.
    C().HScroll1->setValue(2);
    C().WriteTLMFile->setChecked(true);

    const QString bad = dir_.filePath(name);
    window_->OpenPath(bad);
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_.first().contains(bad), qPrintable(messages_.first()));
    QVERIFY(!window_->LastLoad().logOpened);
    QCOMPARE(window_->Loader().SnapshotCount(), 5LL);
    // Position, readouts and chart are unchanged after the failure.
    QCOMPARE(C().Text2->text(), QString("#2 / 5"));
    QCOMPARE(C().Text3[2]->text(), QString("262"));
    QCOMPARE(C().MSChart1->RowCount(), 5LL);
    QVERIFY(C().MenuFileOpen->isEnabled());
    // The busy cursor is gone again even though the load failed.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(!QFileInfo(QString::fromStdString(ReportPathFor(bad.toStdString()))).isFile());
  }

  void unwritableReportIsReportedOnce() {
    const QString log = Log("blocked.kss", uitest::FixtureLog(4));
    const QString report = QString::fromStdString(ReportPathFor(log.toStdString()));
    // A folder at the report's path makes writing the report fail.
    QVERIFY(QDir().mkpath(report));  // a folder where the report should go
    window_->OpenPath(log);
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_.first().contains(report), qPrintable(messages_.first()));
    // The report failure is told once but does not stop the log from loading.
    QCOMPARE(window_->Loader().SnapshotCount(), 4LL);  // the log itself still loads
    QCOMPARE(C().Text2->text(), QString("#1 / 4"));
  }

  // Info opens a modeless dialog with fixed title and label texts, each label wide enough for its
  // text, and a picture.
  void infoDialogIsModeless() {
    C().MnuInfo->trigger();
    InfoDialog* info = window_->Info();
    QVERIFY(info != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(info));
    QVERIFY(!info->isModal());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(info->windowTitle(), QString(" Info"));
    QCOMPARE(info->Label(1)->text(), QString("TOLVANE ZE-4 Telemetry Decoder"));
    QVERIFY(info->Label(1)->font().bold());
    QCOMPARE(info->Label(1)->font().pointSizeF(), 9.75);
    QCOMPARE(info->Label(2)->text(), QString("Version 1.0.1    (27.09.2012)"));
    for (int n = 1; n <= 5; ++n) {
      const QLabel* label = info->Label(n);
      QVERIFY2(!label->text().isEmpty(), qPrintable(QString::number(n)));
      // The text's rendered width must not exceed the label's width, or it would be clipped.
      QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
               qPrintable(label->text() + " does not fit its label"));
    }
    QVERIFY(!info->Image1()->pixmap().isNull());

    // The main window works while the dialog is open; the dialog stays.
    C().WriteTLMFile->setChecked(false);
    window_->OpenPath(Log("with_info.kss", uitest::FixtureLog(2)));
    QCOMPARE(C().Text2->text(), QString("#1 / 2"));
    QVERIFY(info->isVisible());
    // A second Info shows the same dialog object rather than a new one.
    C().MnuInfo->trigger();  // a second Info shows the same dialog
    QCOMPARE(window_->Info(), info);

    window_->close();  // closing the main window closes the dialog with it
    QVERIFY(!info->isVisible());
  }

  // A dragged .txt is turned away on entering, while a dropped log opens even with its extension
  // in upper case.
  void droppedLogOpens() {
    C().WriteTLMFile->setChecked(false);
    const QString log = Log("dropped.KSS", uitest::FixtureLog(3));
    QMimeData wrong;
    wrong.setUrls({QUrl::fromLocalFile(dir_.filePath("notes.txt"))});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &wrong, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &refused);
    QVERIFY(!refused.isAccepted());

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(log)});
    QVERIFY(uitest::DropOn(window_.get(), mime));
    // QTRY_COMPARE retries because the load may finish only after the drop's events have been
    // handled.
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 3LL);
    QCOMPARE(C().Text2->text(), QString("#1 / 3"));
  }

  // While a long load runs: no second File > Open, navigation and channel
  // clicks on what is decoded so far, and Write TLM File switched on creates
  // no report for this load.
  void duringALoad() {
    // The single-shot timer can fire only if OpenPath runs the window's events while it loads; the
    // 200000 snapshots make the load last long enough for that, and the test is skipped when it
    // did not happen.
    C().WriteTLMFile->setChecked(false);
    const int beacons = 200000;
    const QString log = Log("long.kss", uitest::FixtureLog(beacons));
    bool ranDuringLoad = false;
    bool openRefused = false;
    long long countSeen = 0;
    QString indicatorSeen;
    // Any file dialog reached during the load stops the run with this text.
    window_->SetOpenFileAsker([](QWidget*, const QString&, const QStringList&, const QString&) {
      qFatal("File > Open ran during a load");
      return QString();
    });
    QTimer::singleShot(0, window_.get(), [&] {
      if (!window_->Loading()) return;
      ranDuringLoad = true;
      openRefused = !C().MenuFileOpen->isEnabled();
      // Must return without asking while a load runs.
      window_->FileOpen();  // ignored while loading
      // Switching the report on mid-load must not create a report for the load already running.
      C().WriteTLMFile->setChecked(true);
      countSeen = window_->Loader().SnapshotCount();
      // Right in a readout moves to the next snapshot among those decoded so far.
      QTest::keyClick(C().Text1[1], Qt::Key_Right);
      indicatorSeen = C().Text2->text();
      QTest::mouseClick(C().Option2[61], Qt::LeftButton);
    });
    window_->OpenPath(log);
    if (!ranDuringLoad) QSKIP("the load ended before the window's events ran");
    QVERIFY(openRefused);
    QVERIFY(countSeen >= 1);
    // With only one snapshot decoded there is nothing to move to, so the indicator is checked only
    // from two on.
    if (countSeen >= 2) QCOMPARE(indicatorSeen, QString("#2 / %1").arg(countSeen));
    QVERIFY(C().MenuFileOpen->isEnabled());
    // The load runs to its end despite the clicks made during it.
    QCOMPARE(window_->Loader().SnapshotCount(), static_cast<long long>(beacons));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(ReportPathFor(log.toStdString()))));
    QVERIFY(!window_->LastLoad().reportStarted);
    // The end of the load picks channel 0 again and charts every snapshot.
    QVERIFY(C().Option2[0]->isChecked());
    QCOMPARE(C().MSChart1->RowCount(), static_cast<long long>(beacons));
    // The busy cursor is restored when the load ends.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(messages_.isEmpty());
  }

  // Closed mid-load: the load stops, the previous report stays exactly as it
  // was and no temporary file is left.
  void closingDuringALoadStopsIt() {
    // A report from an earlier run already sits at the report's path; a stopped load must leave it
    // untouched.
    C().WriteTLMFile->setChecked(true);
    const int beacons = 200000;
    const QString log = Log("long.kss", uitest::FixtureLog(beacons));
    const QString report = QString::fromStdString(ReportPathFor(log.toStdString()));
    QVERIFY(uitest::WriteFile(report, "the previous report\r\n"));
    bool closedDuringLoad = false;
    // As in the load test above, this runs only if OpenPath handles events while loading;
    // otherwise the test is skipped.
    QTimer::singleShot(0, window_.get(), [&] {
      if (!window_->Loading()) return;
      closedDuringLoad = true;
      window_->close();
    });
    window_->OpenPath(log);
    if (!closedDuringLoad) QSKIP("the load ended before the window's events ran");
    // The load was stopped, so fewer than all snapshots were decoded and the window is closed.
    QVERIFY(window_->LastLoad().stopped);
    QVERIFY(window_->Loader().SnapshotCount() < beacons);
    QVERIFY(!window_->isVisible());
    QCOMPARE(uitest::ReadFile(report), QByteArray("the previous report\r\n"));
    // Hidden files included, so a leftover temporary report with the report's name in it would
    // show here.
    QCOMPARE(QDir(dir_.path()).entryList({"*long.tlm*"}, QDir::Files | QDir::Hidden),
             QStringList{"long.tlm"});
    QVERIFY(messages_.isEmpty());
  }

  // Every menu shortcut runs its command whichever control has the focus: a
  // read-only readout takes Ctrl+E as "end of line" unless the window keeps
  // it for Export CSV.
  void menuShortcutsWhateverHasTheFocus_data() {
    // Each row names the control that holds the focus when the shortcuts are pressed; readouts,
    // clock box, indicator and hex dump are line edits.
    QTest::addColumn<QString>("focus");  // object name of the control with the focus
    QTest::newRow("readout") << "Text1_0";
    QTest::newRow("last error readout") << "Text1_95";
    QTest::newRow("clock box") << "Text3_1";
    QTest::newRow("indicator") << "Text2";
    QTest::newRow("hex dump") << "Text4";
    QTest::newRow("selection mark") << "Option2_5";
    QTest::newRow("scroll bar") << "HScroll1";
    QTest::newRow("chart") << "MSChart1";
  }
  void menuShortcutsWhateverHasTheFocus() {
    QFETCH(QString, focus);
    C().WriteTLMFile->setChecked(false);
    window_->OpenPath(Log("keys.kss", uitest::FixtureLog(3)));
    int opens = 0, exports = 0, goTos = 0;
    // The askers only count their calls and answer as if cancelled, so no dialog opens and nothing
    // loads.
    window_->SetOpenFileAsker([&](QWidget*, const QString&, const QStringList&, const QString&) {
      ++opens;
      return QString();
    });
    window_->SetSaveFileAsker([&](QWidget*, const QString&, const QString&, const QString&) {
      ++exports;
      return QString();
    });
    window_->SetGoToAsker(
        [&](QWidget*, const GoToRequest&, long long, const GoToRunner&) { ++goTos; });
    // Exit and Info would take the window away: only that they are triggered is counted.
    disconnect(C().MenuFileExit, &QAction::triggered, window_.get(), nullptr);
    disconnect(C().MnuInfo, &QAction::triggered, window_.get(), nullptr);
    // With the window's handlers cut off, these spies count the triggers instead.
    QSignalSpy exited(C().MenuFileExit, &QAction::triggered);
    QSignalSpy info(C().MnuInfo, &QAction::triggered);

    // The control is found by its object name; a name missing from the window fails that row.
    auto* target = window_->findChild<QWidget*>(focus);
    QVERIFY(target != nullptr);
    // The window must be active for the key clicks to go through its shortcut handling while the
    // control has the focus.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    target->setFocus();
    QVERIFY(target->hasFocus());
    // The five keys together must reach each of the five commands exactly once, whatever control
    // has the focus.
    QTest::keyClick(target, Qt::Key_E, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_G, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_F1);
    QCOMPARE(exports, 1);
    QCOMPARE(opens, 1);
    QCOMPARE(goTos, 1);
    QCOMPARE(exited.count(), 1);
    QCOMPARE(info.count(), 1);
    // Keys that are no command's stay the control's.
    if (auto* box = qobject_cast<QLineEdit*>(target)) {
      // From the start of a line edit, Shift+End still selects all its text, so the window takes
      // only the command keys.
      box->setCursorPosition(0);
      QTest::keyClick(box, Qt::Key_End, Qt::ShiftModifier);
      QCOMPARE(box->selectedText(), box->text());
    }
  }

  // Each command of the File menu has a letter of its own.
  void fileMenuMnemonicsAreDistinct() {
    // Maps each mnemonic letter, in lower case, to the command text that took it; a second command
    // with the same letter fails.
    QMap<QChar, QString> taken;
    for (const QAction* action : C().MnuFile->actions()) {
      if (action->isSeparator()) continue;
      const QString text = action->text();
      // The mnemonic is the character after the first ampersand; an ampersand at the end of the
      // text counts as none.
      const qsizetype amp = text.indexOf('&');
      QVERIFY2(amp >= 0 && amp + 1 < text.size(), qPrintable(text + " has no mnemonic"));
      const QChar letter = text[amp + 1].toLower();
      QVERIFY2(!taken.contains(letter), qPrintable(text + " clashes with " + taken.value(letter)));
      taken.insert(letter, text);
    }
    QCOMPARE(taken.value('c'), QString("&Connect to Modem..."));
    QCOMPARE(taken.value('d'), QString("&Disconnect"));
  }

  // A load whose report would be larger than 1 GB, or than half the free
  // space where it goes, asks first: write it, or load without it. The size
  // and the free space are faked, so the logs stay small.
  void largeReportIsAskedAbout_data() {
    // The question comes when the estimate exceeds 1 GB or half the free space: 1 GB exactly and
    // 500000 of 1000000 free bytes are not asked about, 500001 is. With the free space unknown
    // only the 1 GB limit holds, and with Write TLM File off nothing is asked or written, whatever
    // the answer.
    QTest::addColumn<long long>("estimate");
    QTest::addColumn<long long>("freeBytes");  // -1: cannot be told
    QTest::addColumn<bool>("writeTlm");        // Write TLM File
    QTest::addColumn<bool>("answer");          // true: write it
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("written");
    // Decimal units; half of tb is far above every estimate in the rows that use it, so there only
    // the 1 GB limit can trigger the question.
    const long long gb = 1'000'000'000, tb = 1000 * gb;
    // clang-format off
    QTest::newRow("small")                  << 4000000LL << tb << true << false << false << true;
    QTest::newRow("1 GB exactly")           << gb        << tb << true << false << false << true;
    QTest::newRow("over 1 GB, written")     << gb + 1    << tb << true << true  << true  << true;
    QTest::newRow("over 1 GB, without")     << 3800 * gb / 1000 << tb << true << false << true << false;
    QTest::newRow("half the free space")    << 500000LL  << 1000000LL << true << false << false << true;
    QTest::newRow("over half, without")     << 500001LL  << 1000000LL << true << false << true  << false;
    QTest::newRow("over half, written")     << 500001LL  << 1000000LL << true << true  << true  << true;
    QTest::newRow("free space unknown")     << 500001LL  << -1LL      << true << false << false << true;
    QTest::newRow("report off")             << 5 * gb    << 1000LL    << false << true << false << false;
    // clang-format on
  }
  void largeReportIsAskedAbout() {
    QFETCH(long long, estimate);
    QFETCH(long long, freeBytes);
    QFETCH(bool, writeTlm);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, written);
    C().WriteTLMFile->setChecked(false);
    // A first log is loaded so the snapshot count seen at the question shows whether the big log
    // had started loading by then.
    window_->OpenPath(Log("before.kss", uitest::FixtureLog(2)));
    const QString log = Log("big.kss", uitest::FixtureLog(5));
    const QString report = QString::fromStdString(ReportPathFor(log.toStdString()));
    // The result is ignored; the report may well not exist.
    QFile::remove(report);
    QString probed, question;
    long long countWhenAsked = -1;
    // The probe fakes the report's size and the folder's free space and records the path it was
    // asked about; the second function plays the question and returns the fake answer.
    window_->SetReportQuestion(
        {[&](const QString& path) {
           probed = path;
           return ReportRoom{estimate,
                             freeBytes < 0 ? std::nullopt : std::optional<long long>(freeBytes)};
         },
         [&](QWidget*, const QString& q) {
           question = q;
           countWhenAsked = window_->Loader().SnapshotCount();  // nothing loaded yet
           return answer;
         }});
    // Set only after the first load, so that load was neither asked about nor reported.
    C().WriteTLMFile->setChecked(writeTlm);
    window_->OpenPath(log);
    QCOMPARE(!question.isEmpty(), asked);
    if (asked) {
      QCOMPARE(probed, log);
      // Two means the question came before any snapshot of big.kss was decoded.
      QCOMPARE(countWhenAsked, 2LL);
      QVERIFY2(question.startsWith(
                   QString("The report of big.kss would take about %1").arg(DataSize(estimate))),
               qPrintable(question));
    }
    QCOMPARE(window_->Loader().SnapshotCount(), 5LL);  // the log loads either way
    QCOMPARE(QFileInfo::exists(report), written);
    // Answering the question does not touch the Write TLM File setting.
    QCOMPARE(C().WriteTLMFile->isChecked(), writeTlm);  // the setting stays as it was
    if (asked && !written) {
      QVERIFY2(window_->StatusText().endsWith(
                   QString("No report for this log, as chosen (it would take about %1).")
                       .arg(DataSize(estimate))),
               qPrintable(window_->StatusText()));
    }
    QVERIFY(messages_.isEmpty());
  }

  // The estimate the question rests on: the log's size times the report's
  // growth, which a real report bears out, and the free space of its folder.
  void reportEstimateMatchesARealReport() {
    const QString log = Log("measured.kss", uitest::FixtureLog(300, QByteArray()));
    // Write TLM File is on by default, so the load below writes a real report to measure the probe
    // against.
    const ReportRoom room = ProbeReportRoom(log);
    const long long logSize = QFileInfo(log).size();
    QCOMPARE(room.estimate, EstimatedReportBytes(logSize));
    QVERIFY(room.freeBytes.has_value() && *room.freeBytes > 0);
    window_->OpenPath(log);
    const long long actual =
        QFileInfo(QString::fromStdString(ReportPathFor(log.toStdString()))).size();
    // The estimate must lie within ten percent of the report actually written.
    QVERIFY2(room.estimate > actual * 0.9 && room.estimate < actual * 1.1,
             qPrintable(QString("estimated %1, written %2").arg(room.estimate).arg(actual)));
    // The estimate for a missing log is 0, which exceeds neither limit, so no question comes
    // before the load's own failure.
    QCOMPARE(ProbeReportRoom(dir_.filePath("missing.kss")).estimate, 0LL);  // the load tells
  }

  void startOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<bool>("writeTlm");
    QTest::addColumn<bool>("error");
    // The option "--" ends the options, so a name starting with a dash is taken as a log;
    // "--no-tlm" switches Write TLM File off, and the screenshot file can follow as the next
    // argument or after "=".
    QTest::newRow("nothing") << QStringList{} << ""
                             << "" << true << false;
    QTest::newRow("log") << QStringList{"pass1.kss"} << "pass1.kss"
                         << "" << true << false;
    QTest::newRow("screenshot") << QStringList{"--screenshot", "a.png", "--no-tlm", "x.kss"}
                                << "x.kss"
                                << "a.png" << false << false;
    QTest::newRow("screenshot=") << QStringList{"--screenshot=b.png"} << ""
                                 << "b.png" << true << false;
    QTest::newRow("dash log") << QStringList{"--", "-odd.kss"} << "-odd.kss"
                              << "" << true << false;
    // A second log, an unknown option or "--screenshot" without a file each set an error; with two
    // logs the first is still kept as the log.
    QTest::newRow("two logs") << QStringList{"a.kss", "b.kss"} << "a.kss"
                              << "" << true << true;
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << ""
                             << "" << true << true;
    QTest::newRow("screenshot without file") << QStringList{"--screenshot"} << ""
                                             << "" << true << true;
  }
  void startOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, log);
    QFETCH(QString, screenshot);
    QFETCH(bool, writeTlm);
    QFETCH(bool, error);
    // Only the parsing is checked; the window built by init takes no part.
    const StartOptions o = ParseStartOptions(args);
    QCOMPARE(o.log, log);
    QCOMPARE(o.screenshot, screenshot);
    QCOMPARE(o.writeTlm, writeTlm);
    QCOMPARE(!o.error.isEmpty(), error);
  }
};

// Creates the application object and runs every private slot of the test class; the moc include
// below is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(CommandsTest)
#include "commands_test.moc"
