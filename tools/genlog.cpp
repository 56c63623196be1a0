/*
 * Builds synthetic telemetry logs as raw bytes: AX.25 UI frames carrying 128-byte beacon payloads,
 * wrapped in KISS framing, optionally mixed with foreign stations' frames and deliberately
 * malformed data. Output is reproducible from options.seed; BeaconInfo seeds its own generator
 * from seed and sequence number, so a beacon's content never depends on what precedes it in the
 * log. GenerateLog drives the loop, passing each payload through Ax25Frame and then KissFrame, and
 * counts in log.beacons the frames a reader should take as the spacecraft's beacons. ParseCount
 * and WriteFileBytes are command-line helpers.
 */
#include "genlog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ze4::gen {

namespace {

// KISS bytes: FEND delimits frames; inside a frame a literal FEND is sent as FESC TFEND and a
// literal FESC as FESC TFESC.
constexpr std::uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;

// splitmix64: small, fast and the same on every machine.
struct Rng {
  // Advances by a fixed increment on each call, so one seed always yields the same sequence.
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Inclusive on both ends and needs hi >= lo: Range(1, 100) is Next() % 100 + 1.
  int Range(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next()); }
  // True for 5 of the 100 values when percent is 5; 0 never, 100 always.
  bool Chance(int percent) { return Range(1, 100) <= percent; }
};

// Saturates into 0..255, then drops the fraction: 257.3 -> 255, -4 -> 0, 120.9 -> 120.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

// Six call characters, space-padded, each shifted left one bit, then an SSID byte with the SSID in
// bits 1 to 4 over 0x60. Longer calls are cut to six and the SSID is masked to four bits, so 17
// becomes 1.
Bytes Address(std::string_view call, int ssid) {
  Bytes a(7, static_cast<std::uint8_t>(' ' << 1));
  for (std::size_t i = 0; i < call.size() && i < 6; ++i)
    a[i] = static_cast<std::uint8_t>(call[i] << 1);
  a[6] = static_cast<std::uint8_t>(0x60 | ((ssid & 0x0F) << 1));
  return a;
}

// The leading 0x00 is the KISS data command byte, followed by destination, source, control 0x03
// and PID 0xF0; no checksum is appended.
Bytes Ax25Frame(std::string_view dest, std::string_view source, const Bytes& info, int destSsid,
                int sourceSsid) {
  Bytes f{0x00};
  Append(f, Address(dest, destSsid));
  Append(f, Address(source, sourceSsid));
  f.push_back(0x03);
  f.push_back(0xF0);
  Append(f, info);
  return f;
}

// With crlf, an LF is inserted after every literal CR, as a modem adding line ends would: {0x0D,
// 0xC0} becomes 0D 0A DB DC.
Bytes KissEscape(const Bytes& content, bool crlf) {
  Bytes out;
  out.reserve(content.size() + 8);
  for (std::uint8_t b : content) {
    if (b == kFend) {
      out.push_back(kFesc);
      out.push_back(kTfend);
    } else if (b == kFesc) {
      out.push_back(kFesc);
      out.push_back(kTfesc);
    } else {
      out.push_back(b);
      if (crlf && b == 0x0D) out.push_back(0x0A);
    }
  }
  return out;
}

Bytes KissFrame(const Bytes& content, bool crlf) {
  Bytes out{kFend};
  Append(out, KissEscape(content, crlf));
  out.push_back(kFend);
  return out;
}

// Payload byte i is frame position 18 + i, so the 128 bytes fill positions 18 to 145.
Bytes BeaconInfo(std::uint64_t seed, std::uint32_t seq) {
  Rng rng{seed * 1000003ULL + seq};
  Bytes info(128, 0);
  // info[i] is frame position 18 + i.
  auto at = [&info](int pos) -> std::uint8_t& { return info[static_cast<std::size_t>(pos - 18)]; };
  const double orbit = std::sin(seq * 0.07);  // slow swing through sun and shadow
  at(18) = 0x42;
  at(19) = static_cast<std::uint8_t>(seq & 0xFF);
  at(20) = static_cast<std::uint8_t>((seq >> 8) & 0xFF);
  // Starts at 17:05:00 and adds ten seconds per beacon; at seq 2490, t = 86400 and the clock reads
  // day 28, 00:00:00, the day cycling through 27, 28, 29.
  const std::uint32_t t = 17 * 3600 + 5 * 60 + seq * 10;  // a beacon every ten seconds
  at(21) = 9;
  at(22) = static_cast<std::uint8_t>(27 + (t / 86400) % 3);
  at(23) = 12;
  at(24) = static_cast<std::uint8_t>((t / 3600) % 24);
  at(25) = static_cast<std::uint8_t>((t / 60) % 60);
  at(26) = static_cast<std::uint8_t>(t % 60);
  // Five 8-byte blocks at positions 27 to 66; the sun factor is clamped at zero, so in shadow the
  // values fall back to their baselines plus noise.
  for (int n = 0; n < 5; ++n) {
    const int pos = 27 + 8 * n;
    const double sun = std::max(0.0, orbit * std::cos(n * 1.3));
    at(pos + 0) = Clamp(120 + 90 * sun + rng.Range(-3, 3));
    at(pos + 1) = Clamp(5 + 120 * sun + rng.Range(-2, 2));
    at(pos + 2) = Clamp(rng.Range(0, 30));
    at(pos + 3) = Clamp(128 + 60 * std::sin(seq * 0.2 + n) + rng.Range(-2, 2));
    at(pos + 4) = Clamp(128 + 60 * std::cos(seq * 0.2 + n) + rng.Range(-2, 2));
    at(pos + 5) = Clamp(70 + 25 * sun + rng.Range(-1, 1));
    at(pos + 6) = Clamp(60 + 40 * sun + rng.Range(-1, 1));
    at(pos + 7) = Clamp(190 + rng.Range(-4, 4));
  }
  for (int pos = 67; pos <= 84; ++pos) at(pos) = Clamp(120 + 40 * orbit + rng.Range(-10, 10));
  // Two 8-byte battery blocks at 85 and 93; the current is stored as signed 16-bit little-endian
  // of current * 8, so -100 becomes -800 = 0xFCE0, bytes E0 FC.
  for (int b = 0; b < 2; ++b) {
    const int pos = 85 + 8 * b;
    // The low bits are always 0x05; the top bit is set in about 5 of 100 beacons.
    at(pos + 0) = static_cast<std::uint8_t>(0x05 | (rng.Chance(5) ? 0x80 : 0));
    at(pos + 1) = static_cast<std::uint8_t>(0x21 + b);
    at(pos + 2) = Clamp(105 + 5 * orbit + rng.Range(-1, 1));  // about 4.1 V
    at(pos + 3) = static_cast<std::uint8_t>(15 + static_cast<int>(8 * orbit));
    const int current = static_cast<int>(400 * orbit) + rng.Range(-20, 20);  // charge and discharge
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(current * 8));
    at(pos + 4) = static_cast<std::uint8_t>(raw & 0xFF);
    at(pos + 5) = static_cast<std::uint8_t>(raw >> 8);
    const auto acc = static_cast<std::uint16_t>(static_cast<std::int16_t>(1200 + 300 * orbit));
    at(pos + 6) = static_cast<std::uint8_t>(acc & 0xFF);
    at(pos + 7) = static_cast<std::uint8_t>(acc >> 8);
  }
  at(101) = 0x81;
  // Parsed as (seq / 50) % 4, so the value steps through 1 to 4, changing every 50 beacons.
  at(102) = static_cast<std::uint8_t>(1 + seq / 50 % 4);
  at(103) = 17;
  at(104) = 0;
  at(105) = 0x0F;
  at(106) = 0x03;
  for (int pos = 107; pos <= 109; ++pos) at(pos) = Clamp(100 + rng.Range(-30, 30));
  for (int pos = 110; pos <= 113; ++pos) at(pos) = Clamp(90 + rng.Range(-5, 5));
  // Counts down from 86400 by 10 per beacon as 24-bit little-endian: seq 0 gives 0x015180, bytes
  // 80 51 01.
  const std::uint32_t opsLeft = 86400 - (seq * 10) % 86400;
  at(114) = static_cast<std::uint8_t>(opsLeft & 0xFF);
  at(115) = static_cast<std::uint8_t>((opsLeft >> 8) & 0xFF);
  at(116) = static_cast<std::uint8_t>((opsLeft >> 16) & 0xFF);
  at(117) = 6;
  at(118) = 12;
  at(119) = 10;
  for (int pos = 120; pos <= 123; ++pos) at(pos) = rng.Byte();
  at(124) = 26;
  at(125) = 12;
  at(126) = 7;
  at(127) = 8;
  at(128) = 9;
  at(129) = 0xFE;
  at(130) = 0x0D;
  at(131) = 0xF0;
  at(132) = 0xAD;
  at(133) = 0x0B;
  // Six 16-bit little-endian counters at 134 to 145, each seq * (6 - i) + i: at seq 10, i = 2
  // gives 42; larger values keep only their low 16 bits.
  for (int i = 0; i < 6; ++i) {
    const std::uint32_t count = seq * (6 - i) + static_cast<std::uint32_t>(i);
    at(134 + 2 * i) = static_cast<std::uint8_t>(count & 0xFF);
    at(135 + 2 * i) = static_cast<std::uint8_t>((count >> 8) & 0xFF);
  }
  // A CR followed by an LF would lose the LF in the loader: nudge such LFs.
  for (std::size_t i = 1; i < info.size(); ++i) {
    if (info[i] == 0x0A && info[i - 1] == 0x0D) info[i] = 0x0B;
  }
  return info;
}

// The stop test runs at the top of each pass: with targetBytes nonzero it wins over beacons, and
// output may overshoot it by one pass's bytes. seq advances on every pass, including ones whose
// beacon is not counted.
GeneratedLog GenerateLog(const LogOptions& options) {
  GeneratedLog log;
  Rng rng{options.seed};
  Bytes& out = log.bytes;
  static constexpr std::string_view kOthers[] = {"DL1ABC", "OE3XYZ", "W1AW", "APRS", "CQ"};
  if (options.awkward)
    Append(out, Bytes{'n', 'o', 'i', 's', 'e', 0x0D, 0x0A});  // before the first FEND

  bool sharedFend = false;  // the previous frame's closing FEND opens this one
  for (std::uint32_t seq = 0;; ++seq) {
    if (options.targetBytes ? out.size() >= options.targetBytes : log.beacons >= options.beacons)
      break;
    // About one pass in five puts a foreign frame with 0 to 60 printable ASCII bytes before the
    // beacon; its destination and source are drawn independently.
    if (options.otherStations && rng.Chance(20)) {
      Bytes info(static_cast<std::size_t>(rng.Range(0, 60)));
      for (auto& b : info) b = static_cast<std::uint8_t>(rng.Range(32, 126));
      Append(out, KissFrame(Ax25Frame(kOthers[rng.Range(0, 4)], kOthers[rng.Range(0, 4)], info)));
    }
    const Bytes frame = Ax25Frame("Q7KZ", "Q7KZ", BeaconInfo(options.seed, seq));
    if (!options.awkward) {
      Append(out, KissFrame(frame));
      ++log.beacons;
      continue;
    }
    // Cases 0 to 4 each come up 1 time in 10; the default takes the other 5.
    switch (rng.Range(0, 9)) {
      case 0: {  // shares its opening FEND with the previous frame
        Bytes framed = KissFrame(frame, rng.Chance(50));
        // The opening FEND is dropped only when the output already ends in FEND, so the two frames
        // share a single delimiter; on the first awkward pass sharedFend is still false.
        if (sharedFend && !out.empty() && out.back() == kFend) framed.erase(framed.begin());
        Append(out, framed);
        ++log.beacons;
        break;
      }
      case 1:  // back-to-back FENDs and a frame too short for addresses
        // The three FENDs make empty frames, and 00 01 02 is a frame of three bytes, too short to
        // hold two addresses.
        Append(out, Bytes{kFend, kFend, kFend, 0x00, 0x01, 0x02, kFend});
        Append(out, KissFrame(frame));
        ++log.beacons;
        break;
      case 2:  // a beacon sent by Q7KZ-1: not the spacecraft's beacon
        // Source SSID 1, so log.beacons is not incremented.
        Append(out, KissFrame(Ax25Frame("Q7KZ", "Q7KZ", BeaconInfo(options.seed, seq), 0, 1)));
        break;
      case 3: {  // overlong frame from Q7KZ: still a beacon, its first 512 positions kept
        Bytes longer = frame;
        // The normal frame is 1 + 7 + 7 + 2 + 128 = 145 bytes; it is padded with 0x55 up to 700.
        longer.resize(700, 0x55);
        Append(out, KissFrame(longer));
        ++log.beacons;
        break;
      }
      case 4:  // noise between frames
        for (int i = rng.Range(1, 20); i > 0; --i) {
          const std::uint8_t b = rng.Byte();
          // A noise byte equal to FEND becomes 0x00, so noise never opens or closes a frame.
          out.push_back(b == kFend ? 0x00 : b);
        }
        Append(out, KissFrame(frame));
        ++log.beacons;
        break;
      default:  // plain beacon, with the modem's CR LF now and then
        Append(out, KissFrame(frame, rng.Chance(30)));
        ++log.beacons;
        break;
    }
    sharedFend = true;
  }
  if (options.awkward) {  // a last beacon cut off by the end of the log
    // The cut beacon uses sequence number 65535; dropping the last 20 bytes removes the closing
    // FEND and the end of the payload, yet it is counted in log.beacons.
    const Bytes frame = Ax25Frame("Q7KZ", "Q7KZ", BeaconInfo(options.seed, 65535));
    Bytes framed = KissFrame(frame);
    framed.erase(framed.end() - 20, framed.end());
    Append(out, framed);
    ++log.beacons;
  }
  return log;
}

bool ParseCount(const char* text, std::uint64_t max, std::uint64_t& value) {
  // Requiring a leading digit rejects empty text, signs and whitespace that strtoull would accept;
  // "-1" would otherwise wrap to a huge value.
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  // errno is cleared first so ERANGE reflects only this call; trailing characters such as "12x"
  // fail the end check, and a value above max fails although it is still stored.
  value = std::strtoull(text, &end, 10);
  return *end == '\0' && errno != ERANGE && value <= max;
}

bool WriteFileBytes(const std::string& path, const void* data, std::size_t size,
                    const char* program) {
  // Succeeds only when the open, the full write and the close all succeed; otherwise it prints the
  // program name, path and errno text to stderr and returns false.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0) return true;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", program, path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace ze4::gen
