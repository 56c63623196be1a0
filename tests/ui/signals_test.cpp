// HUP, INT and TERM close the window as its close button does: an export
// stops and leaves the earlier file as it was, a load stops and keeps the
// earlier report, and the real program then ends by that signal, leaving its
// log's folder exactly as it found it.
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "main_window.h"
#include "stop_on_signals.h"
#include "stop_request.h"
#include "tlm_report.h"

extern char** environ;

using namespace ze4;
using namespace ze4::ui;

namespace {

// Lets `signal` reach the handlers under test even when the tests were
// started with it ignored (nohup, a background job), which StopSignals
// would respect; the disposition is put back afterwards.
class DefaultDisposition {
 public:
  explicit DefaultDisposition(int signal) : signal_(signal) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal_, &dfl, &old_);
  }
  ~DefaultDisposition() { ::sigaction(signal_, &old_, nullptr); }
  DefaultDisposition(const DefaultDisposition&) = delete;
  DefaultDisposition& operator=(const DefaultDisposition&) = delete;

 private:
  int signal_;
  struct sigaction old_ {};
};

// A program started by the test, with every signal at its default action and
// none blocked, as from an interactive shell (a non-interactive one starts
// background jobs with INT ignored). It is killed and reaped if the test
// ends before it does.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Headless, whatever the test's own platform is.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) envp.push_back(*e);
    }
    static char platform[] = "QT_QPA_PLATFORM=offscreen";
    envp.push_back(platform);
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, &attr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~Child() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !ended_; }
  // Waits up to ms for the program to end; false while it still runs.
  bool Wait(int ms) {
    QElapsedTimer since;
    since.start();
    while (Running()) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
      } else if (since.elapsed() >= ms) {
        return false;
      } else {
        QThread::msleep(2);
      }
    }
    return ended_;
  }
  int Status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

QString DescribeStatus(int status) {
  if (WIFSIGNALED(status))
    return QString::fromStdString("killed by " + SignalName(WTERMSIG(status)));
  if (WIFEXITED(status)) return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
  return QStringLiteral("status %1").arg(status);
}

// The size of the largest file in folder that program pid holds open, the
// log aside: an output being written, which has no name while it is written
// (it shows in /proc as "FOLDER/#INODE (deleted)") or, where the file system
// cannot do that, a hidden temporary name. -1 while there is none.
long long OutputSize(pid_t pid, const QString& folder, const QString& log) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return -1;
  const QByteArray prefix = QFile::encodeName(folder) + "/";
  long long largest = -1;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[4096];
    const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target);
    if (n <= 0) continue;
    const QByteArray link(target, n);
    if (!link.startsWith(prefix) || link == QFile::encodeName(log)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
      largest = std::max<long long>(largest, st.st_size);
  }
  ::closedir(dir);
  return largest;
}

void AddSignalRows(std::initializer_list<int> which) {
  QTest::addColumn<int>("signal");
  for (const int s : which) QTest::newRow(SignalName(s).c_str()) << s;
}

}  // namespace

class SignalsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> window_;
  QStringList messages_;
  std::unique_ptr<QTemporaryDir> bigLogFolder_;  // made by the first program run

  const Controls& C() const { return window_->Ui(); }

  // What the program does on a stop signal: close the window, leave the
  // event loop.
  void CloseAsTheProgramDoes() {
    window_->close();
    QApplication::quit();
  }

 private slots:
  void init() {
    messages_.clear();
    window_ = std::make_unique<MainWindow>();
    window_->SetMessagePresenter([this](QWidget*, const QString& text) { messages_ << text; });
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() {
    window_.reset();
    ClearStopRequest();  // the signals raised here ask for no stop of later tests
  }

  void signalMidExportLeavesTheEarlierCsv_data() { AddSignalRows({SIGHUP, SIGINT, SIGTERM}); }
  void signalMidExportLeavesTheEarlierCsv() {
    QFETCH(int, signal);
    QTemporaryDir folder;
    C().WriteTLMFile->setChecked(false);
    const QString log = folder.filePath("many.kss");
    QVERIFY(uitest::WriteFile(log, uitest::FixtureLog(30000)));
    window_->OpenPath(log);
    QCOMPARE(window_->Loader().SnapshotCount(), 30000LL);
    const QString csv = folder.filePath("many.csv");
    QVERIFY(uitest::WriteFile(csv, "the earlier export\r\n"));
    const QStringList before = uitest::Entries(folder.path());
    window_->SetSaveFileAsker(
        [&](QWidget*, const QString&, const QString&, const QString&) { return csv; });

    const DefaultDisposition reachable(signal);
    const StopOnSignals stops([this] { CloseAsTheProgramDoes(); });
    C().MenuFileExportCsv->trigger();
    QVERIFY(window_->Exporting());
    QCOMPARE(::raise(signal), 0);
    QCOMPARE(StopSignal(), signal);  // what the program ends by
    QTRY_VERIFY(!window_->isVisible());
    QTRY_VERIFY(!window_->Exporting());
    QCOMPARE(window_->StatusText(), QString("Export cancelled: %1 not written.").arg(csv));
    QCOMPARE(uitest::ReadFile(csv), QByteArray("the earlier export\r\n"));
    QCOMPARE(uitest::Entries(folder.path()), before);
    QVERIFY(messages_.isEmpty());
  }

  void signalMidLoadKeepsTheEarlierReport_data() { AddSignalRows({SIGHUP, SIGINT, SIGTERM}); }
  void signalMidLoadKeepsTheEarlierReport() {
    QFETCH(int, signal);
    QTemporaryDir folder;
    C().WriteTLMFile->setChecked(true);
    const int beacons = 200000;
    const QString log = folder.filePath("long.kss");
    QVERIFY(uitest::WriteFile(log, uitest::FixtureLog(beacons)));
    const QString report = QString::fromStdString(ReportPathFor(log.toStdString()));
    QVERIFY(uitest::WriteFile(report, "the earlier report\r\n"));
    const QStringList before = uitest::Entries(folder.path());

    const DefaultDisposition reachable(signal);
    const StopOnSignals stops([this] { CloseAsTheProgramDoes(); });
    bool raisedDuringLoad = false;
    QTimer::singleShot(0, window_.get(), [&] {
      if (!window_->Loading()) return;
      raisedDuringLoad = ::raise(signal) == 0;
    });
    window_->OpenPath(log);
    if (!raisedDuringLoad) QSKIP("the load ended before the window's events ran");
    QCOMPARE(StopSignal(), signal);
    QVERIFY(window_->LastLoad().stopped);
    QVERIFY(window_->Loader().SnapshotCount() < beacons);
    QVERIFY(!window_->isVisible());
    QCOMPARE(uitest::ReadFile(report), QByteArray("the earlier report\r\n"));
    QCOMPARE(uitest::Entries(folder.path()), before);
    QVERIFY(messages_.isEmpty());
  }

  // The real program, mid-load on a log whose report takes a while to write:
  // the signal stops the load, the earlier report stays, and the program ends
  // by the signal, as a shell and a session manager expect.
  void programEndsByTheSignal_data() { AddSignalRows({SIGTERM, SIGHUP, SIGINT}); }
  void programEndsByTheSignal() {
    QFETCH(int, signal);
    if (!QFileInfo::exists("/proc/self/fd")) QSKIP("no /proc here to see what the program writes");
    window_.reset();  // only the program's own window here
    if (!bigLogFolder_) {
      auto folder = std::make_unique<QTemporaryDir>();
      // Large enough for the report to take a while, small enough (a report
      // under 1 GB) for the load to start without asking about it.
      Child genlog(ZE4_GENLOG_PROGRAM, {"--beacons", "250000", "--no-others", "-o",
                                        folder->filePath("big.kss").toStdString()});
      QVERIFY(genlog.Wait(60000));
      QCOMPARE(DescribeStatus(genlog.Status()), QString("exit status 0"));
      QVERIFY(uitest::WriteFile(folder->filePath("big.tlm"), "the earlier report\r\n"));
      bigLogFolder_ = std::move(folder);
    }
    const QString folder = QFileInfo(bigLogFolder_->path()).canonicalFilePath();
    const QString log = folder + "/big.kss";
    const QString report = folder + "/big.tlm";
    const QStringList before = uitest::Entries(folder);

    Child program(ZE4_DECODER_PROGRAM, {log.toStdString()});
    QVERIFY(program.Pid() > 0);
    QElapsedTimer since;
    since.start();
    while (OutputSize(program.Pid(), folder, log) < 4 * 1024 * 1024) {
      QVERIFY2(!program.Wait(0), qPrintable("the program ended before its report was under way: " +
                                            DescribeStatus(program.Status())));
      QVERIFY2(since.elapsed() < 60000, "no report was being written after 60 s");
      QThread::msleep(2);
    }
    QCOMPARE(::kill(program.Pid(), signal), 0);
    QVERIFY2(program.Wait(30000), "the program still runs 30 s after the signal");
    QCOMPARE(DescribeStatus(program.Status()),
             QString::fromStdString("killed by " + SignalName(signal)));
    QCOMPARE(uitest::ReadFile(report), QByteArray("the earlier report\r\n"));
    QCOMPARE(uitest::Entries(folder), before);
  }
};

QTEST_MAIN(SignalsTest)
#include "signals_test.moc"
