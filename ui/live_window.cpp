// Live sessions in the window: File > Connect to Modem..., File > Disconnect,
// the status bar, and a display that follows the beacons as they arrive.
#include "live_window.h"

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <algorithm>
#include <limits>

#include "conversions.h"
#include "display.h"
#include "file_names.h"
#include "layout.h"
#include "main_window.h"
#include "status.h"

namespace ze4::ui {

void WindowStreamObserver::SourceCall(std::string_view text) { sourceCall_.Set(text); }

bool WindowStreamObserver::WriteReport() { return c_.WriteTLMFile->isChecked(); }

void WindowStreamObserver::Problem(std::string_view message) {
  problems_ << QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size()));
}

QStringList WindowStreamObserver::TakeProblems() {
  QStringList taken;
  taken.swap(problems_);
  return taken;
}

void MainWindow::InstallLiveCommands() {
  live_ = std::make_unique<LiveParts>(c_);
  // Mnemonics clear of the File menu's others (Open, Export, Go to, Exit).
  live_->connect = new QAction(QStringLiteral("&Connect to Modem..."), this);
  live_->connect->setObjectName("MenuFileConnect");
  live_->disconnect = new QAction(QStringLiteral("&Disconnect"), this);
  live_->disconnect->setObjectName("MenuFileDisconnect");
  live_->disconnect->setEnabled(false);
  QAction* before = c_.MenuFileExportCsv;
  c_.MnuFile->insertAction(before, live_->connect);
  c_.MnuFile->insertAction(before, live_->disconnect);
  c_.MnuFile->insertSeparator(before);
  connect(live_->connect, &QAction::triggered, this, &MainWindow::ConnectToModem);
  connect(live_->disconnect, &QAction::triggered, this, &MainWindow::DisconnectModem);
  live_->refresh.setSingleShot(true);
  live_->chart.setSingleShot(true);
  connect(&live_->refresh, &QTimer::timeout, this, &MainWindow::RefreshLive);
  connect(&live_->chart, &QTimer::timeout, this, &MainWindow::PlotLiveChart);
}

void MainWindow::SetModemAsker(ModemAsker asker) { live_->askModem = std::move(asker); }
void MainWindow::SetQuestionAsker(QuestionAsker asker) { live_->askQuestion = std::move(asker); }

const LiveSession* MainWindow::Live() const { return live_->session.get(); }

bool MainWindow::LiveSessionActive() const {
  return live_->session && live_->session->CurrentState() != LiveSession::State::kEnded;
}

QString MainWindow::LiveStatus() const {
  if (!live_->session || !live_->onScreen) return QString();
  const LiveSession& s = *live_->session;
  RemovedFiles removed = RemovedFiles::kNone;
  if (s.FilesRemoved()) {
    removed =
        s.Result().reportStarted ? RemovedFiles::kRecordingAndReport : RemovedFiles::kRecording;
  }
  return LiveStatusText(s.CurrentState(), s.Where(), s.LastFault(), s.RetryInSeconds(),
                        loader_.SnapshotCount(), DisplayBaseName(s.RecordingPath()), removed);
}

void MainWindow::ShowNote(const QString& text) {
  if (live_->onScreen) {
    live_->note = text;
    ShowLiveStatus();
  } else {
    ShowStatus(text);
  }
}

void MainWindow::LeaveLiveDisplay() {
  live_->onScreen = false;
  live_->note.clear();
}

void MainWindow::ConnectToModem() {
  // Not during an export either: a session's start empties the store the
  // export reads.
  if (loading_ || Exporting() || LiveSessionActive()) return;
  const std::optional<ModemSettings> settings = live_->askModem(this, live_->lastSettings);
  if (settings) StartLiveSession(*settings);
}

bool MainWindow::StartLiveSession(const ModemSettings& settings) {
  if (loading_ || Exporting() || LiveSessionActive()) return false;
  InitChannelCatalogue();
  decimalSep_ = LocaleDecimalSeparator();
  live_->observer.TakeProblems();
  auto session = std::make_unique<LiveSession>(loader_, live_->observer);
  // With an archive open, the session adds to it as beacons arrive.
  session->SetMoreOutputs(LiveArchiveOutputs(),
                          archive_->archive ? archive_->archive->Path() : std::string());
  QString error;
  if (!session->Start(settings, decimalSep_, &error)) {
    ShowProblem(error);
    return false;
  }
  live_->session = std::move(session);
  live_->lastSettings = settings;
  connect(live_->session.get(), &LiveSession::DataTaken, this, &MainWindow::OnLiveData);
  connect(live_->session.get(), &LiveSession::StateChanged, this, &MainWindow::ShowLiveStatus);
  connect(live_->session.get(), &LiveSession::Ended, this, &MainWindow::OnLiveEnded);

  // Nothing of an earlier log stays on screen: the session starts empty,
  // and the status and the title are the session's alone.
  live_->onScreen = true;
  live_->note.clear();
  setWindowTitle(
      LiveWindowTitle(live_->session->RecordingPath(), live_->session->Where(), kWindowCaption));
  live_->shownCount = 0;
  shownDuringLoad_ = 0;
  summary_.Clear();  // the chart's extremes were those of the earlier log's beacons
  ResetLimitChecks();
  ForgetFoundBeacons();
  {
    const QSignalBlocker quiet(c_.HScroll1);
    c_.HScroll1->setRange(1, 1);
    c_.HScroll1->setValue(1);
  }
  c_.HScroll1->setEnabled(false);
  for (QLineEdit* box : c_.Text1) box->clear();
  for (std::size_t i = 1; i <= 3; ++i) c_.Text3[i]->clear();
  // An earlier session's last sender, never shown, is no sender of this one.
  live_->observer.ForgetSourceCall();
  c_.Text4->clear();
  c_.Text2->setText(IndicatorText(1, 0));
  PlotChannel(std::max(selectedChannel_, 0));
  loadedPath_ = live_->session->RecordingPath();
  c_.MenuFileExportCsv->setEnabled(true);

  live_->connect->setEnabled(false);
  live_->disconnect->setEnabled(true);
  live_->sinceRefresh.invalidate();
  live_->sinceChart.invalidate();
  ShowLiveStatus();
  return true;
}

void MainWindow::DisconnectModem() {
  if (live_->session) live_->session->End();
}

bool MainWindow::AskEndLiveSession() {
  if (!LiveSessionActive()) return true;
  const QString question =
      QStringLiteral("The window is connected to the modem at %1.\nDisconnect and open a log?")
          .arg(live_->session->Where());
  if (!live_->askQuestion(this, question)) return false;
  DisconnectModem();
  return true;
}

// The one status of the window while the session is on screen: the
// session's, then what the window last said about its work (an export).
void MainWindow::ShowLiveStatus() {
  if (!live_->session || !live_->onScreen) return;
  const QString text = LiveStatus() + LiveArchiveNote();
  ShowStatus(live_->note.isEmpty() ? text : text + QStringLiteral("   |   ") + live_->note);
}

void MainWindow::OnLiveData() {
  // At most one refresh per interval: a burst of beacons becomes a few
  // screen updates, a beacon at a modem's pace is shown at once.
  if (live_->refresh.isActive()) return;
  const qint64 since = live_->sinceRefresh.isValid() ? live_->sinceRefresh.elapsed()
                                                     : std::numeric_limits<qint64>::max();
  if (since >= LiveParts::kRefreshMs) {
    RefreshLive();
  } else {
    live_->refresh.start(static_cast<int>(LiveParts::kRefreshMs - since));
  }
}

void MainWindow::RefreshLive() {
  live_->sinceRefresh.restart();
  // Until the display follows a beacon, Source Call shows the last frame's sender.
  if (shownDuringLoad_ == 0) live_->observer.ShowSourceCall();
  ShowLiveStatus();
  const long long count = loader_.SnapshotCount();
  if (count == live_->shownCount) return;
  QScrollBar* scroll = c_.HScroll1;
  // The operator on the last beacon follows the new ones; anywhere else the
  // display stays where it is and only the range grows.
  const bool follow = live_->shownCount == 0 || scroll->value() >= live_->shownCount;
  const bool first = live_->shownCount == 0;
  live_->shownCount = count;
  FollowLiveLimits();
  const int top = static_cast<int>(std::min<long long>(count, std::numeric_limits<int>::max()));
  scroll->setEnabled(true);
  scroll->setMaximum(top);
  if (follow) {
    if (scroll->value() == top) {
      OnScroll(top);
    } else {
      scroll->setValue(top);  // runs OnScroll
    }
  } else {
    c_.Text2->setText(IndicatorText(scroll->value(), count));
    c_.Text2->setCursorPosition(0);
  }
  if (first && selectedChannel_ < 0) {
    c_.Option2[0]->setChecked(true);  // runs SelectChannel(0), which charts it
    live_->sinceChart.restart();
    return;
  }
  const qint64 since = live_->sinceChart.isValid() ? live_->sinceChart.elapsed()
                                                   : std::numeric_limits<qint64>::max();
  if (since >= LiveParts::kChartMs) {
    PlotLiveChart();
  } else if (!live_->chart.isActive()) {
    live_->chart.start(static_cast<int>(LiveParts::kChartMs - since));
  }
}

void MainWindow::PlotLiveChart() {
  live_->sinceChart.restart();
  PlotChannel(std::max(selectedChannel_, 0));
}

void MainWindow::OnLiveEnded() {
  live_->refresh.stop();
  live_->chart.stop();
  RefreshLive();
  PlotLiveChart();
  lastLoad_ = live_->session->Result();
  live_->disconnect->setEnabled(false);
  FinishLiveArchive();
  if (live_->session->FilesRemoved()) {
    // Nothing to export or name: the recording is gone.
    loadedPath_.clear();
    if (live_->onScreen)
      setWindowTitle(LiveWindowTitle(QString(), live_->session->Where(), kWindowCaption));
  }
  UpdateCommands();
  ShowLiveStatus();
  QStringList problems = live_->observer.TakeProblems();
  if (lastLoad_.readFailed && !live_->session->LastFault().isEmpty())
    problems << live_->session->LastFault();
  if (!problems.isEmpty() && !live_->closing) {
    ShowProblem(QStringLiteral("The session with the modem at %1 ended with %2 beacons:\n%3")
                    .arg(live_->session->Where())
                    .arg(lastLoad_.beacons)
                    .arg(problems.join('\n')));
  }
}

void MainWindow::EndLiveSessionForClose() {
  live_->closing = true;
  DisconnectModem();
}

}  // namespace ze4::ui
