// The menu commands and the window's side of a load.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>

#include "decoder/conversions.h"
#include "display.h"
#include "info_dialog.h"
#include "load_observer.h"
#include "main_window.h"
#include "report/csv.h"
#include "report/tlm_report.h"

namespace ze4::ui {

void MainWindow::FileOpen() {
  if (loading_) return;
  const QStringList filters = QtNameFilters(kOpenFilterList);
  const QString path = openFileAsker_(this, QString(), filters, filters.constFirst());
  lastChosenPath_ = path;
  OpenPath(path);
}

void MainWindow::OpenPath(const QString& path) {
  if (loading_) return;
  InitChannelCatalogue();
  if (!path.isEmpty()) LoadBeaconLog(path);
}

void MainWindow::LoadBeaconLog(const QString& path) {
  if (loading_) return;
  loading_ = true;
  c_.MenuFileOpen->setEnabled(false);
  c_.MenuFileExportCsv->setEnabled(false);
  c_.LoadProgress->setValue(0);
  c_.LoadProgress->show();
  QApplication::setOverrideCursor(Qt::BusyCursor);

  // The window and the report print numbers with the same separator.
  decimalSep_ = LocaleDecimalSeparator();
  TlmReport report(decimalSep_);
  WindowLoadObserver observer(
      c_, [this] { GrowNavigationDuringLoad(); },
      [this](const QString& text) { ShowProblem(text); });
  observer.SetStopFlag(&closeAfterLoad_);
  lastLoad_ = loader_.LoadBeaconLog(QFile::encodeName(path).toStdString(), observer, &report);
  loading_ = false;

  if (lastLoad_.logOpened) {
    loadedPath_ = path;
    FinishLoad();
  } else {
    QApplication::restoreOverrideCursor();
  }
  c_.LoadProgress->hide();
  c_.MenuFileOpen->setEnabled(true);
  c_.MenuFileExportCsv->setEnabled(!loadedPath_.isEmpty());
  emit LoadFinished();
  if (closeAfterLoad_) QApplication::quit();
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
  // only ever select snapshot 1, which the table always has.
  scroll->setMaximum(
      static_cast<int>(std::clamp<long long>(count, 1, std::numeric_limits<int>::max())));
  ShowSnapshot(scroll->value());
  if (!c_.Option2[0]->isChecked()) c_.Option2[0]->setChecked(true);  // runs SelectChannel(0)
  PlotChannel(0);
}

void MainWindow::ExportCsv() {
  if (loading_ || loadedPath_.isEmpty()) return;
  const QFileInfo log(loadedPath_);
  const QString suggested = log.dir().filePath(log.completeBaseName() + ".csv");
  const QString path = saveFileAsker_(this, "Export CSV", suggested, "CSV Files (*.csv)");
  if (path.isEmpty()) return;
  std::string error;
  if (!WriteCsvFile(QFile::encodeName(path).toStdString(), loader_.Store(), &error)) {
    ShowProblem(QString::fromLocal8Bit(error.c_str()));
  }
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
