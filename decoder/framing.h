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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  long long positions;   // positions the frame reached (may exceed 512)
  bool closed;           // ended by its FEND rather than by the end of input
  std::uint64_t offset;  // input offset of its first byte (the one after its opening FEND)
};

// Collects frames from input delivered in blocks of any size; the result does
// not depend on how the input is split.
//
// The input is scanned for the three bytes that need a decision (FEND, FESC,
// LF) sixteen at a time where SSE2 is there; the runs between them are copied
// into the buffer as they stand. Only the positions a frame dirtied are
// cleared again, when it is handed over.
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
  // Hands the frame over with every position past its end reading 0: the
  // positions dirtied beyond it (by an earlier, longer frame, or by the
  // 16-byte copies of the scan) are cleared first.
  template <class OnFrame>
  void Deliver(long long positions, bool closed, OnFrame& onFrame);

  FrameBuffer buffer_;
  long long positions_ = 0;
  int dirty_ = 0;                 // positions above this one all hold 0
  std::uint64_t fed_ = 0;         // input bytes fed before the current block
  std::uint64_t frameStart_ = 0;  // input offset of the current frame's first byte
  bool inFrame_ = false;          // an FEND has been seen
  bool escape_ = false;           // the last byte fed was a FESC waiting for its partner
  bool lastWasCR_ = false;        // the last byte fed was a CR inside a frame
};

namespace framing_detail {

// True for the bytes the collector has to look at one by one.
inline bool IsSpecial(std::uint8_t b) { return b == FEND || b == FESC || b == LF; }

}  // namespace framing_detail

template <class OnFrame>
void FrameCollector::Deliver(long long positions, bool closed, OnFrame& onFrame) {
  const int kept = positions < kFrameBufferSize ? static_cast<int>(positions) : kFrameBufferSize;
  if (dirty_ > kept) {
    std::memset(buffer_.bytes.data() + kept + 1, 0, static_cast<std::size_t>(dirty_ - kept));
  }
  dirty_ = kept;
  onFrame(Frame{buffer_, positions, closed, frameStart_});
}

template <class OnFrame>
void FrameCollector::Feed(const std::uint8_t* data, std::size_t n, OnFrame&& onFrame) {
  using framing_detail::IsSpecial;
  if (n == 0) return;
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + n;
  if (!inFrame_) {
    const void* first = std::memchr(p, FEND, n);
    if (first == nullptr) {  // still before the first FEND: skipped
      fed_ += n;
      return;
    }
    p = static_cast<const std::uint8_t*>(first) + 1;
    frameStart_ = fed_ + static_cast<std::uint64_t>(p - data);
    inFrame_ = true;
    positions_ = 0;
    escape_ = false;
  }

  // The state lives in locals while the block is scanned, so that the stores
  // into the buffer do not force it back to memory byte by byte.
  std::uint8_t* const buf = buffer_.bytes.data();
  long long pos = positions_;
  int dirty = dirty_;
  const auto store = [&](std::uint8_t b) {
    ++pos;
    if (pos <= kFrameBufferSize) buf[pos] = b;
  };
  // After a FESC, TFEND and TFESC stand for FEND and FESC; any other byte is
  // left for the scan, which handles it as if no FESC had come.
  const auto unescape = [&]() {
    if (*p == TFEND) {
      store(FEND);
      ++p;
    } else if (*p == TFESC) {
      store(FESC);
      ++p;
    }
  };
  if (escape_ && p != end) {
    escape_ = false;
    unescape();
  }

  while (p != end) {
#if defined(__SSE2__) && !defined(ZE4_FRAMING_PORTABLE)
    // Sixteen bytes at a time: they are copied to the buffer whole (the ones
    // past a special byte are overwritten later or cleared on delivery), and
    // the scan stops at the first special byte among them.
    const __m128i fend = _mm_set1_epi8(static_cast<char>(FEND));
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(FESC));
    const __m128i lf = _mm_set1_epi8(static_cast<char>(LF));
    bool special = false;
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hits = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc)), _mm_cmpeq_epi8(v, lf));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      if (pos <= kFrameBufferSize - 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + pos + 1), v);
        if (dirty < pos + 16) dirty = static_cast<int>(pos) + 16;
      } else if (pos < kFrameBufferSize) {
        const int room = kFrameBufferSize - static_cast<int>(pos);
        std::memcpy(buf + pos + 1, p, static_cast<std::size_t>(room));
        dirty = kFrameBufferSize;
      }
      if (mask == 0) {
        p += 16;
        pos += 16;
        continue;
      }
      const int run = __builtin_ctz(mask);
      p += run;
      pos += run;
      special = true;
      break;
    }
    if (!special)
#endif
    {
      // Byte by byte: the end of the block, or all of it without SSE2.
      while (p != end && !IsSpecial(*p)) store(*p++);
      if (p == end) break;
    }

    const std::uint8_t b = *p++;
    if (b == FEND) {
      if (pos > 0) {
        dirty_ = dirty;
        Deliver(pos, true, onFrame);
        dirty = dirty_;
      }
      pos = 0;
      frameStart_ = fed_ + static_cast<std::uint64_t>(p - data);
    } else if (b == FESC) {
      if (p == end) {
        escape_ = true;  // its partner comes with the next block
        break;
      }
      unescape();
    } else {  // LF: dropped right after a CR (CR LF), otherwise data
      const bool afterCR = (p - 1 == data) ? lastWasCR_ : p[-2] == CR;
      if (!afterCR) store(LF);
    }
  }

  positions_ = pos;
  dirty_ = dirty;
  fed_ += n;
  // A CR last in the block is in the frame (an FEND was seen before it); an LF
  // first in the next block is then dropped.
  lastWasCR_ = end[-1] == CR;
}

template <class OnFrame>
void FrameCollector::Finish(OnFrame&& onFrame) {
  if (inFrame_ && positions_ > 0) Deliver(positions_, false, onFrame);
  Reset();
}

}  // namespace ze4
