/*
 * Maps BeaconInfo's bytes onto 94 printable characters, puts the index into the sequence number
 * bytes, and forms the text line of one beacon.
 */
#include "printable.h"

namespace ze4::gen {

namespace {

// ' '..'~' holds 95 characters; leaving out '<' gives 94.
constexpr int kPrintable = 94;  // ' '..'~' without '<'

// The result skips '<': value 27 gives ';', value 28 gives 0x3C, bumped to '=', and value 93 gives
// '}', bumped to '~'.
std::uint8_t Fold(unsigned value) {
  unsigned c = 0x20 + value % kPrintable;
  if (c >= '<') ++c;
  return static_cast<std::uint8_t>(c);
}

}  // namespace

Bytes PrintableBeaconInfo(std::uint64_t seed, std::uint32_t index) {
  Bytes info = BeaconInfo(seed, index);
  for (std::uint8_t& b : info) b = Fold(b);
  // The index is written as two base-94 digits. For index 200: 200 % 94 = 12 and 200 / 94 = 2.
  info[1] = Fold(index % kPrintable);  // position 19: sequence number, low byte
  info[2] = Fold(index / kPrintable);  // position 20: high byte
  return info;
}

std::string PacketLine(const Bytes& info) {
  return "Q7KZ>Q7KZ:" + std::string(info.begin(), info.end());
}

}  // namespace ze4::gen
