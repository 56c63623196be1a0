// Deterministic generator of synthetic ZE-4 beacon logs: well-formed beacons
// with plausible telemetry, frames of other stations, and (on request) the
// awkward cases a real modem log holds. Used for the sample log, the
// benchmarks, the fuzzer's seeds and test fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ze4::gen {

using Bytes = std::vector<std::uint8_t>;

// AX.25 address field: callsign shifted left one bit, space padded, then the
// SSID byte (0x60 | ssid << 1).
Bytes Address(std::string_view call, int ssid = 0);

// A frame's content before KISS escaping: command byte 0, destination,
// source, control 0x03, PID 0xF0, then info.
Bytes Ax25Frame(std::string_view dest, std::string_view source, const Bytes& info, int destSsid = 0,
                int sourceSsid = 0);

// KISS escaping of content (FEND -> FESC TFEND, FESC -> FESC TFESC). With
// crlf, every CR is followed by an LF, as modem software writes it (the
// loader drops that LF).
Bytes KissEscape(const Bytes& content, bool crlf = false);

// FEND + escaped content + FEND.
Bytes KissFrame(const Bytes& content, bool crlf = false);

// A plausible 128-byte information field for beacon number seq (positions
// 18..145 of the frame). It never holds a CR directly followed by an LF, so
// that it survives the loader's CR LF rule unchanged.
Bytes BeaconInfo(std::uint64_t seed, std::uint32_t seq);

struct LogOptions {
  std::uint64_t seed = 1;
  std::uint64_t beacons = 40;     // beacons to write
  std::uint64_t targetBytes = 0;  // when not 0: keep writing beacons until the log is this large
  bool otherStations = true;      // frames of other stations between beacons
  bool awkward = false;  // shared FENDs, escapes, CR LF, noise, short, overlong and cut-off frames
};

struct GeneratedLog {
  Bytes bytes;
  std::uint64_t beacons = 0;  // beacons the loader is expected to accept
};

GeneratedLog GenerateLog(const LogOptions& options);

// Command-line helpers of the generator programs.
// A whole number written with digits only (no sign, no spaces), at most max.
bool ParseCount(const char* text, std::uint64_t max, std::uint64_t& value);
// Writes size bytes to path, creating or replacing it; on failure prints
// "<program>: cannot write <path>: <reason>" to stderr and returns false.
bool WriteFileBytes(const std::string& path, const void* data, std::size_t size,
                    const char* program);

}  // namespace ze4::gen
