// The mission archive: every beacon of every pass and station in one SQLite
// file (.ze4db), each beacon once, every reception of it kept. Logs and live
// sessions are added through an ArchiveImport, one more output of a load;
// the timeline, boots and passes are read back through LoadTimeline.
//
// The tables are plain SQL so that sqlite3, Python or a reporting tool can
// read them (the README documents them); the program keeps nothing in the
// file that only it can read, but for a cache of the timeline that it can
// always build again from the tables.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_id.h"
#include "loader.h"
#include "store.h"
#include "timeline.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ze4 {

// The layout version this program writes; it opens no archive of a newer one.
inline constexpr int kArchiveSchema = 1;
inline constexpr const char* kArchiveExtension = ".ze4db";

// 64-bit identity of a frame's bytes, used to find a beacon already in the
// archive; equal keys are confirmed by comparing the bytes.
std::uint64_t FrameKey(const std::uint8_t* data, std::size_t n);

// The payload a frame holds: frame bytes 16.. (frame positions 18..145),
// 0 past the frame's end.
void PayloadOfFrame(const std::uint8_t* frame, std::size_t n, BeaconPayload& payload);

// One archived beacon as read back.
struct ArchivedBeacon {
  long long id = 0;
  std::vector<std::uint8_t> frame;  // bytes after the KISS command byte
  BeaconPayload payload{};          // frame positions 18..145 (0 past its end)
};

// A pass on the timeline (indexes into Timeline::beacons).
struct TimelinePass {
  std::size_t first = 0, last = 0;
  long long firstClock = kNoTime, lastClock = kNoTime;  // spacecraft clock
  long long missing = 0;              // expected from the sequence numbers, never heard
  long long singleStation = 0;        // beacons heard by one station only
  std::vector<long long> receptions;  // per station (Timeline::stations)
  friend bool operator==(const TimelinePass&, const TimelinePass&) = default;
};

// A boot: the beacons from one start of the spacecraft's counter.
struct TimelineBoot {
  int number = 1;
  std::size_t first = 0, last = 0;  // timeline indexes
  friend bool operator==(const TimelineBoot&, const TimelineBoot&) = default;
};

// The whole archive in timeline order: what a window needs to step through
// it and a tool to export it (the bytes are read from the file when asked).
struct Timeline {
  struct Entry {
    long long id = 0;
    long long clock = kNoTime;  // spacecraft clock, seconds; kNoTime: not a date
    std::uint16_t seq = 0;
    int boot = 1;
    bool conflict = false;
    int station = 0;  // the station that first brought it (index into stations)
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<Entry> beacons;
  std::vector<TimelineBoot> boots;
  std::vector<TimelinePass> passes;
  std::vector<std::string> stations;  // calls; "" for receptions of no known station
  long long receptions = 0;
  long long conflicts = 0;
  int offsetMinutes = kDefaultClockOffsetMinutes;

  // UTC seconds of entry i, kNoTime when it has none.
  long long Utc(std::size_t i) const {
    const long long c = beacons[i].clock;
    return c == kNoTime ? kNoTime : c - static_cast<long long>(offsetMinutes) * 60;
  }
};

class ArchiveImport;

// What the beacons of one frame block hold: their ids (a range, which may
// also take in ids of beacons another import stored elsewhere meanwhile) and
// each channel's smallest and largest value. A block whose values all lie
// within a limit need not be read to check it.
struct BlockSummary {
  long long block = 0;
  long long firstId = 0, lastId = 0;
  long long count = 0;
  std::array<double, kValueCount> min{}, max{};
  // Where the block lies in time: how many of its beacons have a time, and
  // the first and last spacecraft clock among them (kNoTime: none has).
  long long timed = 0;
  long long firstClock = kNoTime, lastClock = kNoTime;
  void Add(long long id, long long clock, const std::array<double, kValueCount>& values);
};

// A frame block's place in the archive and in time, without its values: a
// series over a stretch of time reads only the blocks that lie in it.
struct BlockSpan {
  long long block = 0;
  long long firstId = 0, lastId = 0;  // as in BlockSummary
  long long count = 0, timed = 0;
  long long firstClock = kNoTime, lastClock = kNoTime;
};

class Archive {
 public:
  enum class Mode { kRead, kWrite, kCreate };  // kCreate: write, creating it when missing
  // Opens the archive at path. nullptr when it cannot, with error naming the
  // file and the reason (not an archive, a newer layout, read-only, locked...).
  // busyMs: how long to wait for another program's lock before giving up.
  static std::unique_ptr<Archive> Open(const std::string& path, Mode mode, std::string& error,
                                       int busyMs = 10000);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const std::string& Path() const { return path_; }
  const FileId& Id() const { return id_; }
  bool Created() const { return created_; }

  // The spacecraft clock's UTC offset, kept in the archive.
  int ClockOffsetMinutes() const { return offsetMinutes_; }
  bool SetClockOffsetMinutes(int minutes, std::string& error);
  // The station recorded when none is given ("" when none was ever given).
  const std::string& DefaultStation() const { return defaultStation_; }

  // The timeline as the archive holds it now; without receptions, only the
  // order and boots (no stations, passes or reception counts). Read from the
  // timeline the archive keeps when that is still the tables' own; else
  // worked out from the tables and, with keep (and an archive open for
  // writing that no other program is writing to), kept for the next reader.
  bool LoadTimeline(Timeline& timeline, std::string& error, bool withReceptions = true,
                    bool keep = false);

  // Calls each(index, entry) for every entry of the timeline the archive
  // keeps, in timeline order, without holding them all, when the kept one is
  // still the tables' own; false when there is none (LoadTimeline then works
  // it out), possibly after some entries.
  bool ForEachKeptTimelineEntry(
      const std::function<void(std::size_t, const Timeline::Entry&)>& each);
  // Reads that follow, up to EndRead, see the archive as it stands now,
  // whatever another program adds meanwhile. False when it cannot begin (or
  // a transaction is already open).
  bool BeginRead();
  void EndRead();

  // What the tables hold, in a few numbers (the largest ids, the pass gap,
  // the count of imports' commits) and the clock offset: when these are the
  // same, so is the timeline.
  std::array<long long, 6> ContentKey();
  // Reads the archive's settings again (another program may have changed
  // the clock offset or the default station). False, with error, on failure.
  bool ReloadSettings(std::string& error);
  // Reads the bytes of beacon id. False when there is no such beacon.
  bool ReadBeacon(long long id, ArchivedBeacon& beacon);
  // The frame of beacon id, valid until the next call.
  bool ReadFrame(long long id, const std::uint8_t*& data, std::size_t& n);
  // Calls f(id, payload) for every beacon, in the order they were added (the
  // fastest way through them all: each block is read once). False when
  // reading failed.
  bool ForEachBeacon(const std::function<void(long long id, const BeaconPayload& payload)>& f);

  // Calls f for the summary of every frame block that has one, in block
  // order (blocks written before summaries were kept have none). False when
  // reading failed.
  bool ForEachBlockSummary(const std::function<void(const BlockSummary& summary)>& f,
                           long long fromBlock = 0,
                           long long toBlock = std::numeric_limits<long long>::max());
  // One channel's summary of each of blocks (in block order): f(block,
  // beacons, min, max), at most once a block, for those that have one;
  // read from the per-channel summaries, without the other channels'
  // values, where the block has them. False when reading failed.
  bool ForEachBlockChannel(
      int channel, const std::vector<long long>& blocks,
      const std::function<void(long long block, long long count, double min, double max)>& f);
  // Every frame block's span, in block order. complete is false when a block
  // has none (it was written before spans were kept): then a series must be
  // worked out beacon by beacon. False when reading failed.
  bool BlockSpans(std::vector<BlockSpan>& spans, bool& complete);
  // The same, without a copy: the spans kept, valid until the next call or
  // write; null when reading failed. reads counts the times the spans were
  // read from the file, so that a caller can tell when its own order of
  // them is out of date.
  const std::vector<BlockSpan>* Spans(bool& complete, long long& reads);
  // Calls f(id, clock, payload) for every beacon whose bytes lie in the
  // blocks, block by block in id order (clock kNoTime for a beacon without a
  // time). False when reading failed or the bytes are damaged.
  bool ForEachBeaconIn(
      const std::vector<const BlockSpan*>& blocks,
      const std::function<void(long long id, long long clock, const BeaconPayload& payload)>& f);
  // The same with each beacon's frame as archived (valid during the call),
  // for a reader that takes only a few of its bytes.
  bool ForEachFrameIn(
      const std::vector<const BlockSpan*>& blocks,
      const std::function<void(long long id, const std::uint8_t* frame, std::size_t n)>& f);

  // What imports leave for the end of a run, in one transaction: the
  // stored boot numbers brought up to date with the timeline, and the
  // per-channel summaries of the blocks written since. False on failure.
  bool FinishImports(std::string& error);
  // Whether nothing is left for FinishImports.
  bool ImportsFinished();

  // The limits an archive was checked with, each kept with the UTC time
  // they were set, so that a later edit of the file does not rewrite what
  // was in force before it.
  struct KeptLimits {
    std::string setAt;  // ISO 8601 UTC
    std::string text;   // the limits file as it was
  };
  // Keeps text as the limits in force from now on, unless they already are.
  // False, with error, when the archive could not be written.
  bool KeepLimits(const std::string& text, std::string& error);
  // The limits kept last; none when the archive was never checked.
  std::optional<KeptLimits> LatestLimits();

  // A number that changes when another program has added to the archive
  // since this one opened it (commits of this connection leave it as it is);
  // -1 when it cannot be read.
  long long DataVersion();

  // Reads the file through a memory map from now on, instead of copying
  // its pages into SQLite's cache: for a run that reads much of the archive
  // once (an export, a series, a check), where the copies cost more than
  // the reading. Mapped pages count in the process's resident size, so the
  // window, which stays open, does not map.
  void MapForReading();
  // Keeps at most kib KiB of the file's pages in SQLite's cache (64 MiB
  // otherwise, which imports want): for the window, which stays open.
  void LimitCache(int kib);

  // A message for the last SQLite failure, naming the archive.
  std::string Failure(const char* what) const;
  sqlite3* Db() const { return db_; }

 private:
  friend class ArchiveImport;

  Archive() = default;
  sqlite3_stmt* locate_ = nullptr;
  long long damaged_ = 0;  // a beacon whose bytes were found damaged
  sqlite3_stmt* readBlock_ = nullptr;
  // A block of frames: the one an import is filling (not yet in the file),
  // and the one read last.
  struct Block {
    long long id = 0;
    std::vector<std::uint8_t> bytes;
    BlockSummary summary{};  // of the beacons in bytes (count 0: none yet)
    // Each frame's size, two bytes little-endian, in the order of bytes;
    // none once a frame is too long to be told in two bytes.
    std::vector<std::uint8_t> sizes;
    bool sized = true;
  };
  Block pending_;
  // Reads a block's frames through its directory (the frames' sizes and a
  // digest of its bytes): false when it has none or it does not match the
  // bytes, and the block is read through its beacons' rows instead.
  bool ForEachFrameOf(
      const BlockSpan& block, const std::uint8_t* bytes, std::size_t size,
      const std::function<void(long long id, const std::uint8_t* frame, std::size_t n)>& f);
  sqlite3_stmt* readDirectory_ = nullptr;
  // The blocks' spans as read last, while the archive's data version is
  // spansVersion_ (-1: none kept).
  bool ReadBlockSpans(std::vector<BlockSpan>& spans, bool& complete);
  std::vector<BlockSpan> spans_;
  bool WriteChannelSummaries();
  bool layoutCurrent_ = false;  // an import of this run has brought the layout up to date
  bool spansComplete_ = false;
  long long spansReads_ = 0;
  long long spansVersion_ = -1;
  std::vector<Block> cached_;  // the blocks read last, the latest first
  static constexpr std::size_t kCachedBlocks = 32;
  const std::vector<std::uint8_t>* CachedBlock(long long id, std::size_t needed);
  bool ReadMeta(std::string& error);
  bool SetMeta(const char* key, const std::string& value, std::string& error);
  bool LoadKeys(std::string& error);
  // The timeline worked out from the tables, and what it was built from.
  bool ComputeTimeline(Timeline& t, std::string& error, bool withReceptions);
  // The timeline kept in the file (see timeline_cache.h): read when its key
  // matches the tables, written within a transaction, or kept when no other
  // program holds the archive.
  bool ReadTimelineKey(std::array<long long, 5>& key);
  bool LoadKeptTimeline(const std::array<long long, 5>& key, Timeline& t);
  bool ReadKeptTimeline(std::string& bytes);
  bool WriteKeptTimeline(const std::array<long long, 5>& key, const Timeline& t);
  void KeepTimeline(const std::array<long long, 5>& key, const Timeline& t);

  sqlite3* db_ = nullptr;
  std::string path_;
  FileId id_;
  bool created_ = false;
  bool writable_ = false;
  int busyMs_ = 0;
  int offsetMinutes_ = kDefaultClockOffsetMinutes;
  std::string defaultStation_;
  struct Keys;  // every beacon's key and stamp, held while importing
  std::unique_ptr<Keys> keys_;
};

// What one import added.
struct ImportCounts {
  long long beacons = 0;    // beacons in the log or session
  long long added = 0;      // new to the archive
  long long known = 0;      // already in it (a reception may still be new)
  long long conflicts = 0;  // new beacons whose clock and number another beacon has
  bool logKnown = false;    // this very log had been added before: nothing changed
};

// Adds a log or live session to an archive as one more output of a load.
// A log is added in one transaction, committed when the load completes
// (Close) and rolled back otherwise; a live session commits after every
// piece of the stream, so that what arrived is kept whatever ends it.
class ArchiveImport final : public BeaconSink {
 public:
  struct Settings {
    std::optional<std::string> station;  // else the archive's default; becomes the default
    bool live = false;                   // receptions get their UTC arrival time
  };
  ArchiveImport(Archive& archive, Settings settings);
  ~ArchiveImport() override;

  bool Begin(const std::string& logPath, const FileId& logId) override;
  bool Take(long long k, const SnapshotRecord& rec) override;
  bool TakeFrom(long long k, const SnapshotRecord& rec, const BeaconOrigin& origin) override;
  bool Flush() override;
  bool Close() override;
  void Discard() override;
  const std::string& Path() const override { return archive_.Path(); }
  const std::string& Error() const override { return error_; }

  const ImportCounts& Counts() const { return counts_; }

 private:
  bool Fail(const char* what);
  bool Exec(const char* sql);
  bool FinishSource();
  std::optional<long long> Station() const;     // the station's id; none when unknown
  std::optional<long long> GroundTime() const;  // arrival time (ms) of a live reception

  Archive& archive_;
  Settings settings_;
  std::string error_;
  ImportCounts counts_;
  bool open_ = false;  // a transaction is open
  long long sourceId_ = 0;
  long long stationId_ = 0;  // 0: unknown
  std::string name_;
  long long prevId_ = 0;  // the beacon received just before, in this source
  long long firstUntimed_ =
      0;  // a new first beacon without a time, to hang before the first timed one
  bool sawTimed_ = false;
  long long firstReception_ = 0, lastReception_ = 0;  // rowids of this source's receptions
  long long firstBeacon_ = 0, lastBeacon_ = 0;        // ids of the beacons it added
  bool WriteBlock(bool next);
  std::uint64_t size_ = 0, digest_ = 0;
  // Receptions this log already has in the archive (beacon, offset), from an
  // earlier add of a log of this name and station that has grown since.
  std::set<std::pair<long long, std::uint64_t>> heard_;
  struct Statements;
  std::unique_ptr<Statements> st_;
};

}  // namespace ze4
