// The menu commands and the window's side of a load.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <new>
#include <system_error>

#include "channel_chart.h"
#include "conversions.h"
#include "csv.h"
#include "csv_export.h"
#include "display.h"
#include "file_names.h"
#include "file_session.h"
#include "info_dialog.h"
#include "layout.h"
#include "live_window.h"
#include "load_observer.h"
#include "main_window.h"
#include "run_files.h"

namespace ze4::ui {

namespace {

// A read-only line edit claims some keys the window's menus use as editing
// keys (Ctrl+E moves its cursor to the end of the line): a key that is a menu
// command's shortcut is refused to the control, so that the command runs
// whichever control has the focus.
class MenuShortcutsFirst : public QObject {
 public:
  explicit MenuShortcutsFirst(QMainWindow* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride &&
        IsMenuShortcut(*static_cast<QKeyEvent*>(event))) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool IsMenuShortcut(const QKeyEvent& key) const {
    const QKeySequence pressed(key.keyCombination());
    for (QAction* item : window_->menuBar()->actions()) {
      const QList<QAction*> actions =
          item->menu() != nullptr ? item->menu()->actions() : QList<QAction*>{item};
      for (const QAction* action : actions) {
        if (action->isEnabled() && action->shortcuts().contains(pressed)) return true;
      }
    }
    return false;
  }
  QMainWindow* window_;
};

}  // namespace

void MainWindow::KeepMenuShortcuts() {
  auto* filter = new MenuShortcutsFirst(this);
  for (QWidget* child : centralWidget()->findChildren<QWidget*>())
    child->installEventFilter(filter);
}

void MainWindow::FileOpen() {
  if (loading_ || Exporting()) return;
  if (!AskEndLiveSession()) return;
  const QStringList filters = QtNameFilters(kOpenFilterList);
  const QString path =
      ResolveToolkitPath(openFileAsker_(this, QString(), filters, filters.constFirst()));
  lastChosenPath_ = path;
  OpenPath(path);
}

void MainWindow::OpenPath(const QString& path) {
  if (loading_ || Exporting()) return;
  if (!AskEndLiveSession()) return;
  if (path.isEmpty()) {
    InitChannelCatalogue();
    return;
  }
  CloseArchive();  // the window shows the log alone, as without an archive
  InitChannelCatalogue();
  LoadBeaconLog(path);
}

void MainWindow::LoadBeaconLog(const QString& path) {
  if (loading_ || Exporting()) return;
  // A report of gigabytes, or one that would take most of the free space,
  // is the operator's choice, made before the load starts.
  long long declinedReport = 0;
  if (c_.WriteTLMFile->isChecked() && reportQuestion_.probe) {
    const ReportRoom room = reportQuestion_.probe(path);
    if (ReportNeedsAsking(room) && !reportQuestion_.ask(this, ReportQuestionText(path, room)))
      declinedReport = room.estimate;
  }
  loading_ = true;
  UpdateCommands();
  QApplication::setOverrideCursor(Qt::BusyCursor);

  // The window and the report print numbers with the same separator.
  decimalSep_ = LocaleDecimalSeparator();
  WindowLoadObserver observer(
      c_, summary_,
      {[this, path] { BeginLoadDisplay(path); },
       [this](std::uint64_t bytesRead, std::uint64_t fileSize) { FollowLoad(bytesRead, fileSize); },
       [this] { return shownDuringLoad_ != 0; }});
  observer.SetStopFlag(&closeAfterLoad_);
  HoldMemoryReserve();
  FileOutputs outputs;
  outputs.report = declinedReport == 0;
  outputs.decimalSep = decimalSep_;
  lastLoad_ = LoadLogFile(loader_, EncodeFileName(path).toStdString(), observer, outputs);
  loading_ = false;
  // The load filled the memory: give the window room to show what it holds.
  if (lastLoad_.outOfMemory) memoryReserve_.reset();
  progress_->hide();

  if (lastLoad_.logOpened) {
    FinishLoad();
  } else {
    QApplication::restoreOverrideCursor();
  }
  UpdateCommands();
  if (closeAfterLoad_) {
    emit LoadFinished();
    QApplication::quit();
    return;
  }
  // One word on the outcome, after the load: the status bar always, a
  // message box when the log or its report failed.
  const LoadOutcome outcome = DescribeLoad(lastLoad_, path, declinedReport);
  ShowStatus(outcome.text);
  emit LoadFinished();
  if (outcome.failed) ShowProblem(outcome.text);
}

// The log opened: from here on the store fills with its snapshots, so the
// window names it and shows nothing of the previous log.
void MainWindow::BeginLoadDisplay(const QString& path) {
  loadedPath_ = path;
  LeaveLiveDisplay();  // the status and title are the log's from here on
  setWindowTitle(WindowTitleFor(path, kWindowCaption));
  ShowStatus(LoadingText(path));
  ClearReadouts();
  c_.Text2->clear();
  c_.Text3[kSourceCallBox]->clear();  // the sender of a frame of the previous log
  shownDuringLoad_ = 0;
  c_.MSChart1->Clear();
  ResetLimitChecks();
  ForgetFoundBeacons();
  QProgressBar* progress = progress_;
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setFormat(LoadProgressText(0, 0));
  progress->setTextVisible(true);
  progress->setToolTip(QStringLiteral("Reading %1").arg(DisplayFileName(path)));
  progress->show();
}

// The end of a load, in the order the window has always followed: navigation
// enabled, pointer restored, indicator from the position held so far, range
// set, snapshot shown, channel 0 picked and charted.
void MainWindow::FinishLoad() {
  QScrollBar* scroll = c_.HScroll1;
  const long long count = loader_.SnapshotCount();
  scroll->setEnabled(true);
  QApplication::restoreOverrideCursor();
  c_.Text2->setText(IndicatorText(scroll->value(), count));
  c_.Text2->setCursorPosition(0);
  // The minimum stays 1; with no snapshot the range is 1..1, so the bar can
  // only ever select snapshot 1, which then shows empty readouts.
  scroll->setMaximum(
      static_cast<int>(std::clamp<long long>(count, 1, std::numeric_limits<int>::max())));
  CheckLimitsOnScreen();
  ShowPosition(scroll->value());
  if (!c_.Option2[0]->isChecked()) {
    c_.Option2[0]->setChecked(true);  // runs SelectChannel(0), which charts it
  } else {
    SelectChannel(0);  // alone, also when others were charted beside it
  }
}

void MainWindow::UpdateCommands() {
  const bool busy = loading_ || Exporting();
  c_.MenuFileOpen->setEnabled(!busy);
  c_.MenuFileExportCsv->setEnabled(!busy && !loadedPath_.isEmpty());
  if (live_) live_->connect->setEnabled(!busy && !LiveSessionActive());
  if (archive_) {
    const bool writable = archive_->archive != nullptr;
    archive_->create->setEnabled(!busy && !LiveSessionActive());
    archive_->open->setEnabled(!busy && !LiveSessionActive());
    archive_->add->setEnabled(!busy && writable && !LiveSessionActive());
    // Time needs a timeline: a log's beacons stand at their numbers.
    const bool timeline = archive_->onScreen;
    archive_->axisTime->setEnabled(timeline);
    archive_->passesShown->setEnabled(timeline);
    (timeline && archive_->timeAxis ? archive_->axisTime : archive_->axisBeacon)->setChecked(true);
  }
  goToAction_->setEnabled(loader_.SnapshotCount() > 0);
  if (find_) {
    for (QAction* a : {find_->find, find_->next, find_->previous})
      a->setEnabled(loader_.SnapshotCount() > 0);
  }
}

void MainWindow::ExportCsv() {
  if (loading_ || Exporting() || loadedPath_.isEmpty()) return;
  // Named as ze4-tlm names a report: beside the log, never the log itself.
  const std::string log = EncodeFileName(loadedPath_).toStdString();
  const QString suggested = DecodeFileName(CsvPathBesideLog(log, FileIdOf(log)));
  const QString path = ResolveToolkitPath(
      saveFileAsker_(this, "Export CSV", DisplayFileName(suggested), "CSV Files (*.csv)"));
  if (path.isEmpty()) return;
  // The log on screen (and a live session's report) is never replaced by it.
  RunFiles files;
  files.AddInput(RunFile::Named(log, "the log", true));
  if (LiveSessionActive() && !Live()->ReportPath().isEmpty()) {
    // The session writes its report: an output, not a log it reads.
    files.Add(RunFile::Named(EncodeFileName(Live()->ReportPath()).toStdString(), "the live report",
                             false));
  }
  const std::string refusal =
      files.Add(RunFile::Named(EncodeFileName(path).toStdString(), "the CSV", false));
  if (!refusal.empty()) {
    const QString text = QStringLiteral("Export refused: %1.").arg(CoreText(refusal));
    ShowNote(text);
    ShowProblem(text);
    return;
  }
  if (export_ == nullptr) {
    export_ = new CsvExportJob(this);
    connect(export_, &CsvExportJob::Progress, this, &MainWindow::OnExportProgress);
    connect(export_, &CsvExportJob::Finished, this, &MainWindow::OnExportFinished);
  }
  try {
    export_->Start(path, loader_.Store());
  } catch (const std::system_error& e) {  // no thread could be started
    ShowProblem(QStringLiteral("Export failed: %1.").arg(QString::fromLocal8Bit(e.what())));
    return;
  }
  exportPath_ = path;
  UpdateCommands();
  QProgressBar* progress = progress_;
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setFormat("%p %");
  progress->setTextVisible(true);
  progress->setToolTip(QStringLiteral("Writing %1").arg(DisplayFileName(path)));
  progress->show();
  cancelExport_->show();
  ShowNote(ExportingText(0, loader_.SnapshotCount(), path));
}

bool MainWindow::Exporting() const { return export_ != nullptr && export_->Running(); }

void MainWindow::CancelExport() {
  if (!Exporting()) return;
  export_->Cancel();
  ShowNote("Cancelling the export...");
}

void MainWindow::OnExportProgress(long long written, long long total) {
  if (!Exporting()) return;
  progress_->setValue(total > 0 ? static_cast<int>(written * 100 / total) : 100);
  ShowNote(ExportingText(written, total, exportPath_));
}

void MainWindow::OnExportFinished(ExportEnd end, long long beacons, const QString& path,
                                  const QString& error) {
  progress_->hide();
  cancelExport_->hide();
  UpdateCommands();
  const QString text = DescribeExport(end, beacons, path, error);
  ShowNote(text);
  emit ExportFinished();
  if (end == ExportEnd::Failed) ShowProblem(text);
}

void MainWindow::ExitProgram() {
  close();
  QApplication::quit();
}

void MainWindow::ShowInfo() {
  if (!info_) info_ = new InfoDialog(this);
  info_->show();
  info_->raise();
  info_->activateWindow();
}

}  // namespace ze4::ui
