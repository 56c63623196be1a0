/*
 * Asks for a live session's modem and recording folder, words its state for display, and runs the
 * session itself. AskModemDialog builds a form for a network or a serial modem and returns the
 * settings chosen. LiveSession owns both a TCP socket and a serial port; Start points link_ at the
 * chosen one, opens the StreamSession's files and calls ConnectNow. Bytes go from OnReadyRead
 * through Take into session_, and a lost link passes through OnConnectionLost into kRetrying, a
 * one-second countdown that ends in ConnectNow again. End, which does nothing unless Start
 * succeeded, finishes the session and removes its files if no link was ever made and no bytes
 * came.
 */
#include "live_session.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "askers.h"
#include "file_names.h"

namespace ze4::ui {

namespace {

// The current folder, its name's bytes kept (QDir::currentPath would not).
QString CurrentFolder() {
  std::error_code failed;
  const std::filesystem::path here = std::filesystem::current_path(failed);
  // A current path that cannot be read gives "." instead.
  return failed ? QStringLiteral(".") : DecodeFileName(here.native());
}

}  // namespace

// Returns nullopt when cancelled, or when the field the chosen kind needs is empty after trimming:
// the device for serial, the host for network.
std::optional<ModemSettings> AskModemDialog(QWidget* parent, const ModemSettings& initial) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("Connect to Modem"));
  auto* network = new QRadioButton(QStringLiteral("&Network (KISS over TCP)"));
  network->setObjectName("ModemNetwork");
  auto* serial = new QRadioButton(QStringLiteral("&Serial port (KISS TNC, modem pseudo-terminal)"));
  serial->setObjectName("ModemSerial");
  (initial.serial ? serial : network)->setChecked(true);
  auto* host = new QLineEdit(initial.host);
  host->setObjectName("ModemHost");
  auto* port = new QSpinBox;
  port->setObjectName("ModemPort");
  port->setRange(1, 65535);
  port->setValue(initial.port);
  // The devices the system lists, and any path typed in: a pseudo-terminal
  // (direwolf -p) is never listed.
  auto* device = new QComboBox;
  device->setObjectName("ModemDevice");
  device->setEditable(true);
  device->setInsertPolicy(QComboBox::NoInsert);
  // Each port's system location is an item, with its description (or, lacking one, its
  // manufacturer) as the item's tooltip.
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QString what = info.description().isEmpty() ? info.manufacturer() : info.description();
    device->addItem(info.systemLocation());
    if (!what.isEmpty()) device->setItemData(device->count() - 1, what, Qt::ToolTipRole);
  }
  // With no initial device, the first listed port is proposed; with none listed either, the text
  // stays empty, and choosing serial then yields nullopt.
  device->setEditText(initial.device.isEmpty() && device->count() > 0 ? device->itemText(0)
                                                                      : initial.device);
  auto* baud = new QComboBox;
  baud->setObjectName("ModemBaud");
  for (const qint32 rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
    baud->addItem(QString::number(rate), rate);
  // A rate not in the list makes findData return -1, so the first entry is taken: an initial baud
  // of 300 shows as 1200.
  baud->setCurrentIndex(std::max(0, baud->findData(initial.baud)));
  const auto follow = [=] {
    host->setEnabled(network->isChecked());
    port->setEnabled(network->isChecked());
    device->setEnabled(serial->isChecked());
    baud->setEnabled(serial->isChecked());
  };
  // Radio buttons sharing a parent are auto-exclusive, so checking serial unchecks network and
  // this one signal covers both changes.
  QObject::connect(network, &QRadioButton::toggled, &dialog, follow);
  // Run once so the fields start enabled to match the initial choice.
  follow();
  auto* folder =
      new QLineEdit(initial.folder.isEmpty() ? DisplayFileName(CurrentFolder()) : initial.folder);
  folder->setObjectName("RecordingFolder");
  auto* browse = new QPushButton(QStringLiteral("Browse..."));
  // Capturing the dialog by reference holds because the button lives only while exec runs in this
  // scope.
  QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, folder] {
    QFileDialog chooser(&dialog, QStringLiteral("Folder for recordings"), folder->text());
    KeepFilesShut(chooser);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    // The folder field changes only when a folder was accepted.
    if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
      folder->setText(chooser.selectedFiles().constFirst());
  });
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder);
  folderRow->addWidget(browse);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Connect"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow(network);
  form->addRow(QStringLiteral("&Host:"), host);
  form->addRow(QStringLiteral("&Port:"), port);
  form->addRow(serial);
  form->addRow(QStringLiteral("&Device:"), device);
  form->addRow(QStringLiteral("&Baud:"), baud);
  // A row of a layout gets no buddy of its own: the label names the field.
  auto* folderLabel = new QLabel(QStringLiteral("&Recordings in:"));
  folderLabel->setBuddy(folder);
  form->addRow(folderLabel, folderRow);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The folder is taken as typed, untrimmed, unlike the host and the device.
  ModemSettings chosen{
      host->text().trimmed(), static_cast<quint16>(port->value()), folder->text(),
      serial->isChecked(),    device->currentText().trimmed(),     baud->currentData().toInt()};
  if (chosen.serial ? chosen.device.isEmpty() : chosen.host.isEmpty()) return std::nullopt;
  return chosen;
}

// No is the default button, so Enter answers no; only Yes returns true.
bool AskYesNoBox(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QStringLiteral("ZE4 Telemetry Decoder"), question,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QString LiveStatusText(LiveSession::State state, const QString& where, const QString& fault,
                       int retryIn, long long beacons, const QString& recordingName,
                       RemovedFiles removed) {
  // Example: state kEnded, where "/dev/ttyUSB0", fault "refused", name "a.kiss" and
  // kRecordingAndReport give "Disconnected from /dev/ttyUSB0 without ever connecting (refused):
  // its empty recording a.kiss and its report were removed." With an empty fault the parenthesis
  // is left out.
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
  // The count and the recording follow every other state: 1 beacon reads "1 beacon", 0 or 2 read
  // "beacons".
  text += QStringLiteral("   |   %1 %2   |   Recording: %3")
              .arg(beacons)
              .arg(beacons == 1 ? QStringLiteral("beacon") : QStringLiteral("beacons"))
              .arg(recordingName);
  return text;
}

LiveSession::LiveSession(BeaconLoader& loader, LoadObserver& observer, QObject* parent)
    : QObject(parent), loader_(loader), session_(loader, observer) {
  // The retry timer repeats every second and drives the countdown; the connect timer fires once to
  // bound a TCP attempt.
  retryTimer_.setInterval(1000);
  connectTimer_.setSingleShot(true);
  connect(&retryTimer_, &QTimer::timeout, this, &LiveSession::OnRetryTick);
  // A connection attempt that takes too long is abandoned and told as a failed connection, so it
  // is retried.
  connect(&connectTimer_, &QTimer::timeout, this, [this] {
    socket_.abort();
    OnConnectionLost(QStringLiteral("no answer within %1 s").arg(kConnectTimeoutMs / 1000));
  });
  connect(&socket_, &QTcpSocket::connected, this, &LiveSession::OnConnected);
  connect(&socket_, &QTcpSocket::readyRead, this, &LiveSession::OnReadyRead);
  // A close by the remote end gets its own wording; other errors use the socket's text.
  connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    OnConnectionLost(error == QAbstractSocket::RemoteHostClosedError
                         ? QStringLiteral("the modem program closed the connection")
                         : socket_.errorString());
  });
  connect(&serial_, &QSerialPort::readyRead, this, &LiveSession::OnReadyRead);
  connect(&serial_, &QSerialPort::errorOccurred, this, &LiveSession::OnSerialError);
}

void LiveSession::OnSerialError(QSerialPort::SerialPortError error) {
  // A device unplugged is a resource error; a pseudo-terminal whose modem
  // program ended is a read error. Either ends this opening of it.
  if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) return;
  if (state_ != State::kConnected) return;  // an open that failed says so itself
  OnConnectionLost(serial_.errorString());
}

// Signals are blocked while closing so that closing the link raises no error that would come back
// into OnConnectionLost or OnSerialError. Both links are closed, whichever one is in use, and the
// port's error is cleared before its next opening.
void LiveSession::DropLink() {
  socket_.blockSignals(true);
  socket_.abort();
  socket_.blockSignals(false);
  serial_.blockSignals(true);
  if (serial_.isOpen()) serial_.close();
  serial_.clearError();
  serial_.blockSignals(false);
}

LiveSession::~LiveSession() {
  // Ended up to the end, files closed, but nobody is told: the owner is going.
  blockSignals(true);
  End();
}

// On failure error must point somewhere, as it is written through. settings_, link_, where_ and
// recordingPath_ are set even when Start then fails; started_ stays false.
bool LiveSession::Start(const ModemSettings& settings, char decimalSep, QString* error) {
  settings_ = settings;
  link_ = settings.serial ? static_cast<QIODevice*>(&serial_) : &socket_;
  where_ =
      settings.serial
          ? settings.device
          : QString::fromStdString(
                KissEndpoint{settings.host.toStdString(), std::to_string(settings.port)}.Text());
  // The folder's name is kept as bytes, whatever they are (file_names.h):
  // Qt's own current path and joins would turn a name that is not UTF-8 into
  // one that does not exist.
  QString folder =
      settings.folder.isEmpty() ? CurrentFolder() : ResolveToolkitPath(settings.folder);
  // Ensures a separator, so the folder and the recording name join into a single path.
  if (!folder.endsWith('/')) folder += '/';
  // The recording's name comes from the current time.
  recordingPath_ = folder + QString::fromStdString(RecordingNameFor(std::time(nullptr)));
  if (loader_.Loading()) {
    *error = QStringLiteral("cannot connect while a log is loading");
    return false;
  }
  StreamOutputs outputs;
  outputs.recordingPath = EncodeFileName(recordingPath_).toStdString();
  outputs.decimalSep = decimalSep;
  outputs.more = more_;
  outputs.archivePath = archivePath_;
  const StreamSession::StartFailure failure = session_.Start(outputs);
  if (failure != StreamSession::StartFailure::kNone) {
    // No session without its report: nothing it made stays behind.
    *error = DecodeFileName(session_.Error());
    if (session_.RecordingNameTaken())
      *error += QStringLiteral(" (a recording never replaces a file)");
    return false;
  }
  // Per-session flags start fresh, and backoff_ is reset.
  started_ = true;
  everConnected_ = false;
  filesRemoved_ = false;
  backoff_.Reset();
  ConnectNow();
  return true;
}

QString LiveSession::ReportPath() const { return DecodeFileName(session_.ReportPath()); }

// A second call, or one without a successful Start, returns at once through started_.
void LiveSession::End() {
  if (!started_) return;
  started_ = false;
  // Timers stop before the link drops, so no retry or timeout runs after the end.
  retryTimer_.stop();
  connectTimer_.stop();
  DropLink();
  // Whatever is still waiting in the socket was received: it is kept too.
  const StreamSession::Result ended = session_.Finish();
  result_ = ended.load;
  if (ended.recordingFailed) {
    lastFault_ = DecodeFileName(session_.Error());
    result_.readFailed = true;
  }
  // Files go only when no link was ever made and no byte was taken; a session that connected keeps
  // its files even if they are empty.
  if (!everConnected_ && ended.bytesTaken == 0) {
    session_.RemoveCreated();
    filesRemoved_ = true;
  }
  // Ended is emitted after the state reads kEnded, so a listener sees the final state.
  SetState(State::kEnded);
  emit Ended();
}

void LiveSession::ConnectNow() {
  retryTimer_.stop();
  SetState(State::kConnecting);
  if (settings_.serial) {
    // Opening a device answers at once: no connection to wait for.
    serial_.setPortName(settings_.device);
    // The chain stops at the first setting that fails, and errorString then tells which.
    const bool opened = serial_.open(QIODevice::ReadWrite) && serial_.setBaudRate(settings_.baud) &&
                        serial_.setDataBits(QSerialPort::Data8) &&
                        serial_.setParity(QSerialPort::NoParity) &&
                        serial_.setStopBits(QSerialPort::OneStop) &&
                        serial_.setFlowControl(QSerialPort::NoFlowControl);
    if (!opened) {
      const QString why = serial_.errorString();
      DropLink();
      // Told as a connection that failed: state kConnecting, so it is retried.
      OnConnectionLost(why);
      return;
    }
    serial_.clear(QSerialPort::Input);  // nothing from before the session
    OnConnected();
    return;
  }
  // The timer is armed before connecting; OnConnected stops it and its timeout aborts the attempt.
  connectTimer_.start(kConnectTimeoutMs);
  socket_.connectToHost(settings_.host, settings_.port);
}

void LiveSession::OnConnected() {
  connectTimer_.stop();
  // everConnected_ is what keeps End from removing the session's files.
  everConnected_ = true;
  // Keep-alive applies to TCP only; a serial device has no such option.
  if (!settings_.serial) socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
  SetState(State::kConnected);
}

// Reads in 64 KiB pieces until kSliceBytes are taken or the link has nothing left.
void LiveSession::OnReadyRead() {
  // A burst is taken in slices, the window's events running between them, so
  // that the display keeps up with it.
  char buffer[64 * 1024];
  bool took = false;
  for (std::size_t taken = 0; taken < kSliceBytes;) {
    const qint64 n = link_->read(buffer, sizeof buffer);
    if (n <= 0) break;
    // A chunk the session cannot take ends the whole session.
    if (!Take(buffer, static_cast<std::size_t>(n))) {
      End();
      return;
    }
    taken += static_cast<std::size_t>(n);
    took = true;
  }
  if (took) {
    // Data arriving resets backoff_, so a later loss starts the delays over.
    backoff_.Reset();
    emit DataTaken();
  }
  // Bytes left in the socket's buffer raise no new readyRead: come back for them.
  if (link_->bytesAvailable() > 0) QTimer::singleShot(0, this, &LiveSession::OnReadyRead);
}

bool LiveSession::Take(const char* data, std::size_t n) {
  return session_.Take(reinterpret_cast<const std::uint8_t*>(data), n);
}

// A loss while already retrying or ended is ignored, so two reports of one failure count once.
void LiveSession::OnConnectionLost(const QString& why) {
  if (state_ == State::kEnded || state_ == State::kRetrying) return;
  connectTimer_.stop();
  // Bytes that arrived with the close are still taken.
  if (state_ == State::kConnected) OnReadyRead();
  // The drain above can end the session through a failing Take, so the state is checked again.
  if (state_ == State::kEnded) return;
  DropLink();
  // A frame the lost connection cut off ends here, in the recording and the
  // decoder alike, as a load of the recording will read it.
  const std::uint64_t before = session_.BytesTaken();
  // If the session cannot close the cut frame, it ends instead of retrying.
  if (!session_.ConnectionLost()) {
    End();
    return;
  }
  // DataTaken is emitted only when closing the cut frame added bytes.
  if (session_.BytesTaken() != before) emit DataTaken();
  lastFault_ = why;
  // retryLeft_ holds the seconds to wait, counted down by OnRetryTick.
  retryLeft_ = backoff_.Next();
  SetState(State::kRetrying);
  retryTimer_.start();
}

void LiveSession::OnRetryTick() {
  // Example: with retryLeft_ at 3, the first two ticks leave 2 and 1 and emit StateChanged to
  // refresh the countdown; the third reaches 0 and reconnects.
  if (--retryLeft_ > 0) {
    emit StateChanged();
    return;
  }
  ConnectNow();
}

// StateChanged is emitted on every call, even when the state is unchanged.
void LiveSession::SetState(State s) {
  state_ = s;
  emit StateChanged();
}

}  // namespace ze4::ui
