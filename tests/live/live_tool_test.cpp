// ze4-tlm live sessions against the scripted KISS server: the real tool, run
// as an operator runs it, ended by a signal. Every session's report and CSV
// must equal what ze4-tlm writes for its recording afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "beacon.h"
#include "channel_limits.h"
#include "kiss_client.h"
#include "kiss_server.h"
#include "stop_request.h"
#include "test_util.h"
#include "tlm_tool.h"

namespace ze4 {
namespace {

using namespace std::chrono_literals;
using testing::BeaconFrames;
using testing::ConnectionScript;
using testing::Listing;
using testing::ReadFile;
using testing::ScriptedKissServer;
using testing::ServerStep;
using testing::TempDir;
using testing::WriteFile;
using Bytes = std::vector<std::uint8_t>;

// A process of the real tool, its output and messages kept in files.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& args, const std::string& folder,
              const std::string& stdinPath = "/dev/null")
      : outPath_(folder + "/tool" + std::to_string(++count_) + ".out"),
        errPath_(folder + "/tool" + std::to_string(count_) + ".err") {
    std::vector<std::string> argv{ZE4_TLM};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder.c_str()) != 0) _exit(126);
      const int in = ::open(stdinPath.c_str(), O_RDONLY);
      const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> cargs;
      for (auto& a : argv) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      ::execv(cargs[0], cargs.data());
      _exit(127);
    }
  }
  ~ToolProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Sends sig and waits for the exit status (128 + the signal that ended it,
  // as the shell says; -1: killed after a timeout).
  int Stop(int sig = SIGINT) {
    ::kill(pid_, sig);
    return Wait(20s);
  }
  int Wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Out() const { return ReadFile(outPath_); }
  std::string Err() const { return ReadFile(errPath_); }

 private:
  static inline int count_ = 0;
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

std::uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Compares two files piece by piece (reports of 10^5 beacons are large).
bool SameContent(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    if (fa.gcount() == 0) return true;
  }
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Random bytes with every KISS special among them: junk frames, stray escapes.
Bytes Garbage(std::size_t n) {
  Bytes out(n);
  std::uint64_t x = 88172645463325252ULL;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// A frame from Q7KZ to Q7KZ with about 1 MB of information field: a beacon
// whose first 512 positions are kept.
Bytes MegabyteFrame() {
  Bytes info = gen::BeaconInfo(9, 4242);
  info.resize(1 << 20, 0x55);
  for (std::size_t i = 200; i < info.size(); i += 4099) info[i] = 0xC0;  // escaped in the frame
  return gen::KissFrame(gen::Ax25Frame("Q7KZ", "Q7KZ", info));
}

struct LiveCase {
  const char* name;
  std::vector<ConnectionScript> scripts;
  Bytes recording;  // what the recording must hold once the scripts are played
  long long beacons;
  std::vector<std::string> inErr;     // texts the messages must hold
  std::vector<std::string> notInErr;  // and must not
  int connections = 1;                // connections the server must have accepted
  int serverStartsAfterMs = 0;        // before then the port refuses
  bool ipv6 = false;
  bool defaultRecording = false;  // no --record: Q7KZ-<UTC time>.kss
  int signal = SIGINT;            // how the session is ended
  int status = 0;                 // and the status it then ends with
};

std::vector<LiveCase> Cases() {
  std::vector<LiveCase> cases;
  const Bytes first = BeaconFrames(5, 0);
  const Bytes cut = BeaconFrames(1, 5);
  const Bytes half(cut.begin(), cut.begin() + 120);  // 119 positions: still a beacon
  const Bytes second = Join({{'z', 'z', 'z'}, BeaconFrames(4, 6)});
  const Bytes fend{0xC0};
  cases.push_back(
      {"server closes mid-frame, then takes the reconnect",
       {{ServerStep::Send(Join({first, half})), ServerStep::Close()}, {ServerStep::Send(second)}},
       Join({first, half, fend, second}),
       10,
       {"closed the connection; reconnecting in 1 s", "connecting to 127.0.0.1:"},
       {},
       2,
       0,
       false,
       true});
  cases.push_back({"refused until the server appears",
                   {{ServerStep::Send(BeaconFrames(3))}},
                   BeaconFrames(3),
                   3,
                   {"Connection refused; retrying in 1 s", "connected to 127.0.0.1:"},
                   {},
                   1,
                   1500});
  cases.push_back({"silent server, over IPv6, ended by SIGTERM",
                   {{ServerStep::Pause(2500), ServerStep::Send(BeaconFrames(3))}},
                   BeaconFrames(3),
                   3,
                   {"connected to [::1]:"},
                   {"closed the connection", "lost", "retrying"},
                   1,
                   0,
                   true,
                   false,
                   SIGTERM});
  // A closed terminal (SIGHUP) ends a session as Ctrl-C does; any other
  // signal that would end the program closes the files first, then ends it
  // by that signal.
  for (const auto& [name, signal, status] :
       {std::tuple{"ended by SIGHUP", SIGHUP, 0},
        std::tuple{"ended by SIGUSR1", SIGUSR1, 128 + SIGUSR1},
        std::tuple{"ended by SIGALRM", SIGALRM, 128 + SIGALRM}}) {
    cases.push_back({name,
                     {{ServerStep::Send(BeaconFrames(3))}},
                     BeaconFrames(3),
                     3,
                     {std::string(SignalName(signal)) + ": session ended, its files closed"},
                     {},
                     1,
                     0,
                     false,
                     false,
                     signal,
                     status});
  }
  const Bytes junk =
      Join({Garbage(64 * 1024), MegabyteFrame(), Garbage(1000), {0xC0}, BeaconFrames(5, 100)});
  cases.push_back({"garbage and a 1 MB frame", {{ServerStep::Send(junk)}}, junk, 6, {}, {}});
  cases.push_back({"burst of 100000 beacons",
                   {{ServerStep::Send(BeaconFrames(100000))}},
                   BeaconFrames(100000),
                   100000,
                   {},
                   {}});
  return cases;
}

TEST(LiveSession, RecordsAndDecodesWhatTheServerSends) {
  for (const LiveCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScriptedKissServer server(c.ipv6);
    if (c.serverStartsAfterMs == 0) {
      ASSERT_TRUE(server.Start(c.scripts));
    }
    std::vector<std::string> args{"--kiss", server.Endpoint(), "--csv", "live.csv"};
    if (!c.defaultRecording) args.insert(args.end(), {"--record", "rec.kss"});
    ToolProcess tool(args, dir.Path().string());
    if (c.serverStartsAfterMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.serverStartsAfterMs));
      ASSERT_TRUE(server.Start(c.scripts));
    }

    std::string recording = dir / "rec.kss";
    if (c.defaultRecording) {
      ASSERT_TRUE(WaitUntil(
          [&] {
            for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
              if (e.path().extension() == ".kss") recording = e.path().string();
            }
            return recording != dir / "rec.kss";
          },
          10s));
      EXPECT_TRUE(std::regex_match(std::filesystem::path(recording).filename().string(),
                                   std::regex(R"(Q7KZ-\d{8}T\d{6}Z\.kss)")))
          << recording;
    }
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(recording) >= c.recording.size(); }, 120s))
        << SizeOf(recording) << " of " << c.recording.size() << " bytes recorded\n"
        << tool.Err();
    // The report is flushed right after the recording: wait for its last block.
    const std::string report = std::filesystem::path(recording).replace_extension(".tlm");
    ASSERT_TRUE(server.WaitPlayed(10s));
    EXPECT_EQ(tool.Stop(c.signal), c.status) << tool.Err();
    EXPECT_EQ(server.Accepted(), c.connections);

    // The recording holds exactly what was sent, a lost connection's cut frame
    // closed with an FEND.
    if (c.recording.size() < (1u << 22)) {
      EXPECT_TRUE(ReadFile(recording) == std::string(c.recording.begin(), c.recording.end()));
    } else {
      const std::string expected = dir / "expected.kss";
      WriteFile(expected, c.recording);
      EXPECT_TRUE(SameContent(recording, expected));
    }
    const std::string err = tool.Err();
    for (const std::string& text : c.inErr) EXPECT_NE(err.find(text), std::string::npos) << err;
    for (const std::string& text : c.notInErr) EXPECT_EQ(err.find(text), std::string::npos) << err;
    const std::string beaconsText = ": " + std::to_string(c.beacons) + " beacon";
    EXPECT_NE(tool.Out().find(beaconsText), std::string::npos) << tool.Out();
    EXPECT_NE(tool.Out().find("report " + std::filesystem::path(report).filename().string()),
              std::string::npos)
        << tool.Out();

    // The session's outputs are those of the recording decoded afterwards.
    ToolProcess batch({recording, "-o", "batch.tlm", "--csv", "batch.csv"}, dir.Path().string());
    ASSERT_EQ(batch.Wait(120s), 0) << batch.Err();
    EXPECT_NE(batch.Out().find(beaconsText), std::string::npos) << batch.Out();
    EXPECT_TRUE(SameContent(report, dir / "batch.tlm"));
    EXPECT_TRUE(SameContent(dir / "live.csv", dir / "batch.csv"));
  }
}

// A modem's pseudo-terminal, as a software modem makes one: the test holds
// the modem's side and points a fixed name (dir/modem) at the other, as
// direwolf -p points /tmp/kisstnc, so that a new terminal can take the place
// of one that went away.
class ModemTerminal {
 public:
  explicit ModemTerminal(std::string link) : link_(std::move(link)) {}
  ~ModemTerminal() { Close(); }
  bool Open() {
    Close();
    // Not inherited by the tool: its copy would keep the terminal open.
    master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    std::error_code ec;
    std::filesystem::remove(link_, ec);
    std::filesystem::create_symlink(::ptsname(master_), link_, ec);
    return !ec;
  }
  bool Send(const Bytes& bytes) const {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // The modem goes away: its terminal's name is gone with it.
  void Close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    std::error_code ec;
    std::filesystem::remove(link_, ec);
  }

 private:
  std::string link_;
  int master_ = -1;
};

// ze4-tlm --serial on a pseudo-terminal: what arrives is recorded and
// decoded as from the network; a terminal that closes mid-frame has its cut
// frame closed and is opened again once its name is back; a missing device
// is retried; garbage and silence change nothing. SIGINT and SIGTERM end the
// session with status 0, and its outputs are ze4-tlm's on the recording.
TEST(SerialSession, RecordsAndDecodesWhatTheDeviceSends) {
  const Bytes first = BeaconFrames(4, 0);
  const Bytes cut = BeaconFrames(1, 4);
  const Bytes half(cut.begin(), cut.begin() + 120);  // still a beacon
  const Bytes second = BeaconFrames(3, 20);
  const Bytes junk = Join({Garbage(20000), {0xC0}, BeaconFrames(2, 50)});
  const struct {
    const char* name;
    std::vector<Bytes> opens;  // what each terminal sends before it goes away
    int missingMs;             // the device appears only after this long
    int silentMs;              // the first terminal is silent this long first
    Bytes recording;
    long long beacons;
    std::vector<std::string> inErr;
    std::vector<std::string> notInErr;
    int signal;
  } cases[] = {
      {"gone mid-frame, then back",
       {Join({first, half}), second},
       0,
       0,
       Join({first, half, {0xC0}, second}),
       8,
       {"modem was closed (the modem or its program ended); reopening in 1 s", "opened "},
       {},
       SIGINT},
      {"missing at first",
       {first},
       1500,
       0,
       first,
       4,
       {"modem: No such file or directory; retrying in 1 s"},
       {},
       SIGTERM},
      {"garbage", {junk}, 0, 0, junk, 2, {}, {"reopening", "retrying"}, SIGINT},
      {"silent, then beacons", {first}, 0, 2500, first, 4, {}, {"reopening", "retrying"}, SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ModemTerminal modem(dir / "modem");
    if (c.missingMs == 0) {
      ASSERT_TRUE(modem.Open());
    }
    ToolProcess tool(
        {"--serial", dir / "modem", "--baud", "19200", "--record", "rec.kss", "--csv", "live.csv"},
        dir.Path().string());
    if (c.missingMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.missingMs));
      ASSERT_TRUE(modem.Open());
    }
    std::uint64_t recorded = 0;
    int opened = 0;
    for (std::size_t i = 0; i < c.opens.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(modem.Open());
      }
      // Bytes sent before the tool has the terminal open would be flushed with
      // whatever came before the session.
      ++opened;
      ASSERT_TRUE(WaitUntil(
          [&] {
            const std::string err = tool.Err();
            int n = 0;
            for (std::size_t at = 0; (at = err.find("opened ", at)) != std::string::npos; ++at) ++n;
            return n >= opened;
          },
          10s))
          << tool.Err();
      if (i == 0 && c.silentMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(c.silentMs));
      ASSERT_TRUE(modem.Send(c.opens[i]));
      recorded += c.opens[i].size();
      ASSERT_TRUE(WaitUntil([&] { return SizeOf(dir / "rec.kss") >= recorded; }, 10s))
          << tool.Err();
      if (i + 1 < c.opens.size()) {
        modem.Close();
        ++recorded;  // the cut frame's FEND
        ASSERT_TRUE(WaitUntil([&] { return SizeOf(dir / "rec.kss") >= recorded; }, 10s))
            << tool.Err();
      }
    }
    std::this_thread::sleep_for(200ms);  // the report's last flush
    EXPECT_EQ(tool.Stop(c.signal), 0) << tool.Err();
    EXPECT_TRUE(ReadFile(dir / "rec.kss") == std::string(c.recording.begin(), c.recording.end()));
    const std::string err = tool.Err();
    for (const std::string& text : c.inErr) EXPECT_NE(err.find(text), std::string::npos) << err;
    for (const std::string& text : c.notInErr) EXPECT_EQ(err.find(text), std::string::npos) << err;
    EXPECT_NE(tool.Out().find("rec.kss: " + std::to_string(c.beacons) + " beacon"),
              std::string::npos)
        << tool.Out();
    ToolProcess batch({"rec.kss", "-o", "batch.tlm", "--csv", "batch.csv"}, dir.Path().string());
    ASSERT_EQ(batch.Wait(60s), 0) << batch.Err();
    EXPECT_TRUE(SameContent(dir / "rec.tlm", dir / "batch.tlm"));
    EXPECT_TRUE(SameContent(dir / "live.csv", dir / "batch.csv"));
  }
}

// One reader per device: while another program holds it, the tool says so
// and waits; once it is free the tool opens it. When the session ends the
// terminal has its earlier settings back.
TEST(SerialSession, WaitsForADeviceInUseAndLeavesItAsFound) {
  TempDir dir;
  ModemTerminal modem(dir / "modem");
  ASSERT_TRUE(modem.Open());
  const int other = ::open((dir / "modem").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(other, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);  // a new terminal is line by line
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  ToolProcess tool({"--serial", dir / "modem", "--record", "rec.kss"}, dir.Path().string());
  ASSERT_TRUE(WaitUntil(
      [&] {
        return tool.Err().find("modem: in use by another program; retrying in 1 s") !=
               std::string::npos;
      },
      10s))
      << tool.Err();
  ASSERT_EQ(::flock(other, LOCK_UN), 0);
  ASSERT_TRUE(WaitUntil([&] { return tool.Err().find("opened ") != std::string::npos; }, 10s))
      << tool.Err();
  termios during{};
  ASSERT_EQ(::tcgetattr(other, &during), 0);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);  // raw while the session reads it
  ASSERT_TRUE(modem.Send(BeaconFrames(2)));
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(dir / "rec.kss") >= BeaconFrames(2).size(); }, 10s));
  EXPECT_EQ(tool.Stop(SIGINT), 0) << tool.Err();
  termios after{};
  ASSERT_EQ(::tcgetattr(other, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ::close(other);
}

// A device that is no terminal, or that the tool may not open, is told with
// the system's reason and retried, as a refused connection is.
TEST(SerialSession, DevicesThatCannotBeUsedAreRetried) {
  TempDir dir;
  WriteFile(dir / "plain.txt", std::string("not a device"));
  const struct {
    const char* name;
    std::string device;
    const char* inErr;
  } cases[] = {
      {"not a terminal", "/dev/null",
       "cannot open /dev/null: not a serial device; retrying in 1 s"},
      {"a plain file", dir / "plain.txt", "plain.txt: not a serial device; retrying in 1 s"},
      {"a folder", dir.Path().string(), ": Is a directory; retrying in 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolProcess tool({"--serial", c.device, "--record", "rec.kss"}, dir.Path().string());
    ASSERT_TRUE(WaitUntil([&] { return tool.Err().find(c.inErr) != std::string::npos; }, 10s))
        << tool.Err();
    EXPECT_EQ(tool.Stop(SIGINT), 0) << tool.Err();
    EXPECT_NE(tool.Out().find("rec.kss: 0 beacons"), std::string::npos) << tool.Out();
    std::filesystem::remove(dir / "rec.kss");
    std::filesystem::remove(dir / "rec.tlm");
  }
}

// A session writes only new files: a recording, report or CSV whose name
// is taken (a file, a folder) is refused before anything is made, with
// status 2 naming it. One whose output cannot be created leaves none of the
// files it made. Either way the modem is never asked.
// A live check prints each excursion the moment it trips, records nothing,
// and ends with 3 when a red limit tripped.
TEST(LiveSession, CheckPrintsExcursionsAsTheyTrip) {
  TempDir dir;
  const int at = SourceOfChannel(60).payloadOffset;  // battery A voltage
  const auto frames = [&](const std::vector<std::uint8_t>& bytes, std::uint32_t first) {
    Bytes out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      auto info = gen::BeaconInfo(3, first + static_cast<std::uint32_t>(i));
      info[static_cast<std::size_t>(at)] = bytes[i];
      const Bytes frame = gen::KissFrame(gen::Ax25Frame("Q7KZ", "Q7KZ", info));
      out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
  };
  const auto volts = [&](std::uint8_t b) {
    BeaconPayload p{};
    p[static_cast<std::size_t>(at)] = b;
    return DecodeChannel(p, 60);
  };
  const std::uint8_t in = 0x80, low = 0x70, veryLow = 0x60;
  WriteFile(dir / "station.limits", "60 " + std::to_string((volts(in) + volts(low)) / 2) + " - " +
                                        std::to_string((volts(low) + volts(veryLow)) / 2) + " -\n");
  ScriptedKissServer server(false);
  ASSERT_TRUE(
      server.Start({{ServerStep::Send(frames({in, low, low, in}, 0)), ServerStep::Pause(1500),
                     ServerStep::Send(frames({veryLow, in}, 4))}}));
  ToolProcess tool({"--limits", "station.limits", "--check", "--kiss", server.Endpoint()},
                   dir.Path().string());
  const std::string yellow = "60\tyellow\t2\t2\t1\t" + ValueText(60, volts(low)) + "\n";
  ASSERT_TRUE(WaitUntil([&] { return tool.Out() == yellow; }, 10s)) << tool.Out() << tool.Err();
  const std::string red = "60\tyellow\t5\t5\t1\t" + ValueText(60, volts(veryLow)) +
                          "\n60\tred\t5\t5\t1\t" + ValueText(60, volts(veryLow)) + "\n";
  ASSERT_TRUE(WaitUntil([&] { return tool.Out().size() > yellow.size(); }, 10s));
  ASSERT_TRUE(server.WaitPlayed(10s));
  EXPECT_EQ(tool.Stop(SIGINT), 3) << tool.Err();
  EXPECT_EQ(tool.Out(), yellow + red + "session (not recorded): 6 beacons, no report\n");
  for (const std::string& name : Listing(dir.Path())) {
    EXPECT_TRUE(name == "station.limits" || name.rfind("tool", 0) == 0) << name << " was written";
  }
}

TEST(LiveSession, SessionsThatCannotStartChangeNothing) {
  const struct {
    const char* name;
    std::vector<std::string> args;  // after --kiss
    int status;
    const char* inErr;
  } cases[] = {
      {"recording exists", {"--record", "pass.kss"}, kToolUsage, "pass.kss exists already"},
      {"report exists",
       {"--record", "new.kss", "-o", "pass.tlm"},
       kToolUsage,
       "the report pass.tlm exists already"},
      {"the report named after the recording exists",
       {"--record", "pass.kss.new"},
       kToolUsage,
       "the report pass.kss.tlm exists already"},
      {"CSV exists",
       {"--record", "new.kss", "--csv", "p.csv"},
       kToolUsage,
       "the CSV p.csv exists already"},
      {"CSV exists, report a folder",
       {"--record", "r.kss", "--csv", "p.csv", "-o", "d"},
       kToolUsage,
       "the report d exists already"},
      {"report in a folder that is not there",
       {"--record", "new.kss", "-o", "no/such/r.tlm"},
       kToolFailed,
       "no/such/r.tlm"},
      {"CSV in a folder that is not there",
       {"--record", "new.kss", "--csv", "no/such/r.csv"},
       kToolFailed,
       "no/such/r.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "pass.kss", std::string("an earlier pass"));
    WriteFile(dir / "pass.tlm", std::string("its report"));
    WriteFile(dir / "pass.kss.tlm", std::string("another report"));
    WriteFile(dir / "p.csv", std::string("precious"));
    std::filesystem::create_directory(dir / "d");
    const std::vector<std::string> before = Listing(dir.Path());
    ScriptedKissServer server;
    ASSERT_TRUE(server.Start({{ServerStep::Send(BeaconFrames(2))}}));
    std::vector<std::string> args{"--kiss", server.Endpoint()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolProcess tool(args, dir.Path().string());
    EXPECT_EQ(tool.Wait(10s), c.status) << tool.Err();
    EXPECT_NE(tool.Err().find(c.inErr), std::string::npos) << tool.Err();
    EXPECT_EQ(ReadFile(dir / "pass.kss"), "an earlier pass");
    EXPECT_EQ(ReadFile(dir / "pass.tlm"), "its report");
    EXPECT_EQ(ReadFile(dir / "p.csv"), "precious");
    std::vector<std::string> now = Listing(dir.Path());
    std::erase_if(now, [](const std::string& n) { return n.starts_with("tool"); });
    EXPECT_EQ(now, before);
    EXPECT_EQ(server.Accepted(), 0);
  }
}

TEST(LiveSession, LogFromStandardInput) {
  TempDir dir;
  gen::LogOptions options;
  options.beacons = 300;
  options.awkward = true;
  WriteFile(dir / "pass.kss", gen::GenerateLog(options).bytes);
  ToolProcess piped({"-", "-o", "piped.tlm", "--record", "copy.kss"}, dir.Path().string(),
                    dir / "pass.kss");
  ASSERT_EQ(piped.Wait(30s), 0) << piped.Err();
  ToolProcess batch({"pass.kss"}, dir.Path().string());
  ASSERT_EQ(batch.Wait(30s), 0) << batch.Err();
  EXPECT_EQ(ReadFile(dir / "piped.tlm"), ReadFile(dir / "pass.tlm"));
  EXPECT_EQ(ReadFile(dir / "copy.kss"), ReadFile(dir / "pass.kss"));
  EXPECT_NE(piped.Out().find("copy.kss: 301 beacons, report piped.tlm"), std::string::npos)
      << piped.Out();

  // Interrupted before its end, a pipe keeps the report of what came, and the
  // exit status says the log was not read to its end.
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream pipe(fifo, std::ios::binary);
    const Bytes some = BeaconFrames(4);
    pipe.write(reinterpret_cast<const char*>(some.data()),
               static_cast<std::streamsize>(some.size()));
    pipe.flush();
    std::this_thread::sleep_for(1500ms);  // kept open: the tool waits for more
  });
  ToolProcess cut({"-", "-o", "cut.tlm"}, dir.Path().string(), fifo);
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadFile(dir / "cut.tlm").find("Seq No: 3 ") != std::string::npos; }, 10s));
  EXPECT_EQ(cut.Stop(SIGINT), 130);
  writer.join();
  EXPECT_NE(cut.Out().find("standard input: 4 beacons"), std::string::npos) << cut.Out();
}

TEST(LiveTool, UsageErrorsWriteNothing) {
  TempDir dir;
  const std::string rec = dir / "rec.kss";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* inErr;
  } cases[] = {
      {"no port", {"--kiss", "localhost", "--record", rec}, "expected HOST:PORT"},
      {"IPv6 without brackets", {"--kiss", "::1:8001", "--record", rec}, "in brackets"},
      {"port out of range", {"--kiss", "localhost:70000", "--record", rec}, "not in 1..65535"},
      {"a log file too", {"--kiss", "localhost:8001", "--record", rec, "a.kss"}, "no log file"},
      {"--kiss twice", {"--kiss", "a:1", "--kiss", "b:2", "--record", rec}, "twice"},
      {"standard input without a report path", {"-"}, "needs -o"},
      {"stdin and kiss", {"--kiss", "a:1", "-", "--record", rec}, "exclude each other"},
      {"report over the recording",
       {"--kiss", "a:1", "--record", rec, "-o", rec},
       "the recording goes to"},
      {"CSV over the report",
       {"--kiss", "a:1", "--record", rec, "--csv", dir / "rec.tlm"},
       "the report goes to"},
      {"--baud without --serial",
       {"--kiss", "a:1", "--baud", "9600", "--record", rec},
       "goes with"},
      {"no such line speed",
       {"--serial", "/dev/ttyS0", "--baud", "9601", "--record", rec},
       "not a serial line speed"},
      {"--kiss and --serial",
       {"--kiss", "a:1", "--serial", "/dev/ttyS0", "--record", rec},
       "exclude"},
      {"--serial without a device", {"--serial"}, "needs a device"},
      {"report and CSV to standard output",
       {"--kiss", "a:1", "--record", rec, "-o", "-", "--csv", "-"},
       "cannot both"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(RunTlmTool(c.args, out, err), kToolUsage) << c.name;
    EXPECT_NE(err.str().find(c.inErr), std::string::npos) << c.name << ": " << err.str();
    EXPECT_FALSE(std::filesystem::exists(rec)) << c.name;
  }
}

TEST(KissClient, EndpointsAndBackoff) {
  const struct {
    const char* text;
    const char* host;  // null: rejected
    const char* port;
  } cases[] = {
      {"localhost:8001", "localhost", "8001"}, {"[::1]:8001", "::1", "8001"},
      {":8001", "localhost", "8001"},          {"modem.local:kiss", "modem.local", "kiss"},
      {"10.0.0.2:1", "10.0.0.2", "1"},         {"localhost", nullptr, nullptr},
      {"localhost:", nullptr, nullptr},        {"::1:8001", nullptr, nullptr},
      {"[::1]8001", nullptr, nullptr},         {"host:0", nullptr, nullptr},
      {"host:65536", nullptr, nullptr},        {"host:80 01", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto ep = ParseKissEndpoint(c.text, &why);
    if (c.host == nullptr) {
      EXPECT_FALSE(ep) << c.text;
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    ASSERT_TRUE(ep) << c.text << ": " << why;
    EXPECT_EQ(ep->host, c.host);
    EXPECT_EQ(ep->port, c.port);
  }
  EXPECT_EQ(ParseKissEndpoint("[::1]:8001", nullptr)->Text(), "[::1]:8001");

  Backoff backoff;
  std::vector<int> delays;
  for (int i = 0; i < 7; ++i) delays.push_back(backoff.Next());
  EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 16, 30, 30}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 1);
}

}  // namespace
}  // namespace ze4
