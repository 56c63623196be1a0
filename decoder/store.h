// The snapshot store: every beacon a load accepts, decoded, numbered from 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ze4 {

inline constexpr int kValueCount = 93;    // numeric channels 0..92
inline constexpr int kChannelCount = 96;  // 93..95 are the last-error fields
inline constexpr int kPayloadFirst = 18;  // frame positions 18..145 go to the hex dump
inline constexpr int kPayloadLast = 145;
inline constexpr int kPayloadBytes = kPayloadLast - kPayloadFirst + 1;  // 128

// A short text held inside the record (no heap block per field), so that
// hundreds of thousands of snapshots stay compact. N counts the terminating NUL.
template <std::size_t N>
struct FixedText {
  std::array<char, N> chars{};  // NUL-terminated, zero-filled

  std::string_view View() const { return std::string_view(chars.data()); }
  // Stores text, cut to N-1 characters.
  void Set(std::string_view text) {
    chars.fill('\0');
    text.copy(chars.data(), text.size() < N - 1 ? text.size() : N - 1);
  }
  friend bool operator==(const FixedText&, const FixedText&) = default;
};

// One decoded beacon. The hex dump is kept as the 128 raw bytes it is made
// of; PayloadHex() formats it when asked.
struct SnapshotRecord {
  std::array<double, kValueCount> Values{};           // engineering value per channel 0..92
  double SeqNo = 0;                                   // 0..65535
  FixedText<24> RtcTime;                              // "nn/nn/nn nn:nn:nn", up to 23 characters
  FixedText<24> ErrLogDate;                           // "09/d/d d:d:d", up to 22 characters
  FixedText<9> ErrLogAddress;                         // eight upper-case hex digits
  std::int16_t ErrLogCode = 0;                        // -128..127
  std::array<std::uint8_t, kPayloadBytes> Payload{};  // frame positions 18..145

  friend bool operator==(const SnapshotRecord&, const SnapshotRecord&) = default;
};
static_assert(std::is_trivially_destructible_v<SnapshotRecord>);

// HexByte of every payload byte followed by one space: 384 characters.
std::string PayloadHex(const SnapshotRecord& rec);

// The decoded beacons of the latest load, numbered 1..SnapshotCount().
// The table only grows: a load overwrites snapshots 1..n and leaves the ones
// beyond n as an earlier load left them. Numbers never written read as a
// zero-filled record with empty texts.
class SnapshotStore {
 public:
  // Snapshot k (1-based). Any k outside the written table, 0 and negative
  // numbers included, reads as the zero record.
  const SnapshotRecord& Snapshot(long long k) const;

  // Number of snapshots written by the current load.
  long long SnapshotCount() const { return count_; }

  // Starts a load: the count goes to 0, the records keep their contents.
  void BeginLoad() { count_ = 0; }

  // Makes room for one more snapshot and returns it for filling; the count
  // grows by one.
  SnapshotRecord& Append();

  // When false, Append hands out one scratch record that is overwritten by
  // the next: snapshots are counted but not kept, and read as zero records.
  // For tools that stream a log of any size in bounded memory.
  void SetRetain(bool retain) { retain_ = retain; }

 private:
  // Records live in fixed chunks, so that growing never copies them and the
  // memory held stays close to what the snapshots need.
  // A chunk's records are constructed one by one as snapshots first reach
  // them, so a new chunk's memory is touched only once, by the decoding.
  static constexpr std::size_t kChunk = 1024;
  struct ChunkDeleter {
    void operator()(SnapshotRecord* p) const { ::operator delete(p); }
  };
  using Chunk = std::unique_ptr<SnapshotRecord, ChunkDeleter>;
  std::vector<Chunk> chunks_;  // snapshot k is chunks_[(k-1)/kChunk].get()[(k-1)%kChunk]
  std::size_t written_ = 0;    // highest snapshot number ever written
  SnapshotRecord scratch_;     // the one record used when not retaining
  long long count_ = 0;
  bool retain_ = true;
};

}  // namespace ze4
