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

// The bytes of frame positions 18..145 as the spacecraft sent them: every
// field of a snapshot is worked out from these alone.
using BeaconPayload = std::array<std::uint8_t, kPayloadBytes>;

// A short text held inside the record (no heap block per field), so that
// decoding and returning a record never allocates. N counts the terminating NUL.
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
  std::array<double, kValueCount> Values{};  // engineering value per channel 0..92
  double SeqNo = 0;                          // 0..65535
  FixedText<24> RtcTime;                     // "nn/nn/nn nn:nn:nn", up to 23 characters
  FixedText<24> ErrLogDate;                  // "09/d/d d:d:d", up to 22 characters
  FixedText<9> ErrLogAddress;                // eight upper-case hex digits
  std::int16_t ErrLogCode = 0;               // -128..127
  BeaconPayload Payload{};                   // frame positions 18..145

  friend bool operator==(const SnapshotRecord&, const SnapshotRecord&) = default;
};
static_assert(std::is_trivially_destructible_v<SnapshotRecord>);

// HexByte of every payload byte followed by one space: 384 characters.
std::string PayloadHex(const SnapshotRecord& rec);

// Where the snapshots of a store kept elsewhere (an archive) are read from:
// such a store holds only the pages of snapshots it read last.
class SnapshotPages {
 public:
  virtual ~SnapshotPages() = default;
  // Fills out[0..n) with the payloads of snapshots first..first+n-1, and
  // sets unread[i] (n flags, 0 on entry) for each that could not be read
  // (damage in the file): the store reads those as the zero record. False
  // when any could not.
  virtual bool Read(long long first, long long n, BeaconPayload* out, char* unread) = 0;
  // Why the last Read failed, naming what was read.
  virtual std::string Failure() const = 0;
  // The sequence number of snapshot k when known without reading its page
  // (the archive keeps it with the beacon), for scans over every snapshot.
  virtual bool SeqNo(long long k, double& seqNo) const = 0;
  // A reader of the same snapshots for another thread; null when none can
  // be had.
  virtual std::unique_ptr<SnapshotPages> Another() const = 0;
};

// The first snapshots of a store, fixed when the view was made, to be read on
// another thread while the store goes on growing (a live session adding
// beacons during an export): the chunks the snapshots live in never move, and
// the view holds its own list of them. Valid while the store lives and no new
// load begins.
class SnapshotView {
 public:
  long long SnapshotCount() const { return count_; }
  // Snapshot k (1-based) of the view; the zero record outside 1..SnapshotCount().
  SnapshotRecord Snapshot(long long k) const;
  // Why a snapshot of a view of a store read from pages could not be read
  // (it read as the zero record); empty while all could.
  std::string Failure() const;

 private:
  friend class SnapshotStore;
  std::vector<const BeaconPayload*> chunks_;
  long long count_ = 0;
  long long kept_ = 0;  // those that were written, as Snapshot of the store reads them
  // A view of a store read from pages: a store and reader of its own.
  struct Paged;
  std::shared_ptr<Paged> paged_;
};

// The beacons of the latest load, numbered 1..SnapshotCount(). Each is kept
// as its 128 payload bytes and decoded when read, so that a store of millions
// of beacons stays small: a whole snapshot to show or print, one channel of
// many snapshots to chart.
// The table only grows: a load overwrites snapshots 1..n and leaves the ones
// beyond n as an earlier load left them. Numbers never written read as a
// zero-filled record with empty texts.
class SnapshotStore {
 public:
  // Snapshot k (1-based), decoded. Any k outside the written table, 0 and
  // negative numbers included, reads as the zero record.
  SnapshotRecord Snapshot(long long k) const;

  // Snapshot(k).Values[channel] for channel 0..92, decoding that channel
  // alone; 0 outside the written table and for other channel numbers.
  double ChannelValue(long long k, int channel) const;
  // Snapshot(k).SeqNo, decoding that field alone.
  double SeqNo(long long k) const;

  // The kept bytes of snapshot k, or null outside the written table (the
  // bytes ChannelValue and Snapshot decode).
  const BeaconPayload* Payload(long long k) const;

  // Number of snapshots written by the current load.
  long long SnapshotCount() const { return count_; }

  // A view of snapshots 1..SnapshotCount() as they are now (see SnapshotView).
  SnapshotView View() const;

  // Starts a load: the count goes to 0, the records keep their contents
  // (a store read from pages keeps none).
  void BeginLoad();

  // Keeps the payload of one more beacon as the next snapshot; the count
  // grows by one once it is kept. When memory runs out (std::bad_alloc) the
  // store stays as it was.
  void Append(const BeaconPayload& payload);

  // When false, Append only counts: snapshots are not kept and read as zero
  // records. For tools that stream a log of any size in bounded memory.
  void SetRetain(bool retain) { retain_ = retain; }

  // Snapshots 1..count from now on read from pages, a few pages kept at a
  // time, instead of kept here: for an archive far larger than memory. The
  // snapshots kept until now are given up. Ends with the next BeginLoad.
  // Reads go through one page buffer: use the store on one thread, and give
  // another thread a View (which reads through a reader of its own).
  void ReadFrom(long long count, std::shared_ptr<SnapshotPages> pages);
  bool Paged() const { return pages_ != nullptr; }
  // Whether a snapshot could not be read (it reads as the zero record, and
  // Payload gives null for it) since ReadFrom.
  bool PageFailed() const { return pageFailed_; }

 private:
  // Payloads live in fixed chunks of 1 MiB, so that growing never copies
  // them and the memory held stays close to what the snapshots need. A
  // chunk's memory is left untouched until snapshots reach it.
  static constexpr std::size_t kChunk = 8192;
  friend class SnapshotView;
  std::vector<std::unique_ptr<BeaconPayload[]>> chunks_;  // snapshot k is in chunk (k-1)/kChunk
  std::size_t written_ = 0;                               // highest snapshot number ever written
  long long count_ = 0;
  bool retain_ = true;
  // Read from pages: the pages read last, the latest first.
  struct Page {
    long long chunk = -1;
    std::unique_ptr<BeaconPayload[]> payloads;
    std::unique_ptr<char[]> unread;  // per snapshot: could not be read (a zero record)
  };
  static constexpr std::size_t kPagesKept = 4;
  const BeaconPayload* PagedPayload(long long k) const;
  std::shared_ptr<SnapshotPages> pages_;
  mutable std::vector<Page> pagesRead_;
  mutable bool pageFailed_ = false;
};

}  // namespace ze4
