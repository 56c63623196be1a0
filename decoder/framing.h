// KISS framing: turns the raw byte stream of a log into frames with the
// escapes undone, positions counted from 1 (position 1 is the KISS command
// byte).
//
// Rules, byte by byte:
// - Every FEND ends the frame being collected and starts the next. A frame
//   that holds no position (back-to-back FENDs) is never delivered. Bytes
//   before the first FEND are skipped.
// - FESC TFEND stores 0xC0, FESC TFESC stores 0xDB. FESC followed by any other
//   byte: the FESC is dropped and the byte is handled as if no FESC had come
//   (stored, an FEND ends the frame, another FESC starts a new escape).
//   TFEND/TFESC without a FESC before them are plain data. Escape state never
//   outlives its frame.
// - An LF whose preceding input byte in this frame was a CR stored as data is
//   dropped (the modem writes CR LF for a CR). Every other LF is data.
// - Each frame starts from a zero-filled buffer, so positions past its end
//   read 0. A frame longer than 512 positions keeps its first 512; the rest
//   up to its closing FEND is counted but discarded.
// - A frame cut off by the end of the input is delivered by Finish() like a
//   closed one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ze4 {

inline constexpr std::uint8_t FEND = 0xC0;
inline constexpr std::uint8_t FESC = 0xDB;
inline constexpr std::uint8_t TFEND = 0xDC;
inline constexpr std::uint8_t TFESC = 0xDD;
inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t LF = 0x0A;

inline constexpr int kFrameBufferSize = 512;

// The frame being examined, positions 1..512.
struct FrameBuffer {
  std::array<std::uint8_t, kFrameBufferSize + 1> bytes{};  // bytes[0] unused, always 0

  // Byte at position pos (1..512); 0 for any other position.
  std::uint8_t At(int pos) const {
    return (pos >= 1 && pos <= kFrameBufferSize) ? bytes[static_cast<std::size_t>(pos)] : 0;
  }
};

// A complete frame as handed to the examiner.
struct Frame {
  const FrameBuffer& buffer;
  long long positions;  // positions the frame reached (may exceed 512)
  bool closed;          // ended by its FEND rather than by the end of input
};

// Collects frames from input delivered in blocks of any size; the result does
// not depend on how the input is split.
class FrameCollector {
 public:
  // Feeds n bytes; calls onFrame(const Frame&) for every frame they complete.
  template <class OnFrame>
  void Feed(const std::uint8_t* data, std::size_t n, OnFrame&& onFrame);

  // End of input: a frame still being collected is delivered as cut off.
  // The collector is then ready for a new stream.
  template <class OnFrame>
  void Finish(OnFrame&& onFrame);

  void Reset() { *this = FrameCollector(); }

 private:
  void StartFrame() {
    if (positions_ > 0) std::memset(buffer_.bytes.data(), 0, buffer_.bytes.size());
    positions_ = 0;
    escape_ = false;
    prevStoredCR_ = false;
  }
  void Store(std::uint8_t b) {
    ++positions_;
    if (positions_ <= kFrameBufferSize) buffer_.bytes[static_cast<std::size_t>(positions_)] = b;
    prevStoredCR_ = (b == CR);
  }

  FrameBuffer buffer_;
  long long positions_ = 0;
  bool inFrame_ = false;       // an FEND has been seen
  bool escape_ = false;        // the previous byte of this frame was FESC
  bool prevStoredCR_ = false;  // the previous byte of this frame was a CR stored as data
};

template <class OnFrame>
void FrameCollector::Feed(const std::uint8_t* data, std::size_t n, OnFrame&& onFrame) {
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + n;
  if (!inFrame_) {
    const void* first = std::memchr(p, FEND, n);
    if (first == nullptr) return;  // still before the first FEND: skipped
    p = static_cast<const std::uint8_t*>(first) + 1;
    inFrame_ = true;
    StartFrame();
  }
  while (p != end) {
    const std::uint8_t b = *p++;
    if (b == FEND) {
      if (positions_ > 0) onFrame(Frame{buffer_, positions_, true});
      StartFrame();
      continue;
    }
    if (escape_) {
      escape_ = false;
      if (b == TFEND) {
        Store(FEND);
        continue;
      }
      if (b == TFESC) {
        Store(FESC);
        continue;
      }
      // Any other byte: the FESC is dropped, the byte handled as usual below.
    }
    switch (b) {
      case FESC:
        escape_ = true;
        prevStoredCR_ = false;
        break;
      case LF:
        if (prevStoredCR_) {
          prevStoredCR_ = false;  // CR LF: the LF is dropped
        } else {
          Store(b);
        }
        break;
      default: Store(b); break;
    }
  }
}

template <class OnFrame>
void FrameCollector::Finish(OnFrame&& onFrame) {
  if (inFrame_ && positions_ > 0) onFrame(Frame{buffer_, positions_, false});
  Reset();
}

}  // namespace ze4
