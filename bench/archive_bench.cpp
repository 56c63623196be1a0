// Prints the figures of the mission archive on a generated mission, each
// beside its floor measured in the same run: adding the logs (and adding
// them again) against ze4-tlm --no-report decoding the same logs, the
// archive's size per beacon, one channel over the whole mission in 2,000
// buckets (in the process, warm, and as a whole ze4-tlm run against decoding
// the logs), one week at full resolution, and the window opening the archive.
//
// The mission: passes of 60 beacons ten seconds apart, 100 minutes apart on
// the spacecraft's clock, logged a day per log by station AAA; station BBB
// hears every fifth pass (20% of the beacons), missing a beacon in fifty;
// the spacecraft reboots (its counter starts over) every three million beacons.
//
// Usage: ze4_archive_bench ZE4_TLM_PATH ZE4_DECODER_PATH|- WORK_FOLDER [BEACONS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "archive.h"
#include "archive_pages.h"
#include "beacon.h"
#include "channel_limits.h"
#include "genlog.h"
#include "series.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Timing {
  double seconds = 1e30;
  long maxRssKb = 0;
  int status = 0;
};

// Runs argv `runs` times: the best wall time, the largest peak memory.
Timing Run(const std::vector<std::string>& argv, int runs = 1) {
  Timing t;
  for (int i = 0; i < runs; ++i) {
    sync();
    const auto start = Clock::now();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
      if (freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    t.seconds = std::min(t.seconds, std::chrono::duration<double>(Clock::now() - start).count());
    t.maxRssKb = std::max(t.maxRssKb, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) t.status = status ? status : 1;
  }
  return t;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Mission {
  std::vector<std::string> logsA, logsB;
  long long beaconsA = 0, beaconsB = 0;
  long long firstClock = 0;
};

constexpr int kPassBeacons = 60;
constexpr int kPassesPerLog = 14;  // about a day at 100 minutes a pass
constexpr long long kRebootEvery = 2'500'000;

Mission MakeMission(const fs::path& work, long long beacons) {
  Mission m;
  const long long start = ze4::SpacecraftClock(1, 1, 10, 0, 0, 0);
  m.firstClock = start;
  std::vector<std::uint8_t> a, b;
  long long n = 0, pass = 0;
  const auto flush = [&](bool force) {
    if (!force && pass % kPassesPerLog != 0) return;
    if (!a.empty()) {
      m.logsA.push_back((work / ("a" + std::to_string(m.logsA.size()) + ".kss")).string());
      std::ofstream(m.logsA.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
      a.clear();
    }
    if (!b.empty()) {
      m.logsB.push_back((work / ("b" + std::to_string(m.logsB.size()) + ".kss")).string());
      std::ofstream(m.logsB.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      b.clear();
    }
  };
  while (n < beacons) {
    const long long passStart = start + pass * 100 * 60;
    for (int i = 0; i < kPassBeacons && n < beacons; ++i, ++n) {
      const auto seq = static_cast<std::uint16_t>(n % kRebootEvery);
      ze4::gen::Bytes info = ze4::gen::BeaconInfo(3, static_cast<std::uint32_t>(n));
      info[1] = static_cast<std::uint8_t>(seq & 0xFF);
      info[2] = static_cast<std::uint8_t>(seq >> 8);
      // The clock as the spacecraft writes it: month, day, year, hour, minute, second.
      const long long t = passStart + i * 10;
      const long long days = t / 86400;
      const long long secs = t % 86400;
      // Civil date from days since 1970 (the archive's own routine is tested elsewhere).
      const long long z = days + 719468;
      const long long era = z / 146097;
      const long long doe = z - era * 146097;
      const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      const long long mp = (5 * doy + 2) / 153;
      const long long d = doy - (153 * mp + 2) / 5 + 1;
      const long long mo = mp < 10 ? mp + 3 : mp - 9;
      const long long y = yoe + era * 400 + (mo <= 2);
      const long long fields[6] = {mo, d, y - 2000, secs / 3600, secs / 60 % 60, secs % 60};
      for (int k = 0; k < 6; ++k)
        info[3 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(fields[k]);
      // A beacon whose number or clock holds a CR then an LF would reach the
      // archive damaged by the modem's CR LF rule: the station never hears it.
      bool crlf = false;
      for (std::size_t k = 1; k <= 8; ++k) crlf = crlf || (info[k] == 0x0D && info[k + 1] == 0x0A);
      if (crlf) continue;
      const ze4::gen::Bytes frame = ze4::gen::KissFrame(ze4::gen::Ax25Frame("Q7KZ", "Q7KZ", info));
      a.insert(a.end(), frame.begin(), frame.end());
      ++m.beaconsA;
      if (pass % 5 == 0 && n % 50 != 7) {
        b.insert(b.end(), frame.begin(), frame.end());
        ++m.beaconsB;
      }
    }
    ++pass;
    flush(false);
  }
  flush(true);
  return m;
}

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ZE4_TLM_PATH ZE4_DECODER_PATH|- WORK_FOLDER [BEACONS]\n",
                 argv[0]);
    return 2;
  }
  const std::string tool = argv[1];
  const std::string window = argv[2];
  const fs::path work = fs::path(argv[3]) / "archive";
  const long long beacons = argc > 4 ? std::atoll(argv[4]) : 10'000'000;
  fs::create_directories(work);

  auto start = Clock::now();
  const Mission m = MakeMission(work, beacons);
  std::printf(
      "mission: %lld beacons in %zu logs of station AAA, %lld (%.0f%%) again in %zu logs "
      "of BBB, a reboot every %lld (made in %.1f s)\n",
      m.beaconsA, m.logsA.size(), m.beaconsB, 100.0 * m.beaconsB / m.beaconsA, m.logsB.size(),
      kRebootEvery, Since(start));
  const std::string archive = (work / "mission.ze4db").string();
  const std::vector<std::string> all = With(m.logsA, m.logsB);

  // The floor: decoding every log without a report.
  const Timing decode = Run(With({tool, "--no-report"}, all), 3);
  std::printf("  floor: ze4-tlm --no-report over all %zu logs: %.2f s\n", all.size(),
              decode.seconds);

  start = Clock::now();
  const Timing addA =
      Run(With({tool, "--archive", archive, "--station", "AAA", "--no-report"}, m.logsA));
  const Timing addB =
      Run(With({tool, "--archive", archive, "--station", "BBB", "--no-report"}, m.logsB));
  const double add = addA.seconds + addB.seconds;
  std::printf("  import: %.2f s = %.1f x the floor (target at most 20 x); peak %ld MB%s\n", add,
              add / decode.seconds, std::max(addA.maxRssKb, addB.maxRssKb) / 1024,
              addA.status || addB.status ? "  FAILED" : "");
  const Timing againA =
      Run(With({tool, "--archive", archive, "--station", "AAA", "--no-report"}, m.logsA));
  const Timing againB =
      Run(With({tool, "--archive", archive, "--station", "BBB", "--no-report"}, m.logsB));
  const double again = againA.seconds + againB.seconds;
  std::printf("  import again: %.2f s = %.1f x the floor (target at most 5 x)\n", again,
              again / decode.seconds);
  const double size = static_cast<double>(fs::file_size(archive));
  bool sideFiles = fs::exists(archive + "-wal") || fs::exists(archive + "-shm");
  std::printf("  size: %.0f MB = %.0f bytes per beacon (target at most 256)%s\n", size / 1e6,
              size / static_cast<double>(m.beaconsA), sideFiles ? " (side files left!)" : "");

  // One channel over the whole mission, 2,000 buckets, as ze4-tlm --series.
  const Timing series = Run({tool, "--archive", archive, "--series", "46", "--buckets", "2000"}, 3);
  std::printf(
      "  series, whole mission in 2000 buckets, whole process: %.2f s vs the floor "
      "%.2f s\n",
      series.seconds, decode.seconds);
  // A week at full resolution: one bucket per ten seconds.
  const std::string from = ze4::FormatUtc(m.firstClock + 7 * 3600 + 100 * 86400);
  const std::string to = ze4::FormatUtc(m.firstClock + 7 * 3600 + 107 * 86400 - 1);
  const Timing week = Run({tool, "--archive", archive, "--series", "46", "--buckets", "60480",
                           "--from", from, "--to", to},
                          3);
  std::printf("  series, one week at full resolution, whole process: %.3f s (target 0.020 s)\n",
              week.seconds);

  // Every channel's limits over the whole mission, as ze4-tlm --check: with
  // limits no beacon leaves (the blocks' summaries answer), and with a limit
  // on one channel that a few beacons of a few blocks leave (those blocks read).
  {
    const std::string quiet = (work / "quiet.limits").string();
    const std::string few = (work / "few.limits").string();
    std::ofstream q(quiet), f(few);
    for (int ch = 0; ch < ze4::kValueCount; ++ch) {
      if (!ze4::IsStatusByte(ch)) q << ch << " -1000000 1000000 -2000000 2000000\n";
    }
    // A high limit on channel 89 that a few blocks in a hundred leave
    // (taken from the blocks' largest values, which the generated values
    // mostly bring near the top), so those blocks are read.
    constexpr int kFewChannel = 89;
    std::vector<double> highest;
    {
      std::string error;
      auto a = ze4::Archive::Open(archive, ze4::Archive::Mode::kRead, error);
      if (a) {
        a->ForEachBlockSummary(
            [&](const ze4::BlockSummary& b) { highest.push_back(b.max[kFewChannel]); });
      }
    }
    std::sort(highest.begin(), highest.end(), std::greater<>());
    std::size_t k = highest.size() * 2 / 100;
    while (k + 1 < highest.size() && highest[k] == highest.front()) ++k;
    const double limit = highest.empty() ? 0 : highest[k];
    std::printf("  (the limit a few beacons leave: channel %d above %g, in %zu of %zu blocks)\n",
                kFewChannel, limit,
                static_cast<std::size_t>(std::count_if(highest.begin(), highest.end(),
                                                       [&](double v) { return v > limit; })),
                highest.size());
    f << kFewChannel << " - " << ze4::ShortestNumber(limit) << " - " << ze4::ShortestNumber(limit)
      << "\n";
    q.close();
    f.close();
    const Timing none = Run({tool, "--limits", quiet, "--check", "--archive", archive}, 3);
    const Timing some = Run({tool, "--limits", few, "--check", "--archive", archive}, 3);
    std::printf(
        "  limits check, every channel, nothing beyond: %.2f s, %ld MB (target under 1 s at "
        "10^7); one channel a few beacons leave: %.2f s, %ld MB\n",
        none.seconds, none.maxRssKb / 1024, some.seconds, some.maxRssKb / 1024);
  }

  // In the process, warm: the timeline loaded once, then the query.
  {
    std::string error;
    start = Clock::now();
    auto a = ze4::Archive::Open(archive, ze4::Archive::Mode::kRead, error);
    ze4::Timeline t;
    if (!a || !a->LoadTimeline(t, error)) {
      std::printf("  cannot open the archive: %s\n", error.c_str());
      return 1;
    }
    std::printf("  open and timeline: %.2f s (%zu beacons, %zu boots, %zu passes)\n", Since(start),
                t.beacons.size(), t.boots.size(), t.passes.size());
    a->MapForReading();  // as ze4-tlm --series reads it
    double best = 1e30, bestWeek = 1e30;
    std::vector<ze4::SeriesBucket> buckets;
    const long long weekFrom = m.firstClock + 7 * 3600 + 100 * 86400;
    for (int run = 0; run < 3; ++run) {
      start = Clock::now();
      if (ze4::BlockSeries(*a, 46, std::numeric_limits<long long>::min(),
                           std::numeric_limits<long long>::max(), 2000,
                           buckets) != ze4::SeriesStatus::kDone) {
        std::printf("  the series could not be worked out from the blocks\n");
        return 1;
      }
      best = std::min(best, Since(start));
      start = Clock::now();
      ze4::BlockSeries(*a, 46, weekFrom, weekFrom + 7 * 86400 - 1, 60480, buckets);
      bestWeek = std::min(bestWeek, Since(start));
    }
    std::printf(
        "  series, whole mission in 2000 buckets, in the process, warm: %.3f s "
        "(target 0.050 s); one week at full resolution: %.3f s (target 0.020 s)\n",
        best, bestWeek);
  }

  // Every beacon read a page at a time in timeline order, as the window
  // reads them for a Find, Mark All or an export, through a connection set
  // up as the window's (no memory map, a small cache).
  {
    std::string error;
    auto a = ze4::Archive::Open(archive, ze4::Archive::Mode::kRead, error);
    ze4::Timeline t;
    if (!a || !a->LoadTimeline(t, error)) {
      std::printf("  cannot open the archive: %s\n", error.c_str());
      return 1;
    }
    a->LimitCache(8192);
    ze4::SnapshotStore store;
    store.ReadFrom(static_cast<long long>(t.beacons.size()),
                   std::make_shared<ze4::ArchivePages>(*a, t));
    start = Clock::now();
    double sum = 0;
    for (long long k = 1; k <= store.SnapshotCount(); ++k) sum += store.ChannelValue(k, 46);
    std::printf(
        "  every beacon read a page at a time in timeline order (the window's Find or export): "
        "%.2f s%s\n",
        Since(start), store.PageFailed() || !(sum >= 0 || sum < 0) ? "  FAILED" : "");
  }

  if (window != "-") {
    const std::string shot = (work / "shot.png").string();
    const Timing empty = Run({window, "--screenshot", shot}, 1);
    const Timing open = Run({window, "--screenshot", shot, archive}, 1);
    std::printf(
        "  window: opened and first chart drawn in %.2f s (the empty window %.2f s; "
        "target within 1 s); %.0f bytes per beacon above the empty window (target at "
        "most 64)%s\n",
        open.seconds, empty.seconds,
        (open.maxRssKb - empty.maxRssKb) * 1024.0 / static_cast<double>(m.beaconsA),
        open.status ? "  FAILED" : "");
  }
  if (std::getenv("ZE4_BENCH_KEEP") == nullptr) fs::remove_all(work);
  return 0;
}
