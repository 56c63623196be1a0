#include "main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "channel_chart.h"
#include "conversions.h"
#include "csv_export.h"
#include "file_names.h"
#include "info_dialog.h"
#include "layout.h"
#include "live_window.h"
#include "picture.h"

namespace ze4::ui {

namespace {

// The one local .kss file a drag carries, or an empty text. The name is
// taken from the URL's percent-encoded bytes, so a name that is not UTF-8
// arrives whole.
// The local files dropped, by name.
QStringList DroppedFiles(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) return {};
    paths << DecodeFileName(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
  }
  return paths;
}

bool IsLog(const QString& path) { return path.endsWith(".kss", Qt::CaseInsensitive); }
bool IsArchive(const QString& path) { return path.endsWith(".ze4db", Qt::CaseInsensitive); }

}  // namespace

QStringList QtNameFilters(const QString& filterList) {
  const QStringList parts = filterList.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    const qsizetype paren = description.lastIndexOf(" (");
    if (paren >= 0) description.truncate(paren);
    const QString pattern = parts[i + 1] == "*.*" ? QStringLiteral("*") : parts[i + 1];
    filters << QStringLiteral("%1 (%2)").arg(description, pattern);
  }
  return filters;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      openFileAsker_(AskOpenFileDialog),
      saveFileAsker_(AskSaveFileDialog),
      presentMessage_(ShowMessageBox) {
  setWindowTitle(kWindowCaption);
  setWindowIcon(SpacecraftIcon());
  setAcceptDrops(true);

  BuildMainWindow(*this, TwipScale::OfPrimaryScreen(), c_);

  connect(c_.MenuFileOpen, &QAction::triggered, this, &MainWindow::FileOpen);
  connect(c_.MenuFileExportCsv, &QAction::triggered, this, &MainWindow::ExportCsv);
  connect(c_.MenuFileExit, &QAction::triggered, this, &MainWindow::ExitProgram);
  connect(c_.MnuInfo, &QAction::triggered, this, &MainWindow::ShowInfo);
  connect(c_.HScroll1, &QScrollBar::valueChanged, this, &MainWindow::OnScroll);
  connect(c_.Option2Group, &QButtonGroup::idToggled, this, &MainWindow::OnOptionToggled);
  // A plain click on the channel picked charts it alone again.
  connect(c_.Option2Group, &QButtonGroup::idClicked, this, [this](int channel) {
    if (charted_ != QList<int>{channel}) SelectChannel(channel);
  });
  // A picture that could not be saved is told where a saved one is, and in a message box.
  connect(c_.MSChart1, &ChannelChart::Problem, this, [this](const QString& m) {
    statusBar()->showMessage(m, 10000);
    ShowProblem(m);
  });
  connect(c_.MSChart1, &ChannelChart::RowClicked, this, &MainWindow::OnRowClicked);
  connect(c_.MenuViewStacked, &QAction::toggled, this, &MainWindow::ApplyChartLayout);
  connect(c_.MenuViewXY, &QAction::toggled, this, &MainWindow::ApplyChartLayout);
  connect(c_.MSChart1, &ChannelChart::Saved, this,
          [this](const QString& m) { statusBar()->showMessage(m, 10000); });
  // The thumb shows each snapshot it passes while dragged.
  c_.HScroll1->setTracking(true);

  goToAction_ = new QAction("&Go to Beacon...", this);
  goToAction_->setObjectName("MenuGoTo");
  goToAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  goToAction_->setEnabled(false);
  const QList<QAction*> fileActions = c_.MnuFile->actions();
  const qsizetype afterExport = fileActions.indexOf(c_.MenuFileExportCsv) + 1;
  c_.MnuFile->insertAction(
      afterExport > 0 && afterExport < fileActions.size() ? fileActions[afterExport] : nullptr,
      goToAction_);
  connect(goToAction_, &QAction::triggered, this, &MainWindow::GoToBeacon);
  goToAsker_ = AskGoToDialog;
  BuildStatusBar();
  HoldMemoryReserve();
  InstallLiveCommands();
  InstallArchiveCommands();
  InstallLimitCommands();
  InstallFindCommands();

  // Navigation keys reach the window whichever control has the focus.
  for (QWidget* child : centralWidget()->findChildren<QWidget*>()) child->installEventFilter(this);
  KeepMenuShortcuts();

  decimalSep_ = LocaleDecimalSeparator();
  InitChannelCatalogue();

  FitToScreen(*this);
}

MainWindow::~MainWindow() {
  // The export's worker reads the store, which goes with this window.
  if (export_ != nullptr) {
    export_->Cancel();
    export_->Wait();
  }
}

// The status bar, outside the layout: what the window is doing or how its
// last load or export ended, the progress of a long one, and the button that
// cancels an export.
void MainWindow::BuildStatusBar() {
  statusText_ = new ElidedLabel(this);
  statusText_->setObjectName("StatusText");
  statusBar()->addWidget(statusText_, 1);
  statusBar()->setSizeGripEnabled(false);
  // The progress figure ("42 %, 1234 beacons") needs the room of the status
  // bar, so the layout's own small progress bar stays unused.
  c_.LoadProgress->hide();
  progress_ = new QProgressBar(this);
  progress_->setObjectName("StatusProgress");
  progress_->setMinimumWidth(200);
  progress_->setTextVisible(true);
  statusBar()->addPermanentWidget(progress_);
  cancelExport_ = new QPushButton("Cancel Export", this);
  cancelExport_->setObjectName("CancelExport");
  statusBar()->addPermanentWidget(cancelExport_);
  connect(cancelExport_, &QPushButton::clicked, this, &MainWindow::CancelExport);
  // As tall from the start as with the progress and the button shown, so the
  // window's client area does not change when they come and go.
  statusBar()->setMinimumHeight(statusBar()->sizeHint().height());
  progress_->hide();
  cancelExport_->hide();
}

void MainWindow::HoldMemoryReserve() noexcept {
  constexpr std::size_t kReserveBytes = 64 << 20;
  if (memoryReserve_) return;
  try {
    memoryReserve_.reset(new char[kReserveBytes]);  // left untouched: costs no RAM
  } catch (const std::bad_alloc&) {
  }
}

void MainWindow::OutOfMemory() noexcept {
  memoryReserve_.reset();
  try {
    const QString text = QStringLiteral(
        "Out of memory: the last command could not be completed. The beacons loaded stay.");
    ShowStatus(text);
    ShowProblem(text);
  } catch (const std::bad_alloc&) {
  }
}

QString MainWindow::StatusText() const { return statusText_->FullText(); }

void MainWindow::ShowStatus(const QString& text) { statusText_->SetFullText(text); }

void MainWindow::InitChannelCatalogue() {
  ze4::InitChannelCatalogue(catalogue_);
  for (int i = 0; i < kChannelCount; ++i) {
    const auto ch = static_cast<std::size_t>(i);
    c_.Label1[ch]->setText(QString::fromStdString(catalogue_[ch].Label));
    if (i < kValueCount) c_.Label2[ch]->setText(QString::fromStdString(catalogue_[ch].Unit));
  }
  for (std::size_t i = 0; i <= 3; ++i) c_.Text1[i]->clear();
}

void MainWindow::SetSaveFileAsker(SaveFileAsker asker) {
  c_.MSChart1->SetSaveFileAsker(asker);
  saveFileAsker_ = std::move(asker);
}

void MainWindow::ShowProblem(const QString& text) { presentMessage_(this, text); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Ctrl+click on a channel's mark adds it to the chart (or takes it off)
  // instead of picking it.
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
      type == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const int channel = c_.Option2Group->id(qobject_cast<QAbstractButton*>(watched));
    if (channel >= 0 && mouse->button() == Qt::LeftButton &&
        mouse->modifiers().testFlag(Qt::ControlModifier)) {
      if (type == QEvent::MouseButtonRelease &&
          static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint()))
        ToggleChartChannel(channel);
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool plain = key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
    if (plain && Navigate(key->key())) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  const bool plain =
      event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
  if (plain && Navigate(event->key())) {
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (info_) info_->close();
  if (find_->dialog) find_->dialog->close();
  if (Exporting()) {  // the export stops; its file is not written
    export_->Cancel();
    export_->Wait();
  }
  EndLiveSessionForClose();
  if (loading_) closeAfterLoad_ = true;  // the load stops at its next pause, then the program ends
  event->accept();
}

// A log dropped opens as File > Open opens it; an archive opens; with an
// archive open, logs dropped (one or several) are added to it.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (loading_ || Exporting()) return;
  const QStringList paths = DroppedFiles(event->mimeData());
  const bool logs = !paths.isEmpty() && std::all_of(paths.begin(), paths.end(), IsLog);
  if ((paths.size() == 1 && (IsLog(paths[0]) || IsArchive(paths[0]))) ||
      (logs && archive_->archive)) {
    event->acceptProposedAction();
  }
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (loading_ || Exporting()) return;
  const QStringList paths = DroppedFiles(event->mimeData());
  if (paths.isEmpty()) return;
  const bool logs = std::all_of(paths.begin(), paths.end(), IsLog);
  // Handled after the drop has returned, so the program the files came from is not kept waiting.
  if (logs && archive_->archive && !LiveSessionActive()) {
    event->acceptProposedAction();
    QTimer::singleShot(0, this, [this, paths] { AddLogsToArchivePaths(paths); });
  } else if (paths.size() == 1 && IsArchive(paths[0])) {
    event->acceptProposedAction();
    QTimer::singleShot(0, this, [this, path = paths[0]] { OpenArchivePath(path, false); });
  } else if (paths.size() == 1 && IsLog(paths[0])) {
    event->acceptProposedAction();
    QTimer::singleShot(0, this, [this, path = paths[0]] { OpenPath(path); });
  }
}

}  // namespace ze4::ui
