// The window's live sessions against the scripted KISS server: beacons
// arrive and the display follows the last one, a lost connection is shown
// and retried, File > Disconnect ends the session with a recording whose
// report is the session's, File > Open asks to disconnect first, the CSV
// never goes to the session's files, a session whose report's name is taken
// does not start.
#include "live_window.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "app.h"
#include "endpoint.h"
#include "file_names.h"
#include "fixture.h"
#include "kiss_server.h"
#include "main_window.h"
#include "tlm_report.h"
#include "tlm_tool.h"

using namespace ze4;
using namespace ze4::ui;
using testing::BeaconFrames;
using testing::ScriptedKissServer;
using testing::ServerStep;

class LiveWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> window_;
  QStringList messages_;

  const Controls& C() const { return window_->Ui(); }
  QAction* Menu(const char* name) const { return window_->findChild<QAction*>(name); }
  ModemSettings Settings(const ScriptedKissServer& server) const {
    ModemSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = static_cast<quint16>(server.Port());
    settings.folder = dir_.path();
    return settings;
  }
  static QByteArray Bytes(const std::vector<std::uint8_t>& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
  }

 private slots:
  void init() {
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    messages_.clear();
    window_ = std::make_unique<MainWindow>();
    window_->SetMessagePresenter([this](QWidget*, const QString& text) { messages_ << text; });
    window_->SetQuestionAsker([](QWidget*, const QString&) {
      qFatal("unexpected question");
      return false;
    });
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  void beaconsArriveAndTheDisplayFollowsTheLastOne() {
    ScriptedKissServer server;
    QVERIFY(server.Start({{ServerStep::Send(BeaconFrames(3, 0)), ServerStep::Pause(700),
                           ServerStep::Send(BeaconFrames(2, 3)), ServerStep::Pause(1500),
                           ServerStep::Send(BeaconFrames(2, 5))}}));
    ModemSettings offered;
    window_->SetModemAsker([&](QWidget*, const ModemSettings& initial) {
      offered = initial;
      return std::optional<ModemSettings>(Settings(server));
    });
    Menu("MenuFileConnect")->trigger();
    // The dialog's defaults: the conventional KISS port on this machine.
    QCOMPARE(offered.host, QString("localhost"));
    QCOMPARE(offered.port, quint16(8001));
    QVERIFY(window_->LiveSessionActive());
    QVERIFY(!Menu("MenuFileConnect")->isEnabled());
    QVERIFY(Menu("MenuFileDisconnect")->isEnabled());

    QTRY_COMPARE(window_->Loader().SnapshotCount(), 3LL);
    QTRY_COMPARE(C().HScroll1->value(), 3);
    QCOMPARE(C().Text3[2]->text(), QString("2"));  // sequence number of the third beacon
    QCOMPARE(C().Text2->text(), QString("#3 / 3"));
    QTRY_VERIFY(window_->LiveStatus().contains("Connected to 127.0.0.1:"));
    QVERIFY(window_->LiveStatus().contains("3 beacons"));
    QVERIFY(window_->LiveStatus().contains("Recording: Q7KZ-"));
    QCOMPARE(window_->SelectedChannel(), 0);

    QTRY_COMPARE(window_->Loader().SnapshotCount(), 5LL);
    QTRY_COMPARE(C().HScroll1->value(), 5);
    QCOMPARE(C().Text3[2]->text(), QString("4"));

    // The operator steps back: new beacons extend the range, the display stays.
    C().HScroll1->setValue(2);
    QCOMPARE(C().Text3[2]->text(), QString("1"));
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 7LL);
    QTRY_COMPARE(C().HScroll1->maximum(), 7);
    QCOMPARE(C().HScroll1->value(), 2);
    QCOMPARE(C().Text3[2]->text(), QString("1"));
    QCOMPARE(C().Text2->text(), QString("#2 / 7"));
    QVERIFY(messages_.isEmpty());
  }

  void lostConnectionIsShownAndTheRecordingGivesTheSameReport() {
    const std::vector<std::uint8_t> cut = BeaconFrames(1, 2);
    std::vector<std::uint8_t> first = BeaconFrames(2);
    first.insert(first.end(), cut.begin(), cut.begin() + 120);  // a beacon cut mid-frame
    const std::vector<std::uint8_t> second = BeaconFrames(2, 10);
    ScriptedKissServer server;
    QVERIFY(
        server.Start({{ServerStep::Send(first), ServerStep::Close()}, {ServerStep::Send(second)}}));
    C().WriteTLMFile->setChecked(true);
    QVERIFY(window_->StartLiveSession(Settings(server)));
    QTRY_VERIFY(window_->LiveStatus().contains(
        "(the modem program closed the connection), retrying in 1 s"));
    QVERIFY(window_->LiveStatus().contains("3 beacons"));  // the cut beacon is closed and kept
    QCOMPARE(window_->Live()->LastFault(), QString("the modem program closed the connection"));
    QTRY_COMPARE_WITH_TIMEOUT(window_->Loader().SnapshotCount(), 5LL, 5000);
    QTRY_VERIFY(window_->LiveStatus().contains("Connected"));

    Menu("MenuFileDisconnect")->trigger();
    QVERIFY(!window_->LiveSessionActive());
    QVERIFY(window_->LiveStatus().startsWith("Disconnected from 127.0.0.1:"));
    QVERIFY(Menu("MenuFileConnect")->isEnabled());
    QVERIFY(!Menu("MenuFileDisconnect")->isEnabled());
    QCOMPARE(window_->LastLoad().beacons, 5LL);
    QVERIFY(messages_.isEmpty());

    // The recording holds what arrived, the cut frame closed by an FEND, and
    // the session's report is the one ze4-tlm writes for the recording.
    const QString recording = window_->Live()->RecordingPath();
    QByteArray expected = Bytes(first) + QByteArray(1, '\xC0') + Bytes(second);
    QCOMPARE(uitest::ReadFile(recording), expected);
    const QString report =
        QFileInfo(recording).path() + "/" + QFileInfo(recording).completeBaseName() + ".tlm";
    const QString batch = dir_.filePath("batch.tlm");
    std::ostringstream out, err;
    QCOMPARE(RunTlmTool({"-o", batch.toStdString(), recording.toStdString()}, out, err), 0);
    QCOMPARE(uitest::ReadFile(report), uitest::ReadFile(batch));
  }

  // While connected, File > Export CSV... writes to neither of the session's
  // files, and the refusal names the file picked for what it is.
  void exportRefusesTheSessionsFiles_data() {
    QTest::addColumn<bool>("report");  // the report picked, else the recording
    QTest::addColumn<QString>("why");  // %1: the file picked
    QTest::newRow("recording") << false << "it is the log %1";
    QTest::newRow("report") << true << "the live report goes to %1, the same file";
  }
  void exportRefusesTheSessionsFiles() {
    QFETCH(bool, report);
    QFETCH(QString, why);
    ScriptedKissServer server;
    QVERIFY(server.Start({{ServerStep::Send(BeaconFrames(2))}}));
    C().WriteTLMFile->setChecked(true);
    QVERIFY(window_->StartLiveSession(Settings(server)));
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 2LL);
    const QString picked =
        report ? window_->Live()->ReportPath() : window_->Live()->RecordingPath();
    const QByteArray bytes = uitest::ReadFile(picked);
    const QStringList before = uitest::Entries(dir_.path());

    window_->SetSaveFileAsker(
        [&](QWidget*, const QString&, const QString&, const QString&) { return picked; });
    C().MenuFileExportCsv->trigger();
    QVERIFY(!window_->Exporting());
    QCOMPARE(messages_, QStringList{QString("Export refused: refusing to write the CSV to %1: %2.")
                                        .arg(picked, why.arg(picked))});
    QCOMPARE(uitest::ReadFile(picked), bytes);
    QCOMPARE(uitest::Entries(dir_.path()), before);
    QVERIFY(window_->LiveSessionActive());
  }

  // A session never writes its report over a file: when the report's name is
  // taken the session is refused, saying why, and leaves no recording.
  void sessionWhoseReportNameIsTakenDoesNotStart() {
    // The names are by the second the session starts: every one it may pick
    // is taken, a few seconds either side of now.
    QStringList taken;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 2; t <= now + 10; ++t) {
      const QString recording = dir_.filePath(QString::fromStdString(RecordingNameFor(t)));
      const QString report = QString::fromStdString(ReportPathFor(recording.toStdString()));
      QVERIFY(uitest::WriteFile(report, "an earlier report " + report.toUtf8() + "\r\n"));
      taken << report;
    }
    const QStringList before = uitest::Entries(dir_.path());
    ScriptedKissServer server;
    QVERIFY(server.Start({{ServerStep::Send(BeaconFrames(2))}}));
    C().WriteTLMFile->setChecked(true);

    QVERIFY(!window_->StartLiveSession(Settings(server)));
    QVERIFY(!window_->LiveSessionActive());
    QVERIFY(Menu("MenuFileConnect")->isEnabled());
    QCOMPARE(messages_.size(), 1);
    const auto named = std::find_if(taken.cbegin(), taken.cend(), [&](const QString& r) {
      return messages_.first().contains(r);
    });
    QVERIFY2(named != taken.cend(), qPrintable(messages_.first()));
    for (const QString& report : taken)
      QCOMPARE(uitest::ReadFile(report), "an earlier report " + report.toUtf8() + "\r\n");
    QCOMPARE(uitest::Entries(dir_.path()), before);  // no recording, no other file
  }

  void openWhileConnectedAsksToDisconnectFirst() {
    ScriptedKissServer server;
    QVERIFY(server.Start({{ServerStep::Send(BeaconFrames(2))}}));
    QVERIFY(window_->StartLiveSession(Settings(server)));
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 2LL);

    QString asked;
    window_->SetQuestionAsker([&](QWidget*, const QString& q) {
      asked = q;
      return false;
    });
    window_->SetOpenFileAsker([](QWidget*, const QString&, const QStringList&, const QString&) {
      qFatal("the file dialog came before the question");
      return QString();
    });
    C().MenuFileOpen->trigger();
    QVERIFY(asked.contains("Disconnect"));
    QVERIFY(window_->LiveSessionActive());

    const QString log = dir_.filePath("other.kss");
    QVERIFY(uitest::WriteFile(log, uitest::FixtureLog(4)));
    window_->SetQuestionAsker([](QWidget*, const QString&) { return true; });
    window_->SetOpenFileAsker(
        [&](QWidget*, const QString&, const QStringList&, const QString&) { return log; });
    C().MenuFileOpen->trigger();
    QVERIFY(!window_->LiveSessionActive());
    QCOMPARE(window_->Loader().SnapshotCount(), 4LL);
    QVERIFY(window_->LastLoad().logOpened);
  }

  // One status and one title, those of the source on screen: a log, then a
  // session (nothing of the log's status left beside it), then an empty log
  // (nothing of the session's). Source Call shows the sender of the beacon
  // on screen, not that of the last frame received.
  void statusAndTitleFollowTheSourceOnScreen() {
    const QString caption = "Tolvane ZE-4 Telemetry Decoder";
    C().WriteTLMFile->setChecked(false);
    window_->OpenPath(dir_.filePath("pass.kss"));  // not there yet: refused, nothing shown
    messages_.clear();
    QVERIFY(uitest::WriteFile(dir_.filePath("pass.kss"), uitest::FixtureLog(11)));
    window_->OpenPath(dir_.filePath("pass.kss"));
    QCOMPARE(window_->windowTitle(), "pass.kss - " + caption);
    QCOMPARE(window_->StatusText(),
             QString("pass.kss: 11 beacons, 12 frames examined. Report off."));
    QCOMPARE(C().Text3[3]->text(), QString("Q7KZ"));

    // Another station's frame, received once the display follows beacon 3.
    const std::vector<std::uint8_t> frames = BeaconFrames(3);
    const QByteArray other = uitest::KissFrame(uitest::Ax25("CQ", "N0CALL", "hello"));
    ScriptedKissServer server;
    QVERIFY(server.Start({{ServerStep::Send(frames), ServerStep::Pause(300),
                           ServerStep::Send({other.begin(), other.end()})}}));
    QVERIFY(window_->StartLiveSession(Settings(server)));
    const QString recording = QFileInfo(window_->Live()->RecordingPath()).fileName();
    QCOMPARE(
        window_->windowTitle(),
        QString("%1 (modem 127.0.0.1:%2) - %3").arg(recording).arg(server.Port()).arg(caption));
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 3LL);
    QTRY_VERIFY(window_->StatusText().startsWith("Connected to 127.0.0.1:"));
    QTRY_VERIFY(window_->StatusText().contains("3 beacons"));
    QCOMPARE(window_->StatusText(), window_->LiveStatus());
    QVERIFY(!window_->StatusText().contains("pass.kss"));
    QVERIFY(!window_->StatusText().contains("Report off"));
    QCOMPARE(window_->StatusText(),
             QString("Connected to 127.0.0.1:%1   |   3 beacons   |   Recording: %2")
                 .arg(server.Port())
                 .arg(recording));
    QTRY_COMPARE(C().HScroll1->value(), 3);
    QTRY_COMPARE(window_->Live()->BytesReceived(), frames.size() + std::size_t(other.size()));
    QTest::qWait(2 * LiveParts::kRefreshMs);          // and the window has refreshed since
    QCOMPARE(C().Text3[3]->text(), QString("Q7KZ"));  // beacon 3's sender, not N0CALL
    C().HScroll1->setValue(1);
    QCOMPARE(C().Text3[3]->text(), QString("Q7KZ"));

    // An export says how it went beside the session's status.
    const QString csv = dir_.filePath("live.csv");
    window_->SetSaveFileAsker(
        [&](QWidget*, const QString&, const QString&, const QString&) { return csv; });
    QSignalSpy exported(window_.get(), &MainWindow::ExportFinished);
    C().MenuFileExportCsv->trigger();
    QVERIFY(exported.wait(10000));
    QCOMPARE(window_->StatusText(),
             window_->LiveStatus() + QString("   |   Exported 3 beacons to %1.").arg(csv));

    Menu("MenuFileDisconnect")->trigger();
    QCOMPARE(window_->StatusText().section("   |   ", 0, 1),
             QString("Disconnected from 127.0.0.1:%1   |   3 beacons").arg(server.Port()));
    QVERIFY(window_->windowTitle().startsWith(recording));  // its beacons are still on screen

    QVERIFY(uitest::WriteFile(dir_.filePath("empty.kss"), QByteArray()));
    window_->OpenPath(dir_.filePath("empty.kss"));
    QCOMPARE(window_->windowTitle(), "empty.kss - " + caption);
    QCOMPARE(
        window_->StatusText(),
        QString("empty.kss: no beacons from Q7KZ in this log (0 frames examined). Report off."));
    QVERIFY(window_->LiveStatus().isEmpty());
    QCOMPARE(C().Text2->text(), QString("- / 0"));
    // The status bar has one text: no label of the session's beside it.
    const QList<QLabel*> labels = window_->statusBar()->findChildren<QLabel*>();
    QCOMPARE(std::count_if(labels.cbegin(), labels.cend(),
                           [](const QLabel* l) { return l->isVisible(); }),
             1);

    // A session that receives nothing shows no sender, not the last frame
    // of the session before it (N0CALL, never shown as a beacon was).
    ScriptedKissServer refusing;  // never started: every attempt is refused
    ModemSettings again = Settings(refusing);
    again.folder = dir_.filePath("again");  // the first recording's name may come round again
    QVERIFY(QDir().mkpath(again.folder));
    QVERIFY(window_->StartLiveSession(again));
    QTRY_VERIFY(window_->StatusText().startsWith("No connection"));
    Menu("MenuFileDisconnect")->trigger();
    QCOMPARE(C().Text3[3]->text(), QString());
    QVERIFY(messages_.isEmpty());
  }

  // A session that never reached the modem (a mistyped host, a modem not
  // running) leaves no empty recording or report behind, and says so; one
  // that connected keeps its recording even when nothing came.
  void sessionThatNeverConnectedLeavesNoFiles_data() {
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("writeTlm");
    QTest::addColumn<QString>("status");  // %1: where, %2: the recording
    QTest::newRow("refused, report on")
        << false << true
        << "Disconnected from %1 without ever connecting (Connection refused): its empty "
           "recording %2 and its report were removed.";
    QTest::newRow("refused, report off")
        << false << false
        << "Disconnected from %1 without ever connecting (Connection refused): its empty "
           "recording %2 was removed.";
    QTest::newRow("connected, silent")
        << true << true << "Disconnected from %1   |   0 beacons   |   Recording: %2";
  }
  void sessionThatNeverConnectedLeavesNoFiles() {
    QFETCH(bool, listening);
    QFETCH(bool, writeTlm);
    QFETCH(QString, status);
    ScriptedKissServer server;  // refuses until started
    if (listening) QVERIFY(server.Start({{}}));
    C().WriteTLMFile->setChecked(writeTlm);
    QVERIFY(window_->StartLiveSession(Settings(server)));
    const QString recording = window_->Live()->RecordingPath();
    QVERIFY(QFileInfo::exists(recording));
    if (listening) {
      QTRY_VERIFY(window_->StatusText().startsWith("Connected"));
    } else {
      QTRY_VERIFY(window_->StatusText().startsWith("No connection"));
    }
    Menu("MenuFileDisconnect")->trigger();
    const QString where = QString("127.0.0.1:%1").arg(server.Port());
    QCOMPARE(window_->StatusText(), status.arg(where, QFileInfo(recording).fileName()));
    const QStringList left = uitest::Entries(dir_.path());
    if (listening) {
      QCOMPARE(left.size(), writeTlm ? 2 : 1);
      QVERIFY(C().MenuFileExportCsv->isEnabled());
    } else {
      QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
      QVERIFY(!C().MenuFileExportCsv->isEnabled());  // nothing to export, no file to name it by
      QCOMPARE(window_->windowTitle(), "Modem " + where + " - Tolvane ZE-4 Telemetry Decoder");
    }
    QVERIFY(Menu("MenuFileConnect")->isEnabled());
    QVERIFY(messages_.isEmpty());
  }

  // A recordings folder whose name is not UTF-8, given as the window keeps
  // such a name and as the operator types it (\xFF escapes), takes the
  // recording and its report under that very name.
  void recordingsFolderNotUtf8_data() {
    QTest::addColumn<bool>("typed");
    QTest::newRow("kept") << false;
    QTest::newRow("typed") << true;
  }
  void recordingsFolderNotUtf8() {
    QFETCH(bool, typed);
    const QByteArray folderBytes = QFile::encodeName(dir_.path()) + "/rec\xff\xfe";
    // Qt's own removal cannot name it: the folder goes by its bytes.
    std::filesystem::remove_all(folderBytes.toStdString());
    QVERIFY(::mkdir(folderBytes.constData(), 0755) == 0);
    const QString folder = DecodeFileName(folderBytes);
    ScriptedKissServer server;
    QVERIFY(server.Start({{ServerStep::Send(BeaconFrames(2))}}));
    C().WriteTLMFile->setChecked(true);
    ModemSettings settings = Settings(server);
    settings.folder = typed ? DisplayFileName(folder) : folder;
    QVERIFY(window_->StartLiveSession(settings));
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 2LL);
    Menu("MenuFileDisconnect")->trigger();
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
    const QByteArray recording = EncodeFileName(window_->Live()->RecordingPath());
    QVERIFY(recording.startsWith(folderBytes + "/Q7KZ-"));
    struct stat st {};
    QVERIFY(::stat(recording.constData(), &st) == 0);
    QCOMPARE(qint64(st.st_size), qint64(BeaconFrames(2).size()));
    const QByteArray report = EncodeFileName(window_->Live()->ReportPath());
    QVERIFY(report.startsWith(folderBytes + "/Q7KZ-"));
    QVERIFY(::stat(report.constData(), &st) == 0 && st.st_size > 0);
    std::filesystem::remove_all(folderBytes.toStdString());
  }

  // A modem on a serial device, here a pseudo-terminal as direwolf -p makes:
  // beacons arrive as over the network; the modem program ending is a lost
  // connection, told and retried, its cut frame closed; the report is
  // ze4-tlm's on the recording. A device that is not there is retried too.
  void serialPortSession() {
    const int modem = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(modem >= 0 && ::grantpt(modem) == 0 && ::unlockpt(modem) == 0);
    const QString device = QString::fromLocal8Bit(::ptsname(modem));
    ModemSettings settings;
    settings.folder = dir_.path();
    settings.serial = true;
    settings.device = device;
    settings.baud = 19200;
    C().WriteTLMFile->setChecked(true);
    QVERIFY(window_->StartLiveSession(settings));
    QTRY_VERIFY(window_->LiveStatus().startsWith("Connected to " + device));
    const std::vector<std::uint8_t> cut = BeaconFrames(1, 3);
    std::vector<std::uint8_t> sent = BeaconFrames(3);
    sent.insert(sent.end(), cut.begin(), cut.begin() + 120);
    QCOMPARE(::write(modem, sent.data(), sent.size()), ssize_t(sent.size()));
    QTRY_COMPARE(window_->Live()->BytesReceived(), quint64(sent.size()));
    QCOMPARE(window_->Loader().SnapshotCount(), 3LL);
    ::close(modem);  // the modem program ends
    QTRY_VERIFY(window_->LiveStatus().startsWith("No connection to " + device));
    QCOMPARE(window_->Loader().SnapshotCount(), 4LL);  // the cut beacon, closed
    QTRY_VERIFY_WITH_TIMEOUT(window_->LiveStatus().contains("retrying in 2 s"), 5000);
    Menu("MenuFileDisconnect")->trigger();
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
    const QString recording = window_->Live()->RecordingPath();
    QCOMPARE(uitest::ReadFile(recording), Bytes(sent) + QByteArray(1, '\xC0'));
    const QString batch = dir_.filePath("batch.tlm");
    std::ostringstream out, err;
    QCOMPARE(RunTlmTool({"-o", batch.toStdString(), recording.toStdString()}, out, err), 0);
    QCOMPARE(uitest::ReadFile(window_->Live()->ReportPath()), uitest::ReadFile(batch));

    settings.device = dir_.filePath("no-such-tty");
    settings.folder = dir_.filePath("missing");
    QVERIFY(QDir().mkpath(settings.folder));
    QVERIFY(window_->StartLiveSession(settings));
    QTRY_VERIFY(window_->LiveStatus().startsWith("No connection to " + settings.device + " ("));
    QVERIFY2(window_->LiveStatus().contains("retrying in 1 s"), qPrintable(window_->LiveStatus()));
    Menu("MenuFileDisconnect")->trigger();
    QVERIFY(uitest::Entries(settings.folder).isEmpty());  // nothing was received
  }

  void commandLineKiss() {
    const StartOptions v6 = ParseStartOptions({"--kiss", "[::1]:8001"});
    QVERIFY(v6.error.isEmpty());
    QCOMPARE(v6.kissHost, QString("::1"));
    QCOMPARE(v6.kissPort, quint16(8001));
    QVERIFY(!ParseStartOptions({"--kiss", "modem:kiss"}).error.isEmpty());
    QVERIFY(!ParseStartOptions({"--kiss", "modem"}).error.isEmpty());
    QVERIFY(!ParseStartOptions({"--kiss"}).error.isEmpty());
    QVERIFY(!ParseStartOptions({"pass.kss", "--kiss", "modem:8001"}).error.isEmpty());
  }
};

QTEST_MAIN(LiveWindowTest)
#include "live_window_test.moc"
