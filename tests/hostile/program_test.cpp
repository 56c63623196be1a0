// The real ze4-tlm ended every way a run can end early: each signal, a reader
// that never reads, memory and threads running out, standard input and output
// that are files, pipes or terminals, and a file owned by someone else. After
// each: the files an operator had are byte for byte as before, nothing the run
// created is left behind (hidden files included), and the exit status tells
// the truth.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stop_request.h"
#include "test_util.h"

namespace ze4 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BeaconLog;
using testing::Listing;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZE4_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZE4_SANITIZER 1
#endif
#endif

// ---------------------------------------------------------------------------
// Running the programs

// A standard stream the program starts without (`>&-`).
constexpr int kClosed = -2;

// How to start one: the descriptors its standard streams get (-1: standard
// input from /dev/null, output and messages kept in files; kClosed), its
// limits and its user.
struct Launch {
  explicit Launch(std::vector<std::string> a, std::string f = {})
      : args(std::move(a)), folder(std::move(f)) {}
  std::vector<std::string> args;
  std::string folder;  // working folder
  int in = -1;
  int out = -1;
  int err = -1;
  rlim_t addressSpace = 0;  // ulimit -v, bytes; 0: none
  rlim_t processes = 0;     // ulimit -u; 0: none
  rlim_t fileSize = 0;      // ulimit -f, bytes; 0: none
  bool asNobody = false;
  std::string program = ZE4_TLM_PROGRAM;
};

class Process {
 public:
  explicit Process(const Launch& l) : outPath_(captured_ / "out"), errPath_(captured_ / "err") {
    std::vector<std::string> argv{l.program};
    argv.insert(argv.end(), l.args.begin(), l.args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const passwd* nobody = l.asNobody ? ::getpwnam("nobody") : nullptr;
    const int out = l.out != -1 ? l.out : ::open(outPath_.c_str(), O_WRONLY | O_CREAT, 0644);
    const int err = l.err != -1 ? l.err : ::open(errPath_.c_str(), O_WRONLY | O_CREAT, 0644);
    const int in = l.in != -1 ? l.in : ::open("/dev/null", O_RDONLY);
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Signals as a shell gives them to a job in the foreground.
      for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!l.folder.empty() && ::chdir(l.folder.c_str()) != 0) _exit(126);
      const int streams[3] = {in, out, err};
      for (int n = 0; n < 3; ++n) {
        if (streams[n] == kClosed) {
          ::close(n);
        } else if (streams[n] != n) {
          ::dup2(streams[n], n);
        }
      }
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      const auto limit = [](int resource, rlim_t value) {
        if (value == 0) return;
        const rlimit r{value, value};
        if (::setrlimit(resource, &r) != 0) _exit(125);
      };
      limit(RLIMIT_AS, l.addressSpace);
      limit(RLIMIT_FSIZE, l.fileSize);
      if (nobody != nullptr) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
            ::setuid(nobody->pw_uid) != 0)
          _exit(125);
      }
      limit(RLIMIT_NPROC, l.processes);
      ::execv(cargs[0], cargs.data());
      _exit(127);
    }
    if (l.out == -1) ::close(out);
    if (l.in == -1) ::close(in);
    if (l.err == -1) ::close(err);
  }
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Not ended yet (asked without collecting its status).
  bool Running() const {
    siginfo_t info{};
    return pid_ > 0 &&
           ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // The exit status as the shell gives it (128 + a signal that ended it);
  // -1 when it had not ended after `timeout` (then it is killed).
  int Wait(std::chrono::milliseconds timeout = 60s) {
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    pid_ = -1;
    ended_ = Clock::now();
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
  // Sends sig, then waits; Took() tells how long the end took.
  int Stop(int sig, std::chrono::milliseconds timeout = 10s) {
    stopped_ = Clock::now();
    ::kill(pid_, sig);
    return Wait(timeout);
  }
  double Took() const { return std::chrono::duration<double>(ended_ - stopped_).count(); }
  std::string Out() const { return ReadFile(outPath_); }
  std::string Err() const { return ReadFile(errPath_); }

 private:
  TempDir captured_;
  std::string outPath_;
  std::string errPath_;
  pid_t pid_ = -1;
  Clock::time_point started_, stopped_, ended_;
};

int RunToEnd(const Launch& l) {
  Process p(l);
  return p.Wait();
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The size of the largest file the process has open in dir that has no name
// any more (an unnamed temporary); 0 when none.
std::uintmax_t UnnamedFileSize(pid_t pid, const fs::path& dir) {
  std::error_code ec;
  std::uintmax_t largest = 0;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (ec || !target.starts_with(dir.string() + "/") || !target.ends_with(" (deleted)")) continue;
    largest = std::max(largest, fs::file_size(entry.path(), ec));
  }
  return largest;
}

// The number of beacons the summary line names ("live.kss: 12 beacons, ..."); -1: none.
long long SummaryBeacons(const std::string& text) {
  const std::size_t end = text.find(" beacon");
  if (end == std::string::npos) return -1;
  const std::size_t start = text.rfind(": ", end);
  if (start == std::string::npos) return -1;
  return std::stoll(text.substr(start + 2, end - start - 2));
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Bytes waiting in a pipe, seen from its read end.
int Waiting(int readEnd) {
  int n = 0;
  return ::ioctl(readEnd, FIONREAD, &n) == 0 ? n : -1;
}

// A pipe whose reader never reads is full once it stops growing.
bool Stalled(int readEnd) {
  return WaitUntil([&] {
    const int before = Waiting(readEnd);
    std::this_thread::sleep_for(50ms);
    return before > 0 && Waiting(readEnd) == before;
  });
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) ::close(std::exchange(read, -1));
  }
  void CloseWrite() {
    if (write >= 0) ::close(std::exchange(write, -1));
  }
};

pid_t DeadProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A folder of logs made once for the whole suite: generating the large one
// takes a moment.
class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = new TempDir;
    // Readable by everyone: some cases run as the unprivileged user nobody.
    fs::permissions(logs_->Path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    WriteFile(*logs_ / "small.kss", BeaconLog(5000));  // a report of 19 MB, a CSV of 3 MB
    Launch made({"--beacons", "300000", "--no-others", "-o", *logs_ / "big.kss"});
    made.program = ZE4_GENLOG_PROGRAM;
    ASSERT_EQ(RunToEnd(made), 0);
  }
  static void TearDownTestSuite() {
    delete logs_;
    logs_ = nullptr;
  }
  // A fresh folder holding a link to log (small or big) as LOG, with a
  // previous report and CSV.
  static std::unique_ptr<TempDir> Folder(const std::string& log) {
    auto dir = std::make_unique<TempDir>();
    fs::create_symlink(*logs_ / (log + ".kss"), *dir / (log + ".kss"));
    WriteFile(*dir / (log + ".tlm"), std::string("report of the previous run\r\n"));
    WriteFile(*dir / (log + ".csv"), std::string("CSV of the previous run\r\n"));
    return dir;
  }
  static inline TempDir* logs_ = nullptr;
};

// ---------------------------------------------------------------------------
// A file run ended by a signal

struct Moment {
  const char* name;
  const char* log;
  std::vector<std::string> args;
  // Starts the run and returns once it is mid-write; false when it never got there.
  std::function<bool(Process&, const TempDir&)> reached;
  const char* told = "";            // the end of the message on the stop
  bool standardOutputFile = false;  // standard output appends to out.tlm
};

// Every signal whose default action ends the process, at two moments the test
// controls: the report of a large log half written, and the report blocked on
// a FIFO whose reader never reads. The run ends by that signal within one
// second, its report and CSV are dropped, the previous ones stay byte for
// byte and the folder holds exactly what it held before.
TEST_F(ProgramTest, EverySignalEndsAFileRunAndLeavesNothing) {
  std::vector<int> signals = TerminatingSignals();
  signals.push_back(SIGKILL);
  const Moment moments[] = {
      {"mid-write of a large log",
       "big",
       {"--csv", "big.csv", "big.kss"},
       [](Process& p, const TempDir& dir) {
         return WaitUntil([&] { return UnnamedFileSize(p.Pid(), dir.Path()) >= (4u << 20); });
       }},
      {"blocked on a FIFO nobody reads",
       "small",
       {"-o", "fifo", "--csv", "small.csv", "small.kss"},
       [](Process& p, const TempDir& dir) {
         (void)p;
         const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         const bool stalled = Stalled(reader);
         ::close(reader);  // the writer keeps it open: no reader gone, only a stalled one
         return stalled;
       },
       ", what went to a pipe or device is cut short"},
      // Standard output that is a file is cut back to where the report began
      // in it (SIGKILL leaves no chance to).
      {"report to standard output, a file, half written",
       "big",
       {"-o", "-", "big.kss"},
       [](Process&, const TempDir& dir) {
         return WaitUntil([&] { return fs::file_size(dir / "out.tlm") >= (4u << 20); });
       },
       "",
       true},
  };
  for (const Moment& m : moments) {
    for (const int signal : signals) {
      SCOPED_TRACE(std::string(m.name) + ", " + SignalName(signal));
      if (m.standardOutputFile && signal == SIGKILL) continue;
      const auto dir = Folder(m.log);
      const std::string previousOutput = "what the file held before\n";
      if (m.standardOutputFile) WriteFile(*dir / "out.tlm", previousOutput);
      const bool fifo = std::find(m.args.begin(), m.args.end(), "fifo") != m.args.end();
      if (fifo) {
        ASSERT_EQ(::mkfifo((*dir / "fifo").c_str(), 0600), 0);
      }
      // The FIFO needs a reader for the run to open it; this one never reads.
      const int reader =
          fifo ? ::open((*dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      const std::vector<std::string> before = Listing(dir->Path());
      Launch l(m.args, dir->Path().string());
      if (m.standardOutputFile) l.out = ::open((*dir / "out.tlm").c_str(), O_WRONLY | O_APPEND);
      Process run(l);
      if (m.standardOutputFile) ::close(l.out);
      ASSERT_TRUE(m.reached(run, *dir)) << run.Err();
      const int status = run.Stop(signal);
      if (reader >= 0) ::close(reader);
      if (m.standardOutputFile) {
        EXPECT_EQ(ReadFile(*dir / "out.tlm"), previousOutput);
      } else {
        EXPECT_EQ(run.Out(), "");
      }
      EXPECT_EQ(status, 128 + signal) << run.Err();
      EXPECT_LT(run.Took(), 1.0);
      if (signal != SIGKILL) {
        EXPECT_EQ(run.Err(), "ze4-tlm: interrupted by " + SignalName(signal) + " while reading " +
                                 m.log + ".kss: no report or CSV written for it; earlier files " +
                                 "are unchanged" + m.told + "\n");
      }
      EXPECT_EQ(ReadFile(*dir / (std::string(m.log) + ".tlm")), "report of the previous run\r\n");
      EXPECT_EQ(ReadFile(*dir / (std::string(m.log) + ".csv")), "CSV of the previous run\r\n");
      EXPECT_EQ(Listing(dir->Path()), before);
    }
  }
}

// A check whose limits file is a FIFO no program writes to waits in its
// open; a signal there ends the run as the signal does.
TEST_F(ProgramTest, ASignalWhileTheLimitsFifoWaitsEndsTheCheck) {
  const auto dir = Folder("small");
  ASSERT_EQ(::mkfifo((*dir / "station.limits").c_str(), 0600), 0);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(SignalName(signal));
    Process run(
        Launch({"--limits", "station.limits", "--check", "small.kss"}, dir->Path().string()));
    const std::string syscall = "/proc/" + std::to_string(run.Pid()) + "/syscall";
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(syscall).rfind(std::to_string(SYS_openat) + " ", 0) == 0; }));
    EXPECT_EQ(run.Stop(signal), 128 + signal) << run.Err();
  }
}

// A signal ignored when the tool starts (nohup, a background job of a
// script) stays ignored: the run goes on to its end.
TEST_F(ProgramTest, ASignalIgnoredAtTheStartStaysIgnored) {
  const auto dir = Folder("small");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGHUP, SIG_IGN);
    ::raise(SIGHUP);  // the job's own terminal closing, before the tool starts
    const std::string tool = ZE4_TLM_PROGRAM;
    if (::chdir(dir->Path().c_str()) != 0) _exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    // nohup's child: SIGHUP ignored; it comes again mid-run from the test.
    ::execl(tool.c_str(), tool.c_str(), "small.kss", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(50ms);
  ::kill(pid, SIGHUP);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Count(ReadFile(*dir / "small.tlm"), "Seq No:"), 5000u);
}

// A reader gone (SIGPIPE) and a file-size limit (SIGXFSZ) are write failures
// like a full disk: one message naming the output and the reason, exit 1,
// the failed output dropped (its previous file kept) and nothing left.
TEST_F(ProgramTest, ReaderGoneOrFileTooLargeIsAWriteFailure) {
  {
    SCOPED_TRACE("CSV to a pipe whose reader goes: ze4-tlm --csv - small.kss | head -2");
    const auto dir = Folder("small");
    Pipe out;
    Launch l({"--csv", "-", "small.kss"}, dir->Path().string());
    l.out = out.write;
    Process run(l);
    out.CloseWrite();
    char some[256];
    ASSERT_GT(::read(out.read, some, sizeof some), 0);
    out.CloseRead();
    EXPECT_EQ(run.Wait(), 1) << run.Err();
    EXPECT_EQ(Count(run.Err(), "cannot write standard output"), 1u) << run.Err();
    // The report is another output: written whole, as with a full disk.
    EXPECT_EQ(Count(ReadFile(*dir / "small.tlm"), "Seq No:"), 5000u);
    EXPECT_EQ(ReadFile(*dir / "small.csv"), "CSV of the previous run\r\n");
    EXPECT_EQ(Listing(dir->Path()),
              (std::vector<std::string>{"small.csv", "small.kss", "small.tlm"}));
  }
  {
    SCOPED_TRACE("ulimit -f below the size of the report and the CSV");
    const auto dir = Folder("small");
    const std::vector<std::string> before = Listing(dir->Path());
    Launch l({"--csv", "small.csv", "small.kss"}, dir->Path().string());
    l.fileSize = 1536 * 1024;
    Process run(l);
    EXPECT_EQ(run.Wait(), 1) << run.Err();
    EXPECT_EQ(Count(run.Err(), "File too large"), 2u) << run.Err();
    EXPECT_EQ(ReadFile(*dir / "small.tlm"), "report of the previous run\r\n");
    EXPECT_EQ(ReadFile(*dir / "small.csv"), "CSV of the previous run\r\n");
    EXPECT_EQ(Listing(dir->Path()), before);
  }
}

// A named temporary left by a run killed outright (where the file system has
// no unnamed files) is removed by the next run writing that name, once its
// process is gone; one of a running process stays.
TEST_F(ProgramTest, LeftoversOfKilledRunsAreRemovedByTheNextRun) {
  const auto dir = Folder("small");
  const std::string dead = ".small.tlm." + std::to_string(DeadProcess()) + ".Ab12Cd.tmp";
  const std::string running = ".small.tlm.1.Ab12Cd.tmp";  // process 1 is always there
  const std::string other = ".other.tlm." + std::to_string(DeadProcess()) + ".Ab12Cd.tmp";
  for (const auto& name : {dead, running, other}) WriteFile(*dir / name, std::string("partial"));
  EXPECT_EQ(RunToEnd(Launch({"small.kss"}, dir->Path().string())), 0);
  EXPECT_FALSE(fs::exists(*dir / dead));
  EXPECT_TRUE(fs::exists(*dir / running));
  EXPECT_TRUE(fs::exists(*dir / other));
}

// ---------------------------------------------------------------------------
// A stop while an output blocks

// The reader of an output takes nothing: SIGTERM still ends the run within
// one second. A stream run's journals on files keep every beacon read.
TEST_F(ProgramTest, AStopIsAStopWhileAnOutputBlocks) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool toStandardOutput;  // else to the FIFO "fifo"
    int status;             // after SIGTERM
    bool asNobody = false;  // the pipe is then another user's: it cannot be opened anew
  } cases[] = {
      {"file run, report to a FIFO", {"-o", "fifo", "small.kss"}, false, 143},
      {"file run, report to a stalled pipe", {"-o", "-", "small.kss"}, true, 143},
      {"file run as nobody, report to root's stalled pipe",
       {"-o", "-", "small.kss"},
       true,
       143,
       true},
      {"stream run as nobody, report to root's stalled pipe",
       {"-", "-o", "-", "--record", "live.kss"},
       true,
       1,
       true},
      // The report to the stalled pipe could not be written whole: that is a
      // failed output, status 1.
      {"stream run, report to a stalled pipe",
       {"-", "-o", "-", "--csv", "live.csv", "--record", "live.kss"},
       true,
       1},
      {"stream run, CSV to a FIFO", {"-", "-o", "live.tlm", "--csv", "fifo"}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asNobody && (::geteuid() != 0 || ::getpwnam("nobody") == nullptr)) continue;
    const auto dir = Folder("small");
    if (c.asNobody) fs::permissions(dir->Path(), fs::perms::all);
    Pipe out;
    int reader = -1;
    if (!c.toStandardOutput) {
      ASSERT_EQ(::mkfifo((*dir / "fifo").c_str(), 0600), 0);
      reader = ::open((*dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    Launch l(c.args, dir->Path().string());
    l.in = ::open((*dir / "small.kss").c_str(), O_RDONLY | O_CLOEXEC);
    if (c.toStandardOutput) l.out = out.write;
    l.asNobody = c.asNobody;
    Process run(l);
    ::close(l.in);
    out.CloseWrite();
    ASSERT_TRUE(Stalled(c.toStandardOutput ? out.read : reader)) << run.Err();
    EXPECT_EQ(run.Stop(SIGTERM), c.status) << run.Err();
    EXPECT_LT(run.Took(), 1.0);
    if (reader >= 0) ::close(reader);
    if (c.status == 1) {
      // The journals on files hold whole blocks and rows, as many as the
      // summary says.
      const long long beacons = SummaryBeacons(run.Out() + run.Err());
      EXPECT_GT(beacons, 0) << run.Err();
      if (fs::exists(*dir / "live.csv")) {
        EXPECT_EQ(Count(ReadFile(*dir / "live.csv"), "\r\n"),
                  static_cast<std::size_t>(beacons + 1));
      }
      if (fs::exists(*dir / "live.tlm")) {
        EXPECT_EQ(Count(ReadFile(*dir / "live.tlm"), "Seq No:"), static_cast<std::size_t>(beacons));
      }
    } else {
      EXPECT_EQ(ReadFile(*dir / "small.tlm"), "report of the previous run\r\n");
    }
  }
}

// ---------------------------------------------------------------------------
// Out of memory, out of threads

// The outcome of a run under a limit: complete outputs (status 0) or one
// message saying memory ran out (status 1), never an abort, and nothing half
// done left behind.
void ExpectCompleteOrOutOfMemory(const Process& run, int status, const TempDir& dir,
                                 const std::vector<std::string>& before, bool stream,
                                 const std::string& reference) {
  const std::string err = run.Err();
  ASSERT_TRUE(status == 0 || status == 1) << "status " << status << ": " << err;
  std::vector<std::string> now = Listing(dir.Path());
  for (const std::string& name : now) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  if (status == 0) {
    EXPECT_EQ(ReadFile(dir / (stream ? "live.tlm" : "small.tlm")), reference);
    return;
  }
  EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
  if (!stream) {
    // Outputs discarded, the previous files kept.
    EXPECT_EQ(ReadFile(dir / "small.tlm"), "report of the previous run\r\n");
    EXPECT_EQ(ReadFile(dir / "small.csv"), "CSV of the previous run\r\n");
    EXPECT_EQ(now, before);
    return;
  }
  // A stream run either never started (nothing made) or keeps journals that
  // agree with the summary; no empty recording stands in a rerun's way.
  if (now == before) return;
  const long long beacons = SummaryBeacons(err);
  ASSERT_GE(beacons, 0) << err;
  EXPECT_GT(fs::file_size(dir / "live.kss"), 0u);
  EXPECT_EQ(Count(ReadFile(dir / "live.tlm"), "Seq No:"), static_cast<std::size_t>(beacons));
  EXPECT_EQ(Count(ReadFile(dir / "live.csv"), "\r\n"), static_cast<std::size_t>(beacons + 1));
}

// ulimit -v from just above what the program needs to start up to plenty,
// and ulimit -u as an unprivileged user (root ignores it): whatever runs
// out, the run says so or completes. Sanitizer builds cannot start under
// ulimit -v.
TEST_F(ProgramTest, OutOfMemoryOrThreadsIsAMessageNotAnAbort) {
#ifdef ZE4_SANITIZER
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit leaves";
#endif
  const auto refDir = Folder("small");
  ASSERT_EQ(RunToEnd(Launch({"small.kss"}, refDir->Path().string())), 0);
  const std::string reference = ReadFile(*refDir / "small.tlm");
  struct Limit {
    std::string name;
    rlim_t addressSpace = 0;
    rlim_t processes = 0;
    bool asNobody = false;
  };
  std::vector<Limit> limits;
  for (const rlim_t mb : {6, 7, 8, 10, 12, 14, 16, 20, 24, 32, 48})
    limits.push_back({"ulimit -v " + std::to_string(mb * 1024), mb << 20});
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0) {
    limits.push_back({"ulimit -u 1", 0, 1, false});
  } else if (nobody != nullptr) {
    Launch version({"--version"});
    version.asNobody = true;
    if (RunToEnd(version) == 0) {
      limits.push_back({"ulimit -u 1 as nobody", 0, 1, true});
    } else {
      std::fprintf(stderr, "nobody cannot run %s: ulimit -u not tried\n", ZE4_TLM_PROGRAM);
    }
  }
  int completed = 0, ranOut = 0;
  for (const Limit& limit : limits) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(limit.name + (stream ? ", stream run" : ", file run"));
      const auto dir = Folder("small");
      if (limit.asNobody) {
        fs::permissions(dir->Path(), fs::perms::all);
        ::chown((*dir / "small.tlm").c_str(), nobody->pw_uid, nobody->pw_gid);
        ::chown((*dir / "small.csv").c_str(), nobody->pw_uid, nobody->pw_gid);
      }
      const std::vector<std::string> before = Listing(dir->Path());
      Launch l(stream ? std::vector<std::string>{"-", "--record", "live.kss", "-o", "live.tlm",
                                                 "--csv", "live.csv"}
                      : std::vector<std::string>{"--csv", "small.csv", "small.kss"},
               dir->Path().string());
      l.in = ::open((*dir / "small.kss").c_str(), O_RDONLY | O_CLOEXEC);
      l.addressSpace = limit.addressSpace;
      l.processes = limit.processes;
      l.asNobody = limit.asNobody;
      Process run(l);
      ::close(l.in);
      const int status = run.Wait();
      if (status == 127 &&
          run.Err().find("error while loading shared libraries") != std::string::npos)
        continue;  // below what the system's loader needs: the program never ran
      ExpectCompleteOrOutOfMemory(run, status, *dir, before, stream, reference);
      (status == 0 ? completed : ranOut) += 1;
      if (limit.processes != 0) {
        EXPECT_EQ(status, 0) << "no thread is needed to write outputs";
      }
    }
  }
  EXPECT_GT(completed, 0);
  EXPECT_GT(ranOut, 0);  // the limits did reach the program
}  // namespace

// The window draws with threads its toolkit starts and waits for: without
// any to be had it says so at once, instead of hanging.
TEST_F(ProgramTest, TheWindowWithoutThreadsSaysSo) {
#ifdef ZE4_SANITIZER
  GTEST_SKIP() << "a sanitizer needs a thread of its own to end the program";
#endif
#ifndef ZE4_DECODER_PROGRAM
  GTEST_SKIP() << "the window is not built";
#else
  Launch l({*logs_ / "small.kss"});
  l.program = ZE4_DECODER_PROGRAM;
  l.processes = 1;
  if (::geteuid() == 0) {
    Launch version({"--version"});
    version.program = ZE4_DECODER_PROGRAM;
    version.asNobody = true;
    if (::getpwnam("nobody") == nullptr || RunToEnd(version) != 0) {
      GTEST_SKIP() << "root ignores ulimit -u, and nobody cannot run " << ZE4_DECODER_PROGRAM;
    }
    l.asNobody = true;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Process run(l);
  EXPECT_EQ(run.Wait(20s), 1) << run.Err();
  EXPECT_NE(run.Err().find("cannot start threads"), std::string::npos) << run.Err();
#endif
}

// A recording that cannot be written further (a full disk; here ulimit -f)
// ends the session with one message, and holds exactly what was decoded:
// its last piece, written in part, is cut off again. The CSV, which meets
// the limit first, keeps whole rows.
TEST_F(ProgramTest, ARecordingThatCannotBeWrittenHoldsWhatWasDecoded) {
  const auto dir = Folder("small");
  const std::string log = ReadFile(*dir / "small.kss");
  Pipe in;
  Launch l({"-", "--no-report", "--csv", "live.csv", "--record", "live.kss"}, dir->Path().string());
  l.in = in.read;
  l.fileSize = 300 * 1024;
  Process run(l);
  in.CloseRead();
  // In pieces, so that some are recorded whole before one fails; the session
  // stops reading then.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  for (std::size_t at = 0; at < log.size(); at += 50000) {
    const std::size_t n = std::min<std::size_t>(50000, log.size() - at);
    if (::write(in.write, log.data() + at, n) != static_cast<ssize_t>(n)) break;
    std::this_thread::sleep_for(20ms);
  }
  in.CloseWrite();
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(run.Wait(), 1) << run.Err();
  EXPECT_EQ(Count(run.Err(), "cannot write live.kss: File too large"), 1u) << run.Err();
  const std::string recorded = ReadFile(*dir / "live.kss");
  EXPECT_GT(recorded.size(), 0u);
  EXPECT_LE(recorded.size(), 300u * 1024);
  EXPECT_EQ(recorded, log.substr(0, recorded.size()));
  EXPECT_TRUE(ReadFile(*dir / "live.csv").ends_with("\r\n"));
  // What the session decoded is what its recording holds.
  Process again(Launch({"--no-report", "live.kss"}, dir->Path().string()));
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_EQ(SummaryBeacons(again.Out()), SummaryBeacons(run.Out())) << run.Out() << again.Out();
}

// ---------------------------------------------------------------------------
// Standard input and output are files of the run

struct Streams {
  explicit Streams(int i = -1, int o = -1, std::function<void(Process&)> after = {})
      : in(i), out(o), afterStart(std::move(after)) {}
  int in = -1;                               // -1: /dev/null
  int out = -1;                              // -1: a file the test keeps
  std::function<void(Process&)> afterStart;  // feeds or drains what the test holds
  int err = -1;                              // -1: a file the test keeps
};

// Where standard input and output lead takes part in the check that no
// output lands on a file the run reads or writes: refused with status 2
// naming both, nothing written. Pipes and terminals work as ever.
TEST_F(ProgramTest, StandardInputAndOutputInTheClashCheck) {
  const auto dir = Folder("small");
  const std::string log = ReadFile(*dir / "small.kss");
  ASSERT_EQ(RunToEnd(Launch({"-o", "small.ref", "small.kss"}, dir->Path().string())), 0);
  const std::string report = ReadFile(*dir / "small.ref");
  const auto open = [&](const char* name, int flags) {
    return ::open((*dir / name).c_str(), flags | O_CLOEXEC, 0644);
  };
  auto pipe = std::make_unique<Pipe>();
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::function<Streams()> streams;
    int status;
    const char* inErr;
    std::function<void(Process&)> check;
  } cases[] = {
      {"ze4-tlm - -o small.kss < small.kss",
       {"-", "-o", "small.kss"},
       [&] { return Streams{open("small.kss", O_RDONLY)}; },
       2,
       "refusing to write the report to small.kss: it is standard input",
       {}},
      {"ze4-tlm - --no-report --csv small.kss < small.kss",
       {"-", "--no-report", "--csv", "small.kss"},
       [&] { return Streams{open("small.kss", O_RDONLY)}; },
       2,
       "refusing to write the CSV to small.kss: it is standard input",
       {}},
      {"ze4-tlm -o - small.kss >> small.kss",
       {"-o", "-", "small.kss"},
       [&] {
         return Streams{-1, open("small.kss", O_WRONLY | O_APPEND)};
       },
       2,
       "refusing to write the report to standard output: it is the log small.kss",
       {}},
      {"ze4-tlm small.kss >> small.kss",
       {"small.kss"},
       [&] {
         return Streams{-1, open("small.kss", O_WRONLY | O_APPEND)};
       },
       2,
       "refusing to write the summary to standard output: it is the log small.kss",
       {}},
      {"ze4-tlm -o - --csv out.csv small.kss > out.csv",
       {"-o", "-", "--csv", "out.csv", "small.kss"},
       [&] {
         return Streams{-1, open("out.csv", O_WRONLY | O_CREAT | O_TRUNC)};
       },
       2,
       "refusing to write the CSV to out.csv: the report goes to standard output, the same file",
       {}},
      {"ze4-tlm - -o - < small.kss >> small.kss",
       {"-", "-o", "-"},
       [&] {
         return Streams{open("small.kss", O_RDONLY), open("small.kss", O_WRONLY | O_APPEND)};
       },
       2,
       "refusing to write the report to standard output: it is standard input",
       {}},
      {"ze4-tlm -o /dev/stdout small.kss | ...",
       {"-o", "/dev/stdout", "small.kss"},
       [&] {
         return Streams{-1, pipe->write};
       },
       2,
       "refusing to write the report to /dev/stdout: the summary goes to standard output",
       {}},
      {"ze4-tlm -o - small.kss | ...",
       {"-o", "-", "small.kss"},
       [&] {
         return Streams{-1, pipe->write, [&](Process&) {
                          pipe->CloseWrite();
                          std::string got;
                          char buffer[1 << 16];
                          for (ssize_t n; (n = ::read(pipe->read, buffer, sizeof buffer)) > 0;)
                            got.append(buffer, static_cast<std::size_t>(n));
                          EXPECT_EQ(got, report);
                        }};
       },
       0,
       "",
       {}},
      {"... | ze4-tlm - -o piped.tlm",
       {"-", "-o", "piped.tlm"},
       [&] {
         return Streams{pipe->read, -1, [&](Process&) {
                          pipe->CloseRead();
                          EXPECT_EQ(::write(pipe->write, log.data(), log.size()),
                                    static_cast<ssize_t>(log.size()));
                          pipe->CloseWrite();
                        }};
       },
       0,
       "",
       [&](Process&) { EXPECT_EQ(ReadFile(*dir / "piped.tlm"), report); }},
      {"ze4-tlm -o - small.kss on a terminal",
       {"-o", "-", "small.kss"},
       [&] {
         return Streams{-1, slave, [&](Process& p) {
                          // A terminal shows what comes: read until the run ends.
                          char buffer[1 << 16];
                          while (p.Running()) {
                            if (::read(master, buffer, sizeof buffer) <= 0)
                              std::this_thread::sleep_for(1ms);
                          }
                        }};
       },
       0,
       "",
       {}},
      {"ze4-tlm - -o tty.tlm, typed on a terminal",
       {"-", "-o", "tty.tlm"},
       [&] {
         return Streams{slave, -1, [&](Process&) {
                          EXPECT_EQ(::write(master, "\x04", 1), 1);  // Ctrl-D: the end
                        }};
       },
       0,
       "",
       [&](Process& p) { EXPECT_NE(p.Out().find("0 beacons"), std::string::npos); }},
      {"ze4-tlm -o - small.kss >&-",
       {"-o", "-", "small.kss"},
       [&] {
         return Streams{-1, kClosed};
       },
       1,
       "cannot write standard output: it was closed when the program started",
       {}},
      {"ze4-tlm --limits t.limits --check small.kss >&-",
       {"--limits", "t.limits", "--check", "small.kss"},
       [&] {
         WriteFile(*dir / "t.limits", "60 - 4.25 - 4.3\n");
         return Streams{-1, kClosed};
       },
       1,
       "cannot write the excursions to standard output: it was closed when the program started",
       {}},
      // The recording is the first file the run opens: it must not take the
      // place of standard output and receive the summary.
      {"ze4-tlm - --record rec.kss --no-report < small.kss >&-",
       {"-", "--record", "rec.kss", "--no-report"},
       [&] {
         return Streams{open("small.kss", O_RDONLY), kClosed};
       },
       0,
       "",
       [&](Process&) {
         EXPECT_EQ(ReadFile(*dir / "rec.kss"), log);
         fs::remove(*dir / "rec.kss");
       }},
      // Standard error is where the messages go: onto a log, not even the
      // refusal may be written, the status says it.
      {"ze4-tlm -o - small.kss 2>> small.kss",
       {"-o", "-", "small.kss"},
       [&] {
         Streams s(-1, ::open("/dev/null", O_WRONLY | O_CLOEXEC));
         s.err = open("small.kss", O_WRONLY | O_APPEND);
         return s;
       },
       2,
       "",
       {}},
      {"ze4-tlm - -o - < small.kss 2>> small.kss",
       {"-", "-o", "-"},
       [&] {
         Streams s(open("small.kss", O_RDONLY), ::open("/dev/null", O_WRONLY | O_CLOEXEC));
         s.err = open("small.kss", O_WRONLY | O_APPEND);
         return s;
       },
       2,
       "",
       {}},
      {"ze4-tlm --csv out.csv small.kss 2> out.csv",
       {"--csv", "out.csv", "small.kss"},
       [&] {
         Streams s;
         s.err = open("out.csv", O_WRONLY | O_CREAT | O_TRUNC);
         return s;
       },
       2,
       "",
       [&](Process&) {
         EXPECT_NE(ReadFile(*dir / "out.csv")
                       .find("refusing to write the CSV to out.csv: every message goes to "
                             "standard error, the same file"),
                   std::string::npos);
       }},
      // Summary and messages in one file is no clash.
      {"ze4-tlm small.kss > both.txt 2>&1",
       {"small.kss"},
       [&] {
         const int both = open("both.txt", O_WRONLY | O_CREAT | O_TRUNC);
         Streams s(-1, both);
         s.err = ::dup(both);
         return s;
       },
       0,
       "",
       [&](Process&) {
         EXPECT_NE(ReadFile(*dir / "both.txt").find("small.kss: 5000 beacons, report small.tlm"),
                   std::string::npos);
         fs::remove(*dir / "both.txt");
       }},
      // The summary is what a script reads: failing to write it is a failure.
      {"ze4-tlm small.kss > /dev/full",
       {"small.kss"},
       [&] { return Streams(-1, ::open("/dev/full", O_WRONLY | O_CLOEXEC)); },
       1,
       "cannot write the summary to standard output",
       [&](Process&) {
         WriteFile(*dir / "small.tlm", std::string("report of the previous run\r\n"));
       }},
      {"ze4-tlm - -o closed.tlm <&-",
       {"-", "-o", "closed.tlm"},
       [&] { return Streams(kClosed); },
       1,
       "cannot read standard input: it was closed when the program started",
       {}},
      {"ze4-tlm - -o folder.tlm < folder",
       {"-", "-o", "folder.tlm"},
       [&] { return Streams{::open(dir->Path().c_str(), O_RDONLY | O_CLOEXEC)}; },
       1,
       "cannot read standard input: Is a directory",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pipe = std::make_unique<Pipe>();
    fs::remove(*dir / "out.csv");
    const Streams s = c.streams();
    const std::vector<std::string> before = Listing(dir->Path());
    Launch l(c.args, dir->Path().string());
    l.in = s.in;
    l.out = s.out;
    l.err = s.err;
    Process run(l);
    if (s.err >= 0) ::close(s.err);
    if (s.in >= 0 && s.in != pipe->read && s.in != slave) ::close(s.in);
    if (s.out >= 0 && s.out != pipe->write && s.out != slave) ::close(s.out);
    if (s.afterStart) s.afterStart(run);
    const int status = run.Wait(20s);
    EXPECT_EQ(status, c.status) << run.Err();
    EXPECT_EQ(ReadFile(*dir / "small.kss"), log);
    if (c.status != 0) {
      EXPECT_NE(run.Err().find(c.inErr), std::string::npos) << run.Err();
      EXPECT_EQ(Listing(dir->Path()), before);
    }
    if (c.check) c.check(run);
    for (const char* made : {"piped.tlm", "tty.tlm"}) fs::remove(*dir / made);
  }
  ::close(master);
  ::close(slave);
}

// A socket on standard input reset by its peer midway: one message, the
// beacons read so far in the report, exit 1 (a cut pass is no complete one).
TEST_F(ProgramTest, StandardInputResetMidway) {
  const auto dir = Folder("small");
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), len), 0);
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  Launch l({"-", "-o", "reset.tlm"}, dir->Path().string());
  l.in = client;
  Process run(l);
  ::close(client);
  const auto some = BeaconLog(7);
  ASSERT_EQ(::write(peer, some.data(), some.size()), static_cast<ssize_t>(some.size()));
  ASSERT_TRUE(WaitUntil([&] { return Count(ReadFile(*dir / "reset.tlm"), "Seq No:") == 7; }));
  const linger reset{1, 0};  // closing with data unread sends RST
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(peer);
  ::close(listener);
  EXPECT_EQ(run.Wait(), 1) << run.Err();
  EXPECT_NE(run.Err().find("cannot read standard input after "), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find("Connection reset by peer"), std::string::npos) << run.Err();
  EXPECT_NE(run.Out().find("standard input: 7 beacons, report reset.tlm"), std::string::npos)
      << run.Out();
  EXPECT_EQ(Count(ReadFile(*dir / "reset.tlm"), "Seq No:"), 7u);
}

// ---------------------------------------------------------------------------
// Owners

// A report replaced by root keeps its owner, group and permission bits: a run
// under sudo never locks an operator out of their own report.
TEST_F(ProgramTest, AReplacedReportKeepsItsOwner) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) {
    GTEST_SKIP() << "only root may give a file to another user";
  }
  const auto dir = Folder("small");
  ASSERT_EQ(::chown((*dir / "small.tlm").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod((*dir / "small.tlm").c_str(), 0640), 0);
  ASSERT_EQ(RunToEnd(Launch({"small.kss"}, dir->Path().string())), 0);
  struct stat st {};
  ASSERT_EQ(::stat((*dir / "small.tlm").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Count(ReadFile(*dir / "small.tlm"), "Seq No:"), 5000u);
}

}  // namespace
}  // namespace ze4
