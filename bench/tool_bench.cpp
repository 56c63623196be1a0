// Prints the figures of the command-line tool on generated logs, each beside
// the floor of this machine measured in the same run: decoding without a
// report against a memchr pass over the same log, the run that writes the
// report against cp of that report; then the tool's peak memory and the
// memory a kept snapshot costs.
//
// Usage: ze4_tool_bench ZE4_TLM_PATH MEMCHR_FLOOR_PATH WORK_FOLDER [BIG_MB] [REPORT_MB]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "genlog.h"
#include "loader.h"

namespace {

struct Timing {
  double seconds = 1e30;     // best wall time of the runs
  double cpuSeconds = 1e30;  // best user + system time of the runs
  long maxRssKb = 0;         // largest peak resident set of the runs
  int status = 0;
};

// Runs argv several times; keeps the best wall time and the largest peak
// memory. The file `output` (when given) is removed before each run, so that
// every run writes a new file rather than replacing the last run's: replacing
// a large file makes the file system free its blocks and write it out first,
// a cost that varies from run to run.
Timing RunCommand(const std::vector<std::string>& argv, int runs,
                  const std::filesystem::path& output = {}) {
  Timing t;
  for (int i = 0; i < runs; ++i) {
    if (!output.empty()) std::filesystem::remove(output);
    // Earlier runs' dirty pages are written out first, so that no run pays
    // for another's writeback.
    sync();
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);  // the child must not print our buffered lines again
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.seconds = std::min(t.seconds, s);
    const auto cpu = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    t.cpuSeconds = std::min(t.cpuSeconds, cpu(usage.ru_utime) + cpu(usage.ru_stime));
    t.maxRssKb = std::max(t.maxRssKb, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) t.status = status ? status : 1;
  }
  return t;
}

std::uint64_t MakeLog(const std::string& path, std::uint64_t bytes) {
  ze4::gen::LogOptions options;
  options.seed = 4;
  options.targetBytes = bytes;
  const auto log = ze4::gen::GenerateLog(options);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(log.bytes.data()),
             static_cast<std::streamsize>(log.bytes.size()));
  return log.beacons;
}

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Quiet : ze4::LoadObserver {};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s ZE4_TLM_PATH MEMCHR_FLOOR_PATH WORK_FOLDER [BIG_MB] [REPORT_MB]\n",
                 argv[0]);
    return 2;
  }
  const std::string tool = argv[1];
  const std::string floorTool = argv[2];
  const std::filesystem::path work = argv[3];
  const std::uint64_t bigMb = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 100;
  const std::uint64_t reportMb = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 20;
  std::filesystem::create_directories(work);
  const std::string big = (work / "big.kss").string();
  const std::string med = (work / "report.kss").string();
  const std::uint64_t bigBeacons = MakeLog(big, bigMb << 20);
  const std::uint64_t medBeacons = MakeLog(med, reportMb << 20);
  const double bigBytes = static_cast<double>(std::filesystem::file_size(big));

  std::printf("ze4-tlm against the floor of this machine (best of 5 runs each, same run)\n");
  const Timing decode = RunCommand({tool, "--no-report", big}, 5);
  const Timing scan = RunCommand({floorTool, big}, 5);
  std::printf(
      "  decode only: ze4-tlm --no-report, %.0f MB log, %llu beacons: %.3f s = %.0f MB/s"
      " (CPU %.3f s)\n",
      bigBytes / 1e6, static_cast<unsigned long long>(bigBeacons), decode.seconds,
      bigBytes / 1e6 / decode.seconds, decode.cpuSeconds);
  std::printf("    floor: memchr pass over the same log: %.3f s = %.0f MB/s (CPU %.3f s)\n",
              scan.seconds, bigBytes / 1e6 / scan.seconds, scan.cpuSeconds);
  std::printf("    ratio %.1f (target <= 6)\n", decode.seconds / scan.seconds);
  std::printf("  peak memory of ze4-tlm on that log: %.1f MB (target < 64 MB)\n",
              decode.maxRssKb / 1024.0);

  const Timing withReport = RunCommand({tool, med}, 5, work / "report.tlm");
  const std::string report = (work / "report.tlm").string();
  const double reportBytes = static_cast<double>(std::filesystem::file_size(report));
  const Timing copy =
      RunCommand({"/bin/cp", report, (work / "copy.tlm").string()}, 5, work / "copy.tlm");
  std::printf(
      "  report: ze4-tlm, %.0f MB log, %llu beacons -> %.0f MB report: %.3f s (CPU %.3f s)\n",
      static_cast<double>(std::filesystem::file_size(med)) / 1e6,
      static_cast<unsigned long long>(medBeacons), reportBytes / 1e6, withReport.seconds,
      withReport.cpuSeconds);
  std::printf("    floor: cp of that report: %.3f s (CPU %.3f s)\n", copy.seconds, copy.cpuSeconds);
  std::printf("    ratio %.2f (target <= 1.5)\n", withReport.seconds / copy.seconds);
  std::printf("  peak memory of ze4-tlm with the report: %.1f MB\n", withReport.maxRssKb / 1024.0);

  // Memory of kept snapshots, as the window keeps them.
  {
    ze4::BeaconLoader loader;
    Quiet quiet;
    const long before = ResidentKb();
    loader.LoadBeaconLog(med, quiet, {});
    const long after = ResidentKb();
    std::printf(
        "  in memory: %lld snapshots kept grew the process by %.0f bytes each (target <= 256;"
        " a decoded SnapshotRecord, %zu bytes, is made only on demand)\n",
        loader.SnapshotCount(),
        (after - before) * 1024.0 / static_cast<double>(loader.SnapshotCount()),
        sizeof(ze4::SnapshotRecord));
  }
  std::filesystem::remove(work / "copy.tlm");
  const bool ok =
      decode.status == 0 && scan.status == 0 && withReport.status == 0 && copy.status == 0;
  if (!ok) std::printf("  a command failed\n");
  return ok ? 0 : 1;
}
