// The window's live session: a QTcpSocket to a modem program's KISS port or
// a QSerialPort to a modem's device, the transport of a StreamSession, which keeps the recording
// and the journal report and feeds the window's loader through its stream source. What arrives is
// appended to the recording first, then decoded by the same code as a log file, so the window
// shows, and the report holds, what a load of the recording gives.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "endpoint.h"
#include "loader.h"
#include "stream_session.h"

class QWidget;

namespace ze4::ui {

// Where the modem is and where recordings go: a KISS TCP port, or a serial
// device (a hardware TNC, a modem program's pseudo-terminal).
struct ModemSettings {
  QString host = QStringLiteral("localhost");
  quint16 port = 8001;
  QString folder;       // recordings' folder; empty: the current folder
  bool serial = false;  // the serial device below instead of the network
  QString device;       // its path, e.g. /dev/ttyUSB0 or /dev/pts/3
  qint32 baud = 9600;   // raw, 8N1, no flow control
};

// Asks for the modem settings (File > Connect to Modem...); nullopt when cancelled.
using ModemAsker =
    std::function<std::optional<ModemSettings>(QWidget* parent, const ModemSettings& initial)>;
std::optional<ModemSettings> AskModemDialog(QWidget* parent, const ModemSettings& initial);
// Asks a yes/no question; true for yes.
using QuestionAsker = std::function<bool(QWidget* parent, const QString& question)>;
bool AskYesNoBox(QWidget* parent, const QString& question);

class LiveSession : public QObject {
  Q_OBJECT

 public:
  enum class State { kConnecting, kConnected, kRetrying, kEnded };

  // loader and observer outlive the session.
  LiveSession(BeaconLoader& loader, LoadObserver& observer, QObject* parent = nullptr);
  ~LiveSession() override;

  // Creates the recording Q7KZ-<UTC time>.kss in the settings' folder and
  // its report (when the observer's setting is on), both never over a file,
  // starts the stream load and connects. False with the reason in *error
  // when the recording or the report cannot be created (then neither is left
  // behind) or the loader is busy.
  bool Start(const ModemSettings& settings, char decimalSep, QString* error);
  // Outputs the session feeds besides its own (an archive it adds to, whose
  // file no output may be); set before Start.
  void SetMoreOutputs(std::vector<BeaconSink*> more, std::string archivePath) {
    more_ = std::move(more);
    archivePath_ = std::move(archivePath);
  }
  // Disconnects, ends the load (a frame cut off is examined as at the end of
  // a log), closes the recording and the report. A session that never
  // connected (a mistyped host, a modem that was not running) removes them:
  // they hold nothing and would only stand in the way. Emits Ended once.
  void End();

  State CurrentState() const { return state_; }
  int RetryInSeconds() const { return retryLeft_; }
  QString Where() const { return where_; }
  QString RecordingPath() const { return recordingPath_; }
  // The session's report; empty when it writes none.
  QString ReportPath() const;
  QString LastFault() const { return lastFault_; }      // why the last attempt or connection failed
  const LoadResult& Result() const { return result_; }  // once ended
  std::uint64_t BytesReceived() const { return session_.BytesTaken(); }
  bool EverConnected() const { return everConnected_; }
  // The session ended without ever connecting and its files were removed.
  bool FilesRemoved() const { return filesRemoved_; }

  // Bytes taken from the socket before the window's events run again.
  static constexpr std::size_t kSliceBytes = 256 * 1024;
  // Connection attempts give up after this long without an answer.
  static constexpr int kConnectTimeoutMs = 10000;

 signals:
  void StateChanged();
  void DataTaken();  // a piece arrived, was recorded and decoded
  void Ended();

 private:
  void ConnectNow();
  void OnConnected();
  void OnReadyRead();
  void OnConnectionLost(const QString& why);
  void OnSerialError(QSerialPort::SerialPortError error);
  void DropLink();  // closes the link without a word
  void OnRetryTick();
  bool Take(const char* data, std::size_t n);  // false: the recording failed
  void SetState(State s);

  BeaconLoader& loader_;
  StreamSession session_;  // the recording, the report, and the rules of a stream
  QTcpSocket socket_;
  QSerialPort serial_;
  QIODevice* link_ = &socket_;  // the one of the two the settings chose
  QTimer retryTimer_;
  QTimer connectTimer_;
  Backoff backoff_;
  ModemSettings settings_;
  std::vector<BeaconSink*> more_;
  std::string archivePath_;
  QString where_;
  QString recordingPath_;
  QString lastFault_;
  LoadResult result_;
  State state_ = State::kEnded;
  int retryLeft_ = 0;
  bool started_ = false;  // between Start and End
  bool everConnected_ = false;
  bool filesRemoved_ = false;
};

// What a session that never connected removed.
enum class RemovedFiles { kNone, kRecording, kRecordingAndReport };

// The status bar's text: state, beacons received, the recording's name.
// fault: why the connection was lost or refused, shown while retrying and
// after a session that never connected, whose files are then gone.
QString LiveStatusText(LiveSession::State state, const QString& where, const QString& fault,
                       int retryIn, long long beacons, const QString& recordingName,
                       RemovedFiles removed = RemovedFiles::kNone);

}  // namespace ze4::ui
