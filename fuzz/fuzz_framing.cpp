// libFuzzer target: arbitrary bytes as a KISS stream, framed in memory.
//
// Besides what AddressSanitizer and UBSan catch, it stops when
// - the frame collector delivers other frames for the input split into pieces
//   (of 1 to 37 bytes, so that the 16-byte scan meets its ends at every
//   offset) than for the input whole;
// - a frame's buffer reads anything but 0 past the frame's end;
// - acceptance decided on the address bytes differs from the rule on the
//   callsign texts, or a callsign text is longer than it can be;
// - a decoded value is not finite, for any frame or for the input taken as a
//   frame buffer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "address.h"
#include "beacon.h"
#include "framing.h"
#include "fuzz_check.h"

namespace {

// What the frame collector delivers, in a form that can be compared.
struct FrameSeen {
  long long positions;
  bool closed;
  std::vector<std::uint8_t> bytes;  // positions 0..512 of the buffer
  friend bool operator==(const FrameSeen&, const FrameSeen&) = default;
};

std::vector<FrameSeen> CollectFrames(const std::uint8_t* data, std::size_t size, bool split) {
  std::vector<FrameSeen> frames;
  const auto onFrame = [&frames](const ze4::Frame& f) {
    FUZZ_CHECK(f.positions > 0);
    FUZZ_CHECK(f.buffer.bytes[0] == 0);
    for (long long pos = f.positions + 1; pos <= ze4::kFrameBufferSize; ++pos) {
      FUZZ_CHECK(f.buffer.bytes[static_cast<std::size_t>(pos)] == 0);
    }
    frames.push_back(
        FrameSeen{f.positions, f.closed,
                  std::vector<std::uint8_t>(f.buffer.bytes.begin(), f.buffer.bytes.end())});
  };
  ze4::FrameCollector collector;
  if (!split) {
    collector.Feed(data, size, onFrame);
  } else {
    // Piece lengths taken from the input itself, an empty piece between them.
    std::size_t at = 0;
    for (std::size_t i = 0; at < size; ++i) {
      collector.Feed(data + at, 0, onFrame);
      std::size_t len = data[i % size] % 37 + 1;
      if (len > size - at) len = size - at;
      collector.Feed(data + at, len, onFrame);
      at += len;
    }
  }
  collector.Finish(onFrame);
  return frames;
}

void CheckDecoded(const ze4::FrameBuffer& buffer) {
  ze4::SnapshotRecord rec;
  ze4::DecodeBeacon(buffer, rec);
  for (double v : rec.Values) FUZZ_CHECK(std::isfinite(v));
}

void CheckFrame(const FrameSeen& f) {
  if (f.positions < ze4::kAddressPositions) return;  // the loader does not examine it
  ze4::FrameBuffer buffer;
  std::memcpy(buffer.bytes.data(), f.bytes.data(), buffer.bytes.size());
  const std::string destination = ze4::AddressText(buffer, ze4::kDestinationPos);
  const std::string source = ze4::AddressText(buffer, ze4::kSourcePos);
  FUZZ_CHECK(destination.size() <= ze4::kMaxAddressText && source.size() <= ze4::kMaxAddressText);
  ze4::AddressChars chars;
  FUZZ_CHECK(ze4::AddressText(buffer, ze4::kSourcePos, chars) == source);
  const bool beacon = ze4::IsBeacon(buffer, f.positions);
  FUZZ_CHECK(beacon == ze4::IsBeacon(destination, source, f.positions));
  if (beacon) CheckDecoded(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<FrameSeen> whole = CollectFrames(data, size, false);
  FUZZ_CHECK(whole == CollectFrames(data, size, true));
  for (const FrameSeen& f : whole) CheckFrame(f);

  // The input's first 512 bytes as a frame buffer, so that every byte value
  // reaches every field whether or not it frames as a beacon.
  ze4::FrameBuffer raw;
  const std::size_t n = size < ze4::kFrameBufferSize ? size : ze4::kFrameBufferSize;
  if (n > 0) std::memcpy(raw.bytes.data() + 1, data, n);
  CheckDecoded(raw);
  return 0;
}
