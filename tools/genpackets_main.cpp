// ze4-genpackets: writes beacons as text lines for a modem program's packet
// generator (direwolf's gen_packets), and the KISS log a modem should deliver
// for them. Same options, same bytes.
#include <cstdio>
#include <string>

#include "printable.h"

namespace {

void Usage(std::FILE* to) {
  std::fputs(
      "Usage: ze4-genpackets [--beacons N] [--seed S] --text FILE [--log LOG]\n"
      "Writes N (default 40, at most 8836) ZE-4 beacons with printable information fields\n"
      "as lines \"Q7KZ>Q7KZ:<info>\" to FILE, for `gen_packets -B 9600 -o pass.wav FILE`.\n"
      "With --log, also writes the KISS log of the frames a modem decodes from them\n"
      "(the line's LF ends each information field, as gen_packets sends it).\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t beacons = 40, seed = 1;
  std::string textPath, logPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if ((a == "--beacons" || a == "--seed") && hasValue) {
      const bool isBeacons = a == "--beacons";
      // 94 * 94 = 8836 because PrintableBeaconInfo stores the index as two base-94 digits; a
      // higher index would repeat sequence numbers. The conditional picks which variable
      // ParseCount writes into, and --seed takes any 64-bit value.
      if (!ze4::gen::ParseCount(argv[++i], isBeacons ? 94 * 94 : ~0ULL,
                                isBeacons ? beacons : seed)) {
        std::fprintf(stderr, "ze4-genpackets: %s needs a number%s\n", a.c_str(),
                     isBeacons ? " from 0 to 8836" : "");
        return 2;
      }
    } else if (a == "--text" && hasValue) {
      textPath = argv[++i];
    } else if (a == "--log" && hasValue) {
      logPath = argv[++i];
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  // --text is required; --log is optional.
  if (textPath.empty()) {
    Usage(stderr);
    return 2;
  }
  std::string text, log;
  // k fits in 32 bits because beacons is at most 8836.
  for (std::uint32_t k = 0; k < beacons; ++k) {
    ze4::gen::Bytes info = ze4::gen::PrintableBeaconInfo(seed, k);
    // Each line ends in LF.
    text += ze4::gen::PacketLine(info) + "\n";
    // gen_packets sends that LF as the last byte of the information field, so the expected frame
    // carries it too. With 128 bytes from PrintableBeaconInfo, the field is 129 bytes.
    info.push_back('\n');
    // KissFrame is called without crlf, so the LF is not doubled after a CR.
    const auto frame = ze4::gen::KissFrame(ze4::gen::Ax25Frame("Q7KZ", "Q7KZ", info));
    log.append(frame.begin(), frame.end());
  }
  // The text file is written first. If that fails, the log is not attempted, and the log is
  // written only when --log was given.
  if (!ze4::gen::WriteFileBytes(textPath, text.data(), text.size(), "ze4-genpackets") ||
      (!logPath.empty() &&
       !ze4::gen::WriteFileBytes(logPath, log.data(), log.size(), "ze4-genpackets")))
    return 1;
  std::printf("%s: %llu beacons\n", textPath.c_str(), static_cast<unsigned long long>(beacons));
  return 0;
}
