// ze4-genlog: writes a synthetic beacon log. Same options, same bytes.
#include <cstdio>
#include <new>
#include <string>

#include "genlog.h"

namespace {

// Help goes to stdout with status 0 when asked for, and to stderr before each usage error that
// returns 2.
void Usage(std::FILE* to) {
  std::fputs(
      "Usage: ze4-genlog [--beacons N | --bytes N] [--seed S] [--awkward] [--no-others] -o LOG\n"
      "Writes a deterministic synthetic ZE-4 beacon log (KISS frames of AX.25 beacons from\n"
      "Q7KZ). --awkward adds shared FENDs, escapes, CR LF, noise, short, overlong and cut-off\n"
      "frames. Prints the number of beacons a decoder should accept.\n",
      to);
}

// The log is built in memory before it is written: these bounds keep a
// mistyped number from asking for more than a workstation holds.
constexpr std::uint64_t kMaxBeacons = 50'000'000;
// 8 << 30 bytes is 8 GiB, 8,589,934,592 bytes.
constexpr std::uint64_t kMaxBytes = 8ull << 30;
// Any 64-bit value is a valid seed.
constexpr std::uint64_t kMaxSeed = UINT64_MAX;

}  // namespace

int main(int argc, char** argv) {
  ze4::gen::LogOptions options;
  std::string outPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // A value option with nothing after it is not matched here and falls to the final branch:
    // usage on stderr, status 2.
    if ((a == "--beacons" || a == "--bytes" || a == "--seed") && hasValue) {
      const std::uint64_t max = a == "--beacons" ? kMaxBeacons
                                : a == "--bytes" ? kMaxBytes
                                                 : kMaxSeed;
      std::uint64_t v = 0;
      // The value is consumed with ++i even when it is rejected, so the message below prints that
      // rejected text as argv[i].
      if (!ze4::gen::ParseCount(argv[++i], max, v)) {
        std::fprintf(stderr, "ze4-genlog: %s needs a whole number from 0 to %llu, not '%s'\n",
                     a.c_str(), static_cast<unsigned long long>(max), argv[i]);
        Usage(stderr);
        return 2;
      }
      (a == "--beacons" ? options.beacons
       : a == "--bytes" ? options.targetBytes
                        : options.seed) = v;
    } else if (a == "-o" && hasValue) {
      outPath = argv[++i];
    } else if (a == "--awkward") {
      options.awkward = true;
    } else if (a == "--no-others") {
      options.otherStations = false;
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  // -o is required. Without it, nothing is generated.
  if (outPath.empty()) {
    Usage(stderr);
    return 2;
  }
  ze4::gen::GeneratedLog log;
  // GenerateLog holds the whole log in memory. Only allocation failure is caught here, so it ends
  // with status 1 and a message instead of terminating.
  try {
    log = ze4::gen::GenerateLog(options);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "ze4-genlog: out of memory building the log in memory\n");
    return 1;
  }
  if (!ze4::gen::WriteFileBytes(outPath, log.bytes.data(), log.bytes.size(), "ze4-genlog"))
    return 1;
  // The count is GeneratedLog.beacons, the beacons the loader is expected to accept. With
  // --awkward this is not the number of frames written.
  std::printf("%s: %zu bytes, %llu beacons\n", outPath.c_str(), log.bytes.size(),
              static_cast<unsigned long long>(log.beacons));
  return 0;
}
