// Hostile logs and failing disks: whatever an operator opens, and wherever the
// report has to go, the program neither crashes nor hangs, destroys no file and
// reports every failure once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "address.h"
#include "framing.h"
#include "genlog.h"
#include "loader.h"
#include "test_util.h"
#include "tlm_report.h"
#include "tlm_tool.h"

namespace ze4 {
namespace {

namespace fs = std::filesystem;
using gen::Bytes;
using testing::BeaconLog;
using testing::Listing;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// ---------------------------------------------------------------------------
// Helpers

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Repeat(const Bytes& piece, std::size_t times) {
  Bytes out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}
Bytes Prefix(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}
Bytes WithoutFirst(const Bytes& b) { return Bytes(b.begin() + 1, b.end()); }

constexpr std::uint8_t kFend = 0xC0, kFesc = 0xDB, kLf = 0x0A;

// The unescaped content of beacon number seq: command byte, addresses, control,
// PID and the 128-byte information field; 145 positions.
Bytes Beacon(std::uint32_t seq) { return gen::Ax25Frame("Q7KZ", "Q7KZ", gen::BeaconInfo(1, seq)); }
// The same, KISS-escaped but without FENDs.
Bytes Escaped(std::uint32_t seq) { return gen::KissEscape(Beacon(seq)); }
Bytes Framed(std::uint32_t seq) { return gen::KissFrame(Beacon(seq)); }

// Records what a load tells its front end.
struct Observer : testing::RecordingObserver {
  std::vector<double> seqNos;
  std::vector<bool> payloadIntact;  // the snapshot's payload is its beacon's information field
  std::function<void(std::uint64_t bytesRead)> onBlock;

  void BeaconDecoded(long long k, const SnapshotRecord& rec) override {
    RecordingObserver::BeaconDecoded(k, rec);
    seqNos.push_back(rec.SeqNo);
    const Bytes info = gen::BeaconInfo(1, static_cast<std::uint32_t>(rec.SeqNo));
    payloadIntact.push_back(std::equal(info.begin(), info.end(), rec.Payload.begin()));
  }
  void LetEventsRun(std::uint64_t bytesRead, std::uint64_t /*fileSize*/) override {
    if (onBlock) onBlock(bytesRead);
  }
};

struct Load {
  LoadResult result;
  Observer observer;
  long long snapshotCount = 0;
};

// Loads the file at path as the window does, with the report next to it.
Load LoadFile(const std::string& path, std::function<void(std::uint64_t)> onBlock = {}) {
  Load load;
  load.observer.onBlock = std::move(onBlock);
  BeaconLoader loader;
  TlmReport report('.');
  load.result = loader.LoadBeaconLog(path, load.observer, {&report, {}});
  load.snapshotCount = loader.SnapshotCount();
  return load;
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun Tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunTlmTool(args, out, err);
  return {status, out.str(), err.str()};
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs fn on its own thread and fails the test when it has not finished after
// 10 s. A load that blocks cannot be cancelled, so the program is ended then:
// leaving the thread running would only let the next test hang in turn.
template <class Fn>
auto WithinTenSeconds(const std::string& what, Fn fn) {
  using Result = decltype(fn());
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
  std::future<Result> done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s did not finish within 10 s: it hangs\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  return done.get();
}

bool RunningAsRoot() { return ::geteuid() == 0; }

// ---------------------------------------------------------------------------
// Hostile bytes: each log a few bytes built here, loaded from a real file.

// Random bytes, never FESC, CR or LF, so that every FEND-delimited run of n
// bytes is a frame of n positions: the frames to examine can be counted.
Bytes PlainGarbage(std::size_t n, unsigned seed, long long& framesOf15) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) {
    do b = static_cast<std::uint8_t>(rng() % 7 == 0 ? kFend : rng());
    while (b == kFesc || b == 0x0D || b == kLf);
  }
  framesOf15 = 0;
  const auto first = std::find(out.begin(), out.end(), kFend);
  for (auto it = first; it != out.end();) {
    const auto next = std::find(it + 1, out.end(), kFend);
    if (next - it - 1 >= kAddressPositions) ++framesOf15;
    it = next;
  }
  return out;
}

Bytes AnyGarbage(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(HostileLog, TableOfBytes) {
  long long plainFrames = 0;
  const Bytes plain = PlainGarbage(200 * 1024, 7, plainFrames);
  // A beacon in the middle of random bytes, across the loader's 64 KiB block
  // boundary: the garbage around it must not disturb it.
  const Bytes amid = AnyGarbage(65536 - 70, 11) + Framed(5) + AnyGarbage(100 * 1024, 12);
  const Bytes longBeacon = gen::KissFrame(Beacon(3) + Bytes(2000, 0x55));

  const struct {
    const char* name;
    Bytes log;
    std::vector<double> seqNos;  // the beacons, in order
    long long examined;          // frames of 15 positions or more; -1: not counted
    bool lastCutShort = false;   // the last beacon lacks part of its payload
  } cases[] = {
      // clang-format off
      {"empty file", {}, {}, 0},
      {"no FEND at all", Escaped(1) + Bytes{'n', 'o', 'i', 's', 'e', 0x0D, 0x0A}, {}, 0},
      {"only FENDs", Bytes(5000, kFend), {}, 0},
      {"FESC FEND over and over", Repeat({kFesc, kFend}, 3000), {}, 0},
      // The FESC stores nothing; the frame is cut off by the end and kept.
      {"FESC at the end of the file", Bytes{kFend} + Escaped(1) + Bytes{kFesc}, {1}, 1},
      // The FESC is dropped, its FEND closes the frame and the next one is intact.
      {"FESC FEND closes the frame", Bytes{kFend} + Escaped(1) + Bytes{kFesc} + Framed(2), {1, 2}, 2},
      {"frame of 2145 positions from Q7KZ", longBeacon + Framed(4), {3, 4}, 2},
      {"overlong frame of escapes across blocks",
       Bytes{kFend} + Repeat({kFesc, 0xDC}, 300000) + Framed(6), {6}, 2},
      {"final beacon cut off",
       Framed(1) + Framed(2) + Prefix(Bytes{kFend} + Escaped(3), 130), {1, 2, 3}, 3, true},
      {"final frame cut off short", Framed(1) + Prefix(Framed(2), 60), {1}, 2},
      // An LF first is data at position 1, the KISS command byte, so the
      // addresses stay where they belong: dropping it would shift them.
      {"LF first in a frame", Bytes{kFend, kLf} + WithoutFirst(Escaped(1)) + Bytes{kFend}, {1}, 1},
      {"random garbage without escapes", plain, {}, plainFrames},
      {"random garbage, every byte value", AnyGarbage(300 * 1024, 3), {}, -1},
      {"beacon amid random garbage", amid, {5}, -1},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "log.kss", c.log);
    const Load load = WithinTenSeconds(c.name, [&] { return LoadFile(dir / "log.kss"); });
    const LoadResult& r = load.result;
    EXPECT_TRUE(r.Ok());
    EXPECT_TRUE(load.observer.problems.empty());
    EXPECT_EQ(r.bytesRead, c.log.size());
    EXPECT_EQ(load.observer.seqNos, c.seqNos);
    EXPECT_EQ(r.beacons, static_cast<long long>(c.seqNos.size()));
    EXPECT_EQ(load.snapshotCount, r.beacons);
    const auto& intact = load.observer.payloadIntact;
    EXPECT_EQ(std::count(intact.begin(), intact.end(), false), c.lastCutShort ? 1 : 0);
    if (c.examined >= 0) {
      EXPECT_EQ(r.framesExamined, c.examined);
    }
    EXPECT_EQ(static_cast<long long>(load.observer.sources.size()), r.framesExamined);
    const std::string report = ReadFile(dir / "log.tlm");
    EXPECT_TRUE(report.starts_with(ReportHeaderText()));
    EXPECT_EQ(Count(report, "Seq No:"), c.seqNos.size());
  }
}

// ---------------------------------------------------------------------------
// Logs that are not regular files, or cannot be read.

// A Unix socket bound at path, closed with the object.
struct UnixSocket {
  int fd = -1;
  explicit UnixSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return;
    path.copy(addr.sun_path, path.size());
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~UnixSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// Each is refused at once with a message naming it; nothing is created and
// the snapshots of the previous load stay.
TEST(HostileLog, NotARegularFile) {
  TempDir dir;
  WriteFile(dir / "good.kss", BeaconLog(3));
  fs::create_directory(dir / "folder.kss");
  ASSERT_EQ(::mkfifo((dir / "fifo.kss").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo.kss", dir / "link-to-fifo.kss");
  const UnixSocket socket(dir / "socket.kss");
  ASSERT_GE(socket.fd, 0);

  const struct {
    std::string path;
    const char* reason;
    std::string report;  // the report path it would get; must not appear
  } cases[] = {
      {dir / "missing.kss", "No such file or directory", dir / "missing.tlm"},
      {dir / "folder.kss", "a folder", dir / "folder.tlm"},
      {dir / "fifo.kss", "a pipe", dir / "fifo.tlm"},
      {dir / "link-to-fifo.kss", "a pipe", dir / "link-to-fifo.tlm"},
      {dir / "socket.kss", "a socket", dir / "socket.tlm"},
      {"/dev/zero", "a device", "/dev/zero.tlm"},
      {"/dev/urandom", "a device", "/dev/urandom.tlm"},
      {"/dev/null", "a device", "/dev/null.tlm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    BeaconLoader loader;
    Observer first;
    loader.LoadBeaconLog(dir / "good.kss", first, {});
    ASSERT_EQ(loader.SnapshotCount(), 3);

    Observer o;
    const LoadResult r = WithinTenSeconds("loading " + c.path, [&] {
      TlmReport report('.');
      return loader.LoadBeaconLog(c.path, o, {&report, {}});
    });
    EXPECT_FALSE(r.logOpened);
    EXPECT_FALSE(r.reportStarted);
    ASSERT_EQ(o.problems.size(), 1u);
    EXPECT_NE(o.problems[0].find(c.path), std::string::npos) << o.problems[0];
    EXPECT_NE(o.problems[0].find(c.reason), std::string::npos) << o.problems[0];
    EXPECT_EQ(o.ended, 1);
    EXPECT_EQ(loader.SnapshotCount(), 3);
    EXPECT_EQ(loader.Snapshot(3).SeqNo, 2);
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.report)));

    // The tool: exit status 1, the same message, nothing written.
    const ToolRun t = WithinTenSeconds("ze4-tlm " + c.path, [&] { return Tool({c.path}); });
    EXPECT_EQ(t.status, kToolFailed);
    EXPECT_EQ(Count(t.err, c.path), 1u) << t.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.report)));
  }
}

TEST(HostileLog, NoReadPermission) {
  if (RunningAsRoot()) {
    GTEST_SKIP() << "running as root, which reads a file whatever its permissions: "
                    "a log without read permission cannot be made";
  }
  TempDir dir;
  WriteFile(dir / "locked.kss", BeaconLog(2));
  fs::permissions(dir / "locked.kss", fs::perms::none);
  Observer o;
  BeaconLoader loader;
  TlmReport report('.');
  const LoadResult r = loader.LoadBeaconLog(dir / "locked.kss", o, {&report, {}});
  EXPECT_FALSE(r.logOpened);
  ASSERT_EQ(o.problems.size(), 1u);
  EXPECT_NE(o.problems[0].find(dir / "locked.kss"), std::string::npos) << o.problems[0];
  EXPECT_NE(o.problems[0].find("Permission denied"), std::string::npos) << o.problems[0];
  EXPECT_FALSE(fs::exists(dir / "locked.tlm"));
}

// ---------------------------------------------------------------------------
// Reports that cannot be written: reported once with the path and the reason,
// exit status 1, and the beacons still decoded.

// A log whose report and CSV are many times the writer's 1 MiB buffer, so
// that a failing disk is met in the middle of the load, not only at its end.
constexpr int kManyBeacons = 5000;

void ExpectOneReportFailure(const ToolRun& t, const std::string& path, const std::string& reason) {
  EXPECT_EQ(t.status, kToolFailed);
  EXPECT_EQ(Count(t.err, "\n"), 1u) << t.err;
  EXPECT_NE(t.err.find(path), std::string::npos) << t.err;
  EXPECT_NE(t.err.find(reason), std::string::npos) << t.err;
}

TEST(FailingReport, CannotBeWritten) {
  TempDir dir;
  WriteFile(dir / "log.kss", BeaconLog(kManyBeacons));
  WriteFile(dir / "plain-file", std::string("not a folder"));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const UnixSocket socket(dir / "socket");
  ASSERT_GE(socket.fd, 0);
  const std::string beacons = std::to_string(kManyBeacons) + " beacons";

  // Each fails for root too.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string path;    // named in the message
    const char* reason;  // strerror text
  } cases[] = {
      {"report to /dev/full",
       {"-o", "/dev/full", dir / "log.kss"},
       "/dev/full",
       "No space left on device"},
      {"CSV to /dev/full",
       {"--no-report", "--csv", "/dev/full", dir / "log.kss"},
       "/dev/full",
       "No space left on device"},
      {"report to a pipe nobody reads",
       {"-o", dir / "pipe", dir / "log.kss"},
       dir / "pipe",
       "no program is reading the pipe"},
      {"report to a Unix socket",
       {"-o", dir / "socket", dir / "log.kss"},
       dir / "socket",
       "it is a socket"},
      {"report to a folder",
       {"-o", dir.Path().string(), dir / "log.kss"},
       dir.Path().string(),
       "Is a directory"},
      {"a file as a folder on the way",
       {"-o", dir / "plain-file/log.tlm", dir / "log.kss"},
       dir / "plain-file/log.tlm",
       "Not a directory"},
      {"a folder nobody may create files in",
       {"-o", "/sys/ze4-hostile-test.tlm", dir / "log.kss"},
       "/sys/ze4-hostile-test.tlm",
       "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = ReadFile(dir / "log.kss");
    const ToolRun t = WithinTenSeconds(c.name, [&] { return Tool(c.args); });
    ExpectOneReportFailure(t, c.path, c.reason);
    // The load went on to its end, and the summary names the output that failed.
    const bool csv = std::string_view(c.name).substr(0, 3) == "CSV";
    EXPECT_NE(t.out.find(beacons + (csv ? ", no report, CSV failed\n" : ", report failed\n")),
              std::string::npos)
        << t.out;
    EXPECT_EQ(ReadFile(dir / "log.kss"), before);
  }
}

TEST(FailingReport, ReadOnlyFolderOrReport) {
  if (RunningAsRoot()) {
    GTEST_SKIP() << "running as root, which may write whatever the permissions say; "
                    "FailingReport.CannotBeWritten covers folders that refuse root too";
  }
  TempDir dir;
  fs::create_directory(dir / "ro");
  WriteFile(dir / "ro/log.kss", BeaconLog(5));
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const ToolRun t = Tool({dir / "ro/log.kss"});
  ExpectOneReportFailure(t, dir / "ro/log.tlm", "Permission denied");
  EXPECT_NE(t.out.find("5 beacons, report failed"), std::string::npos) << t.out;
  EXPECT_FALSE(fs::exists(dir / "ro/log.tlm"));

  // A report the user made read-only, in a folder open for writing: it stays.
  WriteFile(dir / "log.kss", BeaconLog(5));
  WriteFile(dir / "log.tlm", std::string("kept"));
  fs::permissions(dir / "log.tlm", fs::perms::owner_read);
  const std::vector<std::string> before = Listing(dir.Path());
  const ToolRun kept = Tool({dir / "log.kss"});
  ExpectOneReportFailure(kept, dir / "log.tlm", "Permission denied");
  EXPECT_EQ(ReadFile(dir / "log.tlm"), "kept");
  EXPECT_EQ(Listing(dir.Path()), before);
}

// The disk fills up in the middle of the report: the process's file size
// limit stands in for a full disk (EFBIG rather than ENOSPC), for root too.
// The report of the previous run stays as it was and nothing else is left.
TEST(FailingReport, DiskFullMidway) {
  TempDir dir;
  WriteFile(dir / "log.kss", BeaconLog(kManyBeacons));
  WriteFile(dir / "log.tlm", std::string("the previous report"));
  const std::vector<std::string> before = Listing(dir.Path());
  constexpr rlim_t kLimit = 1536 * 1024;

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, savedAction{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &savedAction), 0);
  rlimit limited = saved;
  limited.rlim_cur = std::min(kLimit, saved.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const ToolRun t = Tool({"-o", dir / "log.tlm", dir / "log.kss"});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &savedAction, nullptr);

  ExpectOneReportFailure(t, dir / "log.tlm", "File too large");
  EXPECT_NE(t.out.find(std::to_string(kManyBeacons) + " beacons, report failed"), std::string::npos)
      << t.out;
  EXPECT_EQ(ReadFile(dir / "log.tlm"), "the previous report");
  EXPECT_EQ(Listing(dir.Path()), before);
}

// ---------------------------------------------------------------------------
// Output never destroys input.

// The report path derived from the log names the log itself, under another
// name: the report goes beside it as LOG.tlm and the log survives byte for byte.
TEST(OutputNeverDestroysInput, DerivedReportPathIsTheLog) {
  const struct {
    const char* name;
    const char* log;                                // the name the log is loaded by
    std::function<void(const TempDir&)> makeNames;  // besides pass.kss
    const char* report;
  } cases[] = {
      {"report name is a symbolic link to the log", "pass.kss",
       [](const TempDir& d) { fs::create_symlink("pass.kss", d / "pass.tlm"); }, "pass.kss.tlm"},
      {"report name is a hard link to the log", "pass.kss",
       [](const TempDir& d) { fs::create_hard_link(d / "pass.kss", d / "pass.tlm"); },
       "pass.kss.tlm"},
      {"log named .tlm", "pass.tlm",
       [](const TempDir& d) { fs::copy_file(d / "pass.kss", d / "pass.tlm"); }, "pass.tlm.tlm"},
      {"log read through a link named .tlm", "link.tlm",
       [](const TempDir& d) { fs::create_symlink("pass.kss", d / "link.tlm"); }, "link.tlm.tlm"},
  };
  const Bytes bytes = BeaconLog(4);
  const std::string log(bytes.begin(), bytes.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "pass.kss", log);
    c.makeNames(dir);
    const ToolRun t = Tool({dir / c.log});
    EXPECT_EQ(t.status, kToolOk) << t.err;
    EXPECT_NE(t.out.find("4 beacons, report " + dir / c.report), std::string::npos) << t.out;
    EXPECT_EQ(ReadFile(dir / "pass.kss"), log);
    EXPECT_EQ(ReadFile(dir / c.log), log);
    EXPECT_EQ(Count(ReadFile(dir / c.report), "Seq No:"), 4u);
  }
}

// -o or --csv naming one of the logs, under any name: usage error before
// anything is written.
TEST(OutputNeverDestroysInput, ToolRefusesAnOutputNamingALog) {
  TempDir dir;
  const Bytes log = BeaconLog(3);
  const std::string logText(log.begin(), log.end());
  WriteFile(dir / "a.kss", log);
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "a.kss", dir / "sym.tlm");
  fs::create_hard_link(dir / "a.kss", dir / "hard.tlm");
  const std::string a = dir / "a.kss";
  const std::string rel = fs::relative(a, fs::current_path()).string();

  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"-o with ./ in the path", {"-o", dir / "./a.kss", a}},
      {"-o through a folder and ..", {"-o", dir / "sub/../a.kss", a}},
      {"-o relative, log absolute", {"-o", rel, a}},
      {"-o through a symbolic link", {"-o", dir / "sym.tlm", a}},
      {"-o through a hard link", {"-o", dir / "hard.tlm", a}},
      {"--csv through a symbolic link", {"--csv", dir / "sym.tlm", a}},
      {"--csv with ./ in the path", {"--no-report", "--csv", dir / "./a.kss", a}},
      {"the log given through a link, -o the log", {"-o", a, dir / "sym.tlm"}},
  };
  const std::vector<std::string> before = Listing(dir.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun t = Tool(c.args);
    EXPECT_EQ(t.status, kToolUsage);
    EXPECT_NE(t.err.find("refusing"), std::string::npos) << t.err;
    EXPECT_TRUE(t.out.empty()) << t.out;
    EXPECT_EQ(ReadFile(a), logText);
    EXPECT_TRUE(fs::is_symlink(dir / "sym.tlm"));
    EXPECT_EQ(Listing(dir.Path()), before);  // no report, no CSV, nothing else
  }
}

// ---------------------------------------------------------------------------
// A log that changes while it is read: the load ends with what was read,
// exactly as a load of those bytes alone would. A log that shrank says so,
// once, naming the log and both sizes; one that grew is read as it was.

TEST(ChangingLog, ShrinksOrGrowsWhileRead) {
  const Bytes log = BeaconLog(2000);  // about 300 KB: several 64 KiB blocks
  ASSERT_GT(log.size(), 4u * 65536);
  const std::string original(log.begin(), log.end());
  const auto append = [](const std::string& p) {
    std::FILE* f = std::fopen(p.c_str(), "ab");
    const Bytes more = BeaconLog(500, 5000);
    std::fwrite(more.data(), 1, more.size(), f);
    std::fclose(f);
  };
  const struct {
    const char* name;
    std::function<void(const std::string& path)> change;  // after the first block
    const char* sizeNow;                                  // in the message; null: no message
  } cases[] = {
      {"truncated to 1000 bytes", [](const std::string& p) { fs::resize_file(p, 1000); },
       "1000 bytes now"},
      {"emptied", [](const std::string& p) { fs::resize_file(p, 0); }, "0 bytes now"},
      {"cut in the middle of a later block",
       [](const std::string& p) { fs::resize_file(p, 65536 + 30000); }, "95536 bytes now"},
      {"another log appended", append, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "log.kss";
    WriteFile(path, log);
    bool changed = false;
    const Load load = WithinTenSeconds(c.name, [&] {
      return LoadFile(path, [&](std::uint64_t) {
        if (!std::exchange(changed, true)) c.change(path);
      });
    });
    const LoadResult& r = load.result;
    ASSERT_TRUE(changed);
    EXPECT_EQ(load.observer.ended, 1);
    if (c.sizeNow == nullptr) {
      EXPECT_TRUE(r.Ok()) << r.logError << r.reportError;
      EXPECT_TRUE(load.observer.problems.empty());
    } else {
      EXPECT_TRUE(r.logChanged);
      EXPECT_FALSE(r.Ok());
      ASSERT_EQ(load.observer.problems.size(), 1u);
      const std::string& message = load.observer.problems[0];
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(std::to_string(log.size()) + " bytes when opened"), std::string::npos)
          << message;
      EXPECT_NE(message.find(c.sizeNow), std::string::npos) << message;
      EXPECT_TRUE(r.reportWritten);
    }

    // What the loader saw: the first block as it was, the rest as it is now.
    const std::string now = ReadFile(path);
    ASSERT_GE(r.bytesRead, 65536u);
    ASSERT_LE(r.bytesRead, std::max<std::uint64_t>(65536, now.size()));
    const std::string rest = r.bytesRead > 65536 ? now.substr(65536, r.bytesRead - 65536) : "";
    const std::string seen = original.substr(0, 65536) + rest;
    WriteFile(dir / "seen.kss", seen);
    const Load expected = LoadFile(dir / "seen.kss");
    EXPECT_EQ(load.observer.seqNos, expected.observer.seqNos);
    EXPECT_EQ(r.beacons, expected.result.beacons);
    EXPECT_EQ(ReadFile(dir / "log.tlm"), ReadFile(dir / "seen.tlm"));
  }
}

// A log that keeps growing as fast as it is read (a modem writing to it, or a
// hostile writer) must not keep the load going for ever: it ends with a
// bounded amount read.
TEST(ChangingLog, KeepsGrowingWhileRead) {
  TempDir dir;
  const std::string path = dir / "log.kss";
  const Bytes log = BeaconLog(1000);
  WriteFile(path, log);
  const Bytes more = BeaconLog(450, 9000);  // a little over one block per block read
  constexpr int kMaxAppends = 100;          // about 7 MB, then the writer gives up
  int appends = 0;
  const Load load = WithinTenSeconds("a load of an ever-growing log", [&] {
    return LoadFile(path, [&](std::uint64_t) {
      if (appends == kMaxAppends) return;
      ++appends;
      std::FILE* f = std::fopen(path.c_str(), "ab");
      std::fwrite(more.data(), 1, more.size(), f);
      std::fclose(f);
    });
  });
  EXPECT_TRUE(load.result.Ok());
  EXPECT_LT(appends, kMaxAppends) << "the load read " << load.result.bytesRead
                                  << " bytes, chasing the writer until it stopped";
}

// ---------------------------------------------------------------------------
// Memory running out in the middle of a load, for real: the address space is
// limited as `ulimit -v` does, and the snapshot store grows into the limit.

// Bytes of address space this process holds now.
std::uint64_t AddressSpaceInUse() {
  std::uint64_t pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%" SCNu64, &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
#define ZE4_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZE4_ADDRESS_SANITIZER 1
#endif
#endif

// Loads dir/big.kss (of `beacons` beacons) with the address space limited to
// what is in use plus headroom, prints what happened and ends the process:
// status 0 when the load ran out of memory as it should.
[[noreturn]] void LoadUnderMemoryLimit(const TempDir& dir, long long beacons,
                                       std::uint64_t headroom) {
  const std::vector<std::string> before = Listing(dir.Path());
  const rlimit limit{AddressSpaceInUse() + headroom, RLIM_INFINITY};
  ::setrlimit(RLIMIT_AS, &limit);
  BeaconLoader loader;
  Observer o;
  TlmReport report('.');
  const LoadResult r = loader.LoadBeaconLog(dir / "big.kss", o, {&report, {}});
  const long long n = r.beacons;
  const bool kept = n > 0 && n < beacons && loader.SnapshotCount() == n &&
                    loader.Snapshot(n).SeqNo == static_cast<double>(n - 1) && o.decoded == n &&
                    o.ended == 1;
  const bool previousKept =
      ReadFile(dir / "big.tlm") == "the previous report" && Listing(dir.Path()) == before;
  for (const std::string& p : o.problems) std::fprintf(stderr, "problem: %s\n", p.c_str());
  std::fprintf(stderr, "beacons %lld kept %d previous report kept %d\n", n, kept, previousKept);
  // The program goes on: the next load of a small log works.
  WriteFile(dir / "small.kss", BeaconLog(3));
  Observer next;
  const bool goesOn =
      loader.LoadBeaconLog(dir / "small.kss", next, {}).Ok() && loader.SnapshotCount() == 3;
  std::fprintf(stderr, "goes on %d\n", goesOn);
  std::_Exit(r.outOfMemory && o.problems.size() == 1 && kept && previousKept && goesOn ? 0 : 1);
}

// The load ends with one message, keeps every snapshot decoded so far, leaves
// the previous report as it was, and the program goes on. Run in a child
// process, so that the limit stays there.
TEST(OutOfMemory, LoadEndsAndKeepsTheSnapshotsSoFar) {
#ifdef ZE4_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can be set";
#endif
  constexpr int kBeacons = 400000;  // about 51 MB of snapshots, beyond the limit below
  TempDir dir;
  WriteFile(dir / "big.kss", BeaconLog(kBeacons));
  WriteFile(dir / "big.tlm", std::string("the previous report"));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadUnderMemoryLimit(dir, kBeacons, 24u << 20), ::testing::ExitedWithCode(0),
              "problem: cannot read log .*big\\.kss: out of memory after [0-9]+ beacons\n"
              "beacons [0-9]+ kept 1 previous report kept 1\ngoes on 1");
}

}  // namespace
}  // namespace ze4
