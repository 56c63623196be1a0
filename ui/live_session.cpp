#include "live_session.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <ctime>

#include "framing.h"
#include "live_tool.h"

namespace ze4::ui {

std::optional<ModemSettings> AskModemDialog(QWidget* parent, const ModemSettings& initial) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("Connect to Modem"));
  auto* host = new QLineEdit(initial.host);
  host->setObjectName("ModemHost");
  auto* port = new QSpinBox;
  port->setObjectName("ModemPort");
  port->setRange(1, 65535);
  port->setValue(initial.port);
  auto* folder = new QLineEdit(initial.folder.isEmpty() ? QDir::currentPath() : initial.folder);
  folder->setObjectName("RecordingFolder");
  auto* browse = new QPushButton(QStringLiteral("Browse..."));
  QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, folder] {
    const QString chosen = QFileDialog::getExistingDirectory(
        &dialog, QStringLiteral("Folder for recordings"), folder->text());
    if (!chosen.isEmpty()) folder->setText(chosen);
  });
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder);
  folderRow->addWidget(browse);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Connect"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow(QStringLiteral("Host:"), host);
  form->addRow(QStringLiteral("Port:"), port);
  form->addRow(QStringLiteral("Recordings in:"), folderRow);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted || host->text().trimmed().isEmpty()) return std::nullopt;
  return ModemSettings{host->text().trimmed(), static_cast<quint16>(port->value()), folder->text()};
}

bool AskYesNoBox(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QStringLiteral("ZE4 Telemetry Decoder"), question,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QString LiveStatusText(LiveSession::State state, const QString& where, const QString& fault,
                       int retryIn, long long beacons, const QString& recordingName,
                       RemovedFiles removed) {
  if (state == LiveSession::State::kEnded && removed != RemovedFiles::kNone) {
    return QStringLiteral(
               "Disconnected from %1 without ever connecting%2: its empty recording %3 "
               "%4 removed.")
        .arg(where, fault.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(fault), recordingName,
             removed == RemovedFiles::kRecordingAndReport ? QStringLiteral("and its report were")
                                                          : QStringLiteral("was"));
  }
  QString text;
  switch (state) {
    case LiveSession::State::kConnecting:
      text = QStringLiteral("Connecting to %1").arg(where);
      break;
    case LiveSession::State::kConnected: text = QStringLiteral("Connected to %1").arg(where); break;
    case LiveSession::State::kRetrying:
      text = QStringLiteral("No connection to %1 (%2), retrying in %3 s")
                 .arg(where, fault)
                 .arg(retryIn);
      break;
    case LiveSession::State::kEnded:
      text = QStringLiteral("Disconnected from %1").arg(where);
      break;
  }
  text += QStringLiteral("   |   %1 %2   |   Recording: %3")
              .arg(beacons)
              .arg(beacons == 1 ? QStringLiteral("beacon") : QStringLiteral("beacons"))
              .arg(recordingName);
  return text;
}

LiveSession::LiveSession(BeaconLoader& loader, LoadObserver& observer, QObject* parent)
    : QObject(parent), loader_(loader), observer_(observer) {
  retryTimer_.setInterval(1000);
  connectTimer_.setSingleShot(true);
  connect(&retryTimer_, &QTimer::timeout, this, &LiveSession::OnRetryTick);
  connect(&connectTimer_, &QTimer::timeout, this, [this] {
    socket_.abort();
    OnConnectionLost(QStringLiteral("no answer within %1 s").arg(kConnectTimeoutMs / 1000));
  });
  connect(&socket_, &QTcpSocket::connected, this, &LiveSession::OnConnected);
  connect(&socket_, &QTcpSocket::readyRead, this, &LiveSession::OnReadyRead);
  connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    OnConnectionLost(error == QAbstractSocket::RemoteHostClosedError
                         ? QStringLiteral("the modem program closed the connection")
                         : socket_.errorString());
  });
}

LiveSession::~LiveSession() {
  // Ended up to the end, files closed, but nobody is told: the owner is going.
  blockSignals(true);
  End();
}

bool LiveSession::Start(const ModemSettings& settings, char decimalSep, QString* error) {
  settings_ = settings;
  where_ = QString::fromStdString(
      KissEndpoint{settings.host.toStdString(), std::to_string(settings.port)}.Text());
  const QDir folder(settings.folder.isEmpty() ? QDir::currentPath() : settings.folder);
  recordingPath_ = folder.filePath(QString::fromStdString(RecordingNameFor(std::time(nullptr))));
  const std::string recording = QFile::encodeName(recordingPath_).toStdString();
  if (loader_.Loading()) {
    *error = QStringLiteral("cannot connect while a log is loading");
    return false;
  }
  if (!recording_.Open(recording, JournalFile::Mode::kNewFile)) {
    *error = QString::fromLocal8Bit(recording_.Error().c_str());
    if (recording_.Exists()) *error += QStringLiteral(" (a recording never replaces a file)");
    return false;
  }
  report_ = std::make_unique<JournalReport>(decimalSep);
  loader_.BeginStream(recording, recording_.Id(), observer_, report_.get());
  if (!report_->Error().empty() || !loader_.StreamCanGoOn()) {
    // No session without its report: nothing it made stays behind.
    const LoadResult ended = loader_.EndStream();
    *error =
        QString::fromLocal8Bit((ended.outOfMemory ? ended.logError : report_->Error()).c_str());
    report_->RemoveCreated();
    recording_.RemoveCreated();
    report_.reset();
    return false;
  }
  started_ = true;
  everConnected_ = false;
  filesRemoved_ = false;
  bytes_ = 0;
  backoff_.Reset();
  ConnectNow();
  return true;
}

QString LiveSession::ReportPath() const {
  return report_ ? QFile::decodeName(QByteArray::fromStdString(report_->ReportPath())) : QString();
}

void LiveSession::End() {
  if (!started_) return;
  started_ = false;
  retryTimer_.stop();
  connectTimer_.stop();
  socket_.blockSignals(true);
  socket_.abort();
  socket_.blockSignals(false);
  // Whatever is still waiting in the socket was received: it is kept too.
  result_ = loader_.EndStream();
  if (recording_.IsOpen() && !recording_.Close()) {
    lastFault_ = QString::fromLocal8Bit(recording_.Error().c_str());
    result_.readFailed = true;
  }
  if (!everConnected_ && bytes_ == 0) {
    if (report_) report_->RemoveCreated();
    recording_.RemoveCreated();
    filesRemoved_ = true;
  }
  SetState(State::kEnded);
  emit Ended();
}

void LiveSession::ConnectNow() {
  retryTimer_.stop();
  SetState(State::kConnecting);
  connectTimer_.start(kConnectTimeoutMs);
  socket_.connectToHost(settings_.host, settings_.port);
}

void LiveSession::OnConnected() {
  connectTimer_.stop();
  everConnected_ = true;
  socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
  SetState(State::kConnected);
}

void LiveSession::OnReadyRead() {
  // A burst is taken in slices, the window's events running between them, so
  // that the display keeps up with it.
  char buffer[64 * 1024];
  bool took = false;
  for (std::size_t taken = 0; taken < kSliceBytes;) {
    const qint64 n = socket_.read(buffer, sizeof buffer);
    if (n <= 0) break;
    if (!Take(buffer, static_cast<std::size_t>(n))) {
      End();
      return;
    }
    taken += static_cast<std::size_t>(n);
    took = true;
  }
  if (took) {
    backoff_.Reset();
    emit DataTaken();
  }
  // Bytes left in the socket's buffer raise no new readyRead: come back for them.
  if (socket_.bytesAvailable() > 0) QTimer::singleShot(0, this, &LiveSession::OnReadyRead);
}

bool LiveSession::Take(const char* data, std::size_t n) {
  recording_.Append(std::string_view(data, n));
  if (!recording_.Flush()) {
    lastFault_ = QString::fromLocal8Bit(recording_.Error().c_str());
    return false;
  }
  bytes_ += n;
  return loader_.FeedStream(reinterpret_cast<const std::uint8_t*>(data), n);
}

void LiveSession::OnConnectionLost(const QString& why) {
  if (state_ == State::kEnded || state_ == State::kRetrying) return;
  connectTimer_.stop();
  // Bytes that arrived with the close are still taken.
  if (state_ == State::kConnected) OnReadyRead();
  if (state_ == State::kEnded) return;
  socket_.abort();
  // A frame the lost connection cut off ends here, in the recording and the
  // decoder alike, as a load of the recording will read it.
  if (loader_.StreamInFrame()) {
    static constexpr char kFend[] = {static_cast<char>(FEND)};
    if (!Take(kFend, 1)) {
      End();
      return;
    }
    emit DataTaken();
  }
  lastFault_ = why;
  retryLeft_ = backoff_.Next();
  SetState(State::kRetrying);
  retryTimer_.start();
}

void LiveSession::OnRetryTick() {
  if (--retryLeft_ > 0) {
    emit StateChanged();
    return;
  }
  ConnectNow();
}

void LiveSession::SetState(State s) {
  state_ = s;
  emit StateChanged();
}

}  // namespace ze4::ui
