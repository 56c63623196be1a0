// Prints the loopback throughput of a live session: ze4-tlm --kiss connected
// to a scripted KISS server that sends a generated log as fast as the socket
// takes it, recording it and writing the report (and, for comparison,
// without the report, and with the report going to /dev/null). The time runs
// from starting the tool to its exit, the session ended by SIGINT as soon as
// the whole log is recorded.
//
// Usage: ze4_live_bench ZE4_TLM_PATH WORK_FOLDER [LOG_MB]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "genlog.h"
#include "kiss_server.h"

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Runs one session; returns its seconds, or a negative number on failure.
double Session(const std::string& tool, const std::string& work, const ze4::gen::Bytes& log,
               const std::vector<std::string>& extra) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator(work)) fs::remove(e.path());
  sync();
  ze4::testing::ScriptedKissServer server;
  if (!server.Start({{ze4::testing::ServerStep::Send(log)}})) return -1;
  const std::string recording = work + "/live.kss";
  std::vector<std::string> argv{tool, "--kiss", server.Endpoint(), "--record", recording};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr ||
        freopen("/dev/null", "w", stderr) == nullptr)
      _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  while (SizeOf(recording) < log.size()) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;  // ended early
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ZE4_TLM_PATH WORK_FOLDER [LOG_MB]\n", argv[0]);
    return 2;
  }
  const std::string tool = argv[1];
  const std::string work = std::string(argv[2]) + "/live";
  const std::uint64_t mb = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 40;
  std::filesystem::create_directories(work);
  ze4::gen::LogOptions options;
  options.targetBytes = mb * 1000 * 1000;
  const ze4::gen::GeneratedLog log = ze4::gen::GenerateLog(options);
  std::printf("live session over loopback: %.1f MB log, %llu beacons, best of 3\n",
              static_cast<double>(log.bytes.size()) / 1e6,
              static_cast<unsigned long long>(log.beacons));

  const struct {
    const char* name;
    std::vector<std::string> extra;
  } configs[] = {
      {"recording + report + CSV", {"--csv", work + "/live.csv"}},
      {"recording + report", {}},
      {"recording + report to /dev/null", {"-o", "/dev/null"}},
      {"recording only", {"--no-report"}},
  };
  int status = 0;
  for (const auto& c : configs) {
    double best = 1e30;
    std::uint64_t reportBytes = 0;
    for (int run = 0; run < 3; ++run) {
      const double s = Session(tool, work, log.bytes, c.extra);
      if (s < 0) {
        std::printf("  %-34s FAILED\n", c.name);
        status = 1;
        break;
      }
      best = std::min(best, s);
      reportBytes = SizeOf(work + "/live.tlm");
    }
    if (best < 1e30) {
      std::printf("  %-34s %7.1f MB/s of KISS input  (%.2f s; report %.0f MB)\n", c.name,
                  static_cast<double>(log.bytes.size()) / 1e6 / best, best,
                  static_cast<double>(reportBytes) / 1e6);
    }
  }
  // For scale: the same log as a file, read by ze4-tlm with its report.
  {
    const std::string logPath = work + "/batch.kss";
    {
      std::FILE* f = std::fopen(logPath.c_str(), "wb");
      if (f == nullptr || std::fwrite(log.bytes.data(), 1, log.bytes.size(), f) != log.bytes.size())
        return 1;
      std::fclose(f);
    }
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
      std::filesystem::remove(work + "/batch.tlm");
      sync();
      const auto start = Clock::now();
      const std::string command = "'" + tool + "' '" + logPath + "' >/dev/null";
      if (std::system(command.c_str()) != 0) return 1;
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("  %-34s %7.1f MB/s  (%.2f s)\n", "for scale: ze4-tlm LOG (file, report)",
                static_cast<double>(log.bytes.size()) / 1e6 / best, best);
  }
  for (const auto& e : std::filesystem::directory_iterator(work)) std::filesystem::remove(e.path());
  return status;
}
