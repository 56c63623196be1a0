#include "archive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "timeline_cache.h"

namespace ze4 {

namespace {

// The layout, created in one transaction. Every beacon is a row of `beacon`
// (its spacecraft clock, sequence number, boot, conflict flag, and the
// reception that first brought it); its bytes lie in a `frame_block` (the
// frames of one import side by side, about 64 KiB a block) at `at`, `size`
// bytes long. Every later reception of it is a row of `reception`. The views
// give a beacon a row with its bytes, and a reception a row. A block's
// `block_frames` row lists its frames' sizes and a digest of its bytes, so
// that the block can be read without its beacons' rows.
constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE station(id INTEGER PRIMARY KEY, call TEXT NOT NULL UNIQUE);
CREATE TABLE source(
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('log', 'live')),
  name TEXT NOT NULL,
  station INTEGER REFERENCES station(id),
  size INTEGER,
  digest INTEGER,
  added_utc TEXT NOT NULL,
  complete INTEGER NOT NULL DEFAULT 0,
  beacons INTEGER NOT NULL DEFAULT 0,
  first_beacon INTEGER,
  last_beacon INTEGER,
  first_reception INTEGER,
  last_reception INTEGER);
CREATE INDEX source_by_name ON source(name);
CREATE TABLE frame_block(id INTEGER PRIMARY KEY, bytes BLOB NOT NULL);
CREATE TABLE block_summary(block INTEGER PRIMARY KEY, first_id INTEGER NOT NULL,
  last_id INTEGER NOT NULL, beacons INTEGER NOT NULL, minmax BLOB NOT NULL);
CREATE TABLE block_span(block INTEGER PRIMARY KEY, first_id INTEGER NOT NULL,
  last_id INTEGER NOT NULL, beacons INTEGER NOT NULL, timed INTEGER NOT NULL,
  first_clock INTEGER, last_clock INTEGER);
CREATE TABLE block_frames(block INTEGER PRIMARY KEY, sizes BLOB NOT NULL, digest INTEGER NOT NULL);
CREATE TABLE channel_summary(channel INTEGER NOT NULL, block INTEGER NOT NULL,
  beacons INTEGER NOT NULL, minmax BLOB NOT NULL, PRIMARY KEY (channel, block)) WITHOUT ROWID;
CREATE TABLE beacon(
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL,
  clock INTEGER,
  seq INTEGER NOT NULL,
  rtc INTEGER,
  boot INTEGER NOT NULL DEFAULT 1,
  conflict INTEGER NOT NULL DEFAULT 0,
  anchor INTEGER,
  block INTEGER NOT NULL,
  at INTEGER NOT NULL,
  size INTEGER NOT NULL,
  source INTEGER NOT NULL,
  offset INTEGER NOT NULL,
  ground_utc_ms INTEGER);
CREATE TABLE reception(
  beacon INTEGER NOT NULL,
  source INTEGER NOT NULL,
  offset INTEGER NOT NULL,
  ground_utc_ms INTEGER);
CREATE VIEW beacons AS
  SELECT b.id AS id,
         CASE WHEN b.clock IS NULL THEN NULL ELSE
           strftime('%Y-%m-%dT%H:%M:%SZ',
                    b.clock - 60 * (SELECT value FROM meta WHERE key = 'clock_offset_minutes'),
                    'unixepoch') END AS utc,
         CASE WHEN b.clock IS NULL THEN NULL ELSE
           strftime('%Y-%m-%d %H:%M:%S', b.clock, 'unixepoch') END AS spacecraft_clock,
         b.seq AS seq, b.boot AS boot, b.conflict AS conflict,
         substr(f.bytes, b.at + 17, max(0, min(128, b.size - 16))) AS payload,
         substr(f.bytes, b.at + 1, b.size) AS frame
  FROM beacon b JOIN frame_block f ON f.id = b.block;
CREATE VIEW receptions AS
  SELECT x.beacon AS beacon, s.kind AS kind, s.name AS source, st.call AS station,
         x.offset AS offset,
         CASE WHEN x.ground_utc_ms IS NULL THEN NULL ELSE
           strftime('%Y-%m-%dT%H:%M:%fZ', x.ground_utc_ms / 1000.0, 'unixepoch') END AS ground_utc
  FROM (SELECT id AS beacon, source, offset, ground_utc_ms FROM beacon
        UNION ALL SELECT beacon, source, offset, ground_utc_ms FROM reception) x
  JOIN source s ON s.id = x.source LEFT JOIN station st ON st.id = s.station;
)sql";

// The blocks' summaries (of all channels and of each), spans and frame
// lists stand for their beacons'
// bytes and clocks: a change to those rows (the program never makes one;
// sqlite3 or a script may) drops them for the blocks concerned, whose
// beacons are then read one by one again.
constexpr const char* kBlockIndexTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS block_index_frame_update AFTER UPDATE ON frame_block BEGIN
  DELETE FROM block_summary WHERE block IN (old.id, new.id);
  DELETE FROM block_span WHERE block IN (old.id, new.id); END;
CREATE TRIGGER IF NOT EXISTS block_index_frame_delete AFTER DELETE ON frame_block BEGIN
  DELETE FROM block_summary WHERE block = old.id;
  DELETE FROM block_span WHERE block = old.id; END;
CREATE TRIGGER IF NOT EXISTS block_index_beacon_update
  AFTER UPDATE OF id, key, clock, rtc, seq, block, at, size ON beacon BEGIN
  DELETE FROM block_summary WHERE block IN (old.block, new.block);
  DELETE FROM block_span WHERE block IN (old.block, new.block); END;
CREATE TRIGGER IF NOT EXISTS block_index_beacon_delete AFTER DELETE ON beacon BEGIN
  DELETE FROM block_summary WHERE block = old.block;
  DELETE FROM block_span WHERE block = old.block; END;
CREATE TRIGGER IF NOT EXISTS block_frames_frame_update AFTER UPDATE ON frame_block BEGIN
  DELETE FROM block_frames WHERE block IN (old.id, new.id); END;
CREATE TRIGGER IF NOT EXISTS block_frames_frame_delete AFTER DELETE ON frame_block BEGIN
  DELETE FROM block_frames WHERE block = old.id; END;
CREATE TRIGGER IF NOT EXISTS block_frames_beacon_update
  AFTER UPDATE OF id, key, clock, rtc, seq, block, at, size ON beacon BEGIN
  DELETE FROM block_frames WHERE block IN (old.block, new.block); END;
CREATE TRIGGER IF NOT EXISTS block_frames_beacon_delete AFTER DELETE ON beacon BEGIN
  DELETE FROM block_frames WHERE block = old.block; END;
CREATE TRIGGER IF NOT EXISTS channel_summary_frame_update AFTER UPDATE ON frame_block BEGIN
  DELETE FROM channel_summary WHERE channel IN CHANNELS AND block IN (old.id, new.id); END;
CREATE TRIGGER IF NOT EXISTS channel_summary_frame_delete AFTER DELETE ON frame_block BEGIN
  DELETE FROM channel_summary WHERE channel IN CHANNELS AND block = old.id; END;
CREATE TRIGGER IF NOT EXISTS channel_summary_beacon_update
  AFTER UPDATE OF id, key, clock, rtc, seq, block, at, size ON beacon BEGIN
  DELETE FROM channel_summary WHERE channel IN CHANNELS AND block IN (old.block, new.block); END;
CREATE TRIGGER IF NOT EXISTS channel_summary_beacon_delete AFTER DELETE ON beacon BEGIN
  DELETE FROM channel_summary WHERE channel IN CHANNELS AND block = old.block; END;
)sql";

// The triggers, with every channel's number listed where a per-channel
// summary is dropped: its rows are found by channel first, so a block's
// rows are found by asking for each channel.
std::string BlockIndexTriggers() {
  std::string channels = "(";
  for (int ch = 0; ch < kValueCount; ++ch) channels += (ch == 0 ? "" : ",") + std::to_string(ch);
  channels += ")";
  std::string sql = kBlockIndexTriggers;
  for (std::size_t at = 0; (at = sql.find("CHANNELS", at)) != std::string::npos;) {
    sql.replace(at, 8, channels);
    at += channels.size();
  }
  return sql;
}

// The per-channel summaries' table, for archives made before it: made by
// the first import of a run, or by the step that fills it at the run's end.
constexpr const char* kChannelSummaryTable =
    "CREATE TABLE IF NOT EXISTS channel_summary(channel INTEGER NOT NULL, block INTEGER NOT NULL, "
    "beacons INTEGER NOT NULL, minmax BLOB NOT NULL, PRIMARY KEY (channel, block)) WITHOUT ROWID";

constexpr const char* kFormat = "ze4-archive";
constexpr std::size_t kBlockBytes = 64 * 1024;  // frames gathered into one frame_block row

// A prepared statement that finalises itself.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool Ok() const { return s_ != nullptr; }
  Stmt& Bind(int i, long long v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindNull(int i) {
    sqlite3_bind_null(s_, i);
    return *this;
  }
  // v, or NULL when there is none (an id of 0, a time never known).
  Stmt& Bind(int i, std::optional<long long> v) { return v ? Bind(i, *v) : BindNull(i); }
  Stmt& BindBlob(int i, const void* data, std::size_t n) {
    sqlite3_bind_blob(s_, i, data, static_cast<int>(n), SQLITE_STATIC);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return s_ == nullptr ? SQLITE_ERROR : sqlite3_step(s_); }
  // Runs a statement that returns no rows, then makes it ready again.
  bool Run() {
    const int rc = Step();
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    return rc == SQLITE_DONE;
  }
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  long long Int(int i) const { return sqlite3_column_int64(s_, i); }
  const void* Blob(int i) const { return sqlite3_column_blob(s_, i); }
  std::size_t Bytes(int i) const { return static_cast<std::size_t>(sqlite3_column_bytes(s_, i)); }
  bool Null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
  std::string Text(int i) const {
    const auto* t = sqlite3_column_text(s_, i);
    return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// SQLITE_ROW when the archive has the table (tables added since the first
// layout may be missing), SQLITE_DONE when it has not, else an error.
int HasTable(sqlite3* db, const char* name) {
  Stmt q(db, "SELECT 1 FROM sqlite_schema WHERE name = ?");
  q.Bind(1, std::string(name));
  return q.Step();
}

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The clock bytes (payload 3..8) as one number, for a clock that is no date.
long long RawClock(const BeaconPayload& p) {
  long long v = 0;
  for (int i = 3; i <= 8; ++i) v = (v << 8) | p[static_cast<std::size_t>(i)];
  return v;
}

// Identity of a beacon's clock and number: equal for beacons that claim the
// same moment.
std::uint64_t StampKey(long long clock, long long rtc, std::uint16_t seq) {
  return Mix(
      (clock != kNoTime ? static_cast<std::uint64_t>(clock) : ~static_cast<std::uint64_t>(rtc)) *
          0x9E3779B97F4A7C15ULL +
      seq);
}

// A digest of a whole file's bytes, to recognise a log added before.
bool FileDigest(const std::string& path, std::uint64_t& size, std::uint64_t& digest) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr std::size_t kPiece = 256 * 1024;
  const std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kPiece]);  // not cleared: read into
  std::uint64_t h = 0x243F6A8885A308D3ULL;
  size = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buf.get(), kPiece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    const auto n = static_cast<std::size_t>(got);
    h = Mix(h ^ FrameKey(buf.get(), n)) + n;
    size += n;
  }
  ::close(fd);
  digest = h;
  return true;
}

std::string NowUtc() {
  const auto now = std::chrono::system_clock::now();
  return FormatUtc(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An id or rowid, or none for 0.
std::optional<long long> NonZero(long long id) {
  return id != 0 ? std::optional<long long>(id) : std::nullopt;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A multimap from 64-bit keys to beacon ids (never 0), open addressing.
class IdTable {
 public:
  void Insert(std::uint64_t key, long long id) {
    if ((count_ + 1) * 10 >= slots_.size() * 7) Grow();
    std::size_t s = Slot(key);
    while (slots_[s].id != 0) s = (s + 1) & mask_;
    slots_[s] = {key, id};
    ++count_;
  }
  // Calls f(id) for every id under key until f returns true; true if it did.
  template <class F>
  bool Find(std::uint64_t key, F&& f) const {
    if (slots_.empty()) return false;
    for (std::size_t s = Slot(key); slots_[s].id != 0; s = (s + 1) & mask_) {
      if (slots_[s].key == key && f(slots_[s].id)) return true;
    }
    return false;
  }
  void Reserve(std::size_t n) {
    while ((n + 1) * 10 >= slots_.size() * 7) Grow();
  }
  std::size_t Size() const { return count_; }

 private:
  // A key and its id side by side: a look-up touches one cache line.
  struct Entry {
    std::uint64_t key = 0;
    long long id = 0;  // 0: free
  };
  std::size_t Slot(std::uint64_t key) const { return Mix(key) & mask_; }
  void Grow() {
    std::vector<Entry> slots = std::move(slots_);
    const std::size_t cap = slots.empty() ? 1024 : slots.size() * 2;
    slots_.assign(cap, Entry{});
    mask_ = cap - 1;
    count_ = 0;
    for (const Entry& e : slots) {
      if (e.id != 0) Insert(e.key, e.id);
    }
  }
  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

std::uint64_t FrameKey(const std::uint8_t* data, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (n * 0xC2B2AE3D27D4EB4FULL);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) h = (h ^ Mix(Load64(data + i))) * 0x100000001B3ULL + i;
  std::uint64_t tail = 0;
  for (std::size_t k = 0; i + k < n; ++k)
    tail |= static_cast<std::uint64_t>(data[i + k]) << (8 * k);
  return Mix(h ^ Mix(tail + n));
}

namespace {

// A digest of bytes: of a block's, to tell that they are still those its
// frame list was written for, and of the list. Eight lanes over 8-byte words: a change to any word
// changes its lane, and reading a block costs little more than copying it.
std::uint64_t BlockDigest(const std::uint8_t* data, std::size_t n) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  constexpr std::size_t kLanes = 8;
  std::uint64_t lane[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) lane[l] = Mix(n + l);
  std::size_t i = 0;
  for (; i + 8 * kLanes <= n; i += 8 * kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::uint64_t x = (lane[l] ^ Load64(data + i + 8 * l)) * kMul;
      lane[l] = (x << 29) | (x >> 35);
    }
  }
  // The last bytes, fewer than a round of lanes, word by word into the first.
  for (; i < n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, std::min<std::size_t>(8, n - i));
    lane[0] = Mix(lane[0] ^ word);
  }
  std::uint64_t h = 0;
  for (std::size_t l = 0; l < kLanes; ++l) h = Mix(h ^ lane[l]);
  return h;
}

// The digest a frame list keeps: of the block's bytes and of the list's
// sizes, so that a change to either is told, and of the block's number and
// first beacon, so that a block's bytes and list copied to another block, or
// a span that no longer says which beacons the block holds, are told too.
std::uint64_t FramesDigest(long long block, long long firstId, const std::uint8_t* bytes,
                           std::size_t n, const std::uint8_t* sizes, std::size_t m) {
  std::uint64_t h = Mix(BlockDigest(bytes, n) ^ Mix(BlockDigest(sizes, m) + 1));
  h = Mix(h ^ static_cast<std::uint64_t>(block));
  return Mix(h ^ static_cast<std::uint64_t>(firstId));
}

}  // namespace

void PayloadOfFrame(const std::uint8_t* frame, std::size_t n, BeaconPayload& payload) {
  // Payload byte i is frame position 18 + i, frame byte 16 + i.
  constexpr std::size_t kHead = 16;
  if (n < kHead + payload.size()) payload.fill(0);
  if (n > kHead) std::memcpy(payload.data(), frame + kHead, std::min(n - kHead, payload.size()));
}

struct Archive::Keys {
  IdTable byKey;    // FrameKey -> beacon
  IdTable byStamp;  // clock and number -> first beacon claiming them
};

std::string Archive::Failure(const char* what) const {
  if (damaged_ != 0) {
    return std::string(what) + " archive " + path_ + ": beacon " + std::to_string(damaged_) +
           " is damaged (its bytes are missing or no longer match their digest)";
  }
  const int code = sqlite3_extended_errcode(db_);
  std::string reason = sqlite3_errmsg(db_);
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) {
    // SQLite read what the tables hold; the tables do not hold what they say.
    reason = "it is damaged (a block of frames is missing or cut short)";
  } else if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) {
    reason = "it is locked by another program";
  } else if ((code & 0xFF) == SQLITE_FULL) {
    reason = "the disk is full";
  } else if ((code & 0xFF) == SQLITE_READONLY) {
    reason = "it is read-only";
  } else if ((code & 0xFF) == SQLITE_NOTADB) {
    reason = "it is not an archive";
  }
  return std::string(what) + " archive " + path_ + ": " + reason;
}

namespace {

// The name SQLite is given for a file: never one it would read as a URI
// ("file:...") or as a memory database (":memory:").
std::string SqliteName(const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : "./" + path;
}

// Creates an empty archive at path without ever replacing a file there: it is
// made whole under a temporary name, then linked in (which fails when the
// name was taken meanwhile).
bool CreateArchiveFile(const std::string& path, std::string& error) {
  std::string tmp = path + ".new-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    error = "cannot create archive " + path + ": " + std::strerror(errno);
    return false;
  }
  // As any new file: 0666 less the umask (mkstemp makes it 0600).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  sqlite3* db = nullptr;
  bool ok =
      sqlite3_open_v2(SqliteName(tmp).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  const std::string meta = std::string("BEGIN;") + kSchema + BlockIndexTriggers() +
                           "INSERT INTO meta VALUES('format', '" + kFormat + "'), ('schema', " +
                           std::to_string(kArchiveSchema) + "), ('clock_offset_minutes', " +
                           std::to_string(kDefaultClockOffsetMinutes) + "), ('pass_gap_seconds', " +
                           std::to_string(kDefaultPassGapSeconds) +
                           "), ('boots_current', 1), ('created_utc', '" + NowUtc() + "');COMMIT;";
  ok = ok && sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_exec(db, meta.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) {
    error = "cannot create archive " + path + ": " +
            (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  }
  sqlite3_close(db);
  if (ok) {
    const int fileFd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fileFd >= 0 && ::fsync(fileFd) == 0;
    if (fileFd >= 0) ::close(fileFd);
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
      ok = false;
      // Another program made it meanwhile: that one is opened.
      error = errno == EEXIST ? std::string()
                              : "cannot create archive " + path + ": " + std::strerror(errno);
    }
  }
  ::unlink(tmp.c_str());
  ::unlink((tmp + "-wal").c_str());
  ::unlink((tmp + "-shm").c_str());
  return ok;
}

// A "file:" URI that opens path as a file nobody writes while it is read.
std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : SqliteName(path)) {
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

std::unique_ptr<Archive> Archive::Open(const std::string& path, Mode mode, std::string& error,
                                       int busyMs) {
  std::unique_ptr<Archive> a(new Archive());
  a->path_ = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    struct stat link {};
    if (errno == ENOENT && ::lstat(path.c_str(), &link) == 0) {
      error = "cannot open archive " + path + ": it is a link to a file that does not exist";
      return nullptr;
    }
    if (errno != ENOENT || mode != Mode::kCreate) {
      error = "cannot open archive " + path + ": " + std::strerror(errno);
      return nullptr;
    }
    if (CreateArchiveFile(path, error)) {
      a->created_ = true;
    } else if (!error.empty()) {
      return nullptr;
    }
    if (::stat(path.c_str(), &st) != 0) {
      error = "cannot open archive " + path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  if (!S_ISREG(st.st_mode)) {
    error = "cannot open archive " + path + ": it is not a regular file";
    return nullptr;
  } else if (st.st_size == 0) {
    error = "cannot open archive " + path + ": it is not an archive (the file is empty)";
    return nullptr;
  }
  // One thread uses a connection at a time: SQLite's own locking of the
  // connection, a mutex taken and given back on every call, costs a tenth
  // of reading a block's beacons.
  if (sqlite3_open_v2(SqliteName(path).c_str(), &a->db_,
                      (mode == Mode::kRead ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                          SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    error = a->db_ != nullptr ? a->Failure("cannot open")
                              : "cannot open archive " + path + ": out of memory";
    return nullptr;
  }
  sqlite3_extended_result_codes(a->db_, 1);
  sqlite3_busy_timeout(a->db_, busyMs);
  a->busyMs_ = busyMs;
  a->id_ = FileIdOf(path);
  if (mode != Mode::kRead && sqlite3_db_readonly(a->db_, "main") == 1) {
    error = "cannot write to archive " + path + ": it is read-only";
    return nullptr;
  }
  // In WAL mode a transaction is synced at checkpoints: a power loss may take
  // back the last imports whole, never part of one. 64 MiB of page cache.
  sqlite3_exec(a->db_, "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536", nullptr, nullptr,
               nullptr);
  if (mode == Mode::kRead) {
    // An archive in a folder this user may not write to cannot get the
    // shared-memory file a reader needs: it is read as a file nobody writes.
    Stmt probe(a->db_, "SELECT count(*) FROM sqlite_master");
    const int code = probe.Ok() ? probe.Step() : sqlite3_errcode(a->db_);
    if ((code & 0xFF) == SQLITE_CANTOPEN || (code & 0xFF) == SQLITE_READONLY) {
      sqlite3_close(a->db_);
      a->db_ = nullptr;
      if (sqlite3_open_v2(ImmutableUri(path).c_str(), &a->db_,
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK) {
        error = a->Failure("cannot open");
        return nullptr;
      }
    }
  }
  if (!a->ReadMeta(error)) return nullptr;
  a->writable_ = mode != Mode::kRead;
  return a;
}

Archive::~Archive() {
  sqlite3_finalize(locate_);
  sqlite3_finalize(readBlock_);
  sqlite3_finalize(readDirectory_);
  // Closing the last connection checkpoints the log into the archive.
  if (db_ != nullptr) sqlite3_close(db_);
}

bool Archive::ReadMeta(std::string& error) {
  Stmt q(db_, "SELECT key, value FROM meta");
  if (!q.Ok()) {
    const int code = sqlite3_errcode(db_);
    // A database whose pages do not hold what its first page says (cut
    // short, overwritten) is a damaged archive, not some other file.
    error = code == SQLITE_CORRUPT
                ? "cannot open archive " + path_ +
                      ": it is damaged (its pages do not hold what the file says they do)"
            : code == SQLITE_NOTADB || code == SQLITE_ERROR
                ? "cannot open archive " + path_ + ": it is not an archive"
                : Failure("cannot open");
    return false;
  }
  std::map<std::string, std::string> meta;
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) meta[q.Text(0)] = q.Text(1);
  if (rc != SQLITE_DONE) {
    error = Failure("cannot read");
    return false;
  }
  if (meta["format"] != kFormat) {
    error = "cannot open archive " + path_ + ": it is not an archive";
    return false;
  }
  // The layout number as written: digits only, no sign, no leading zero.
  const std::string& schemaText = meta["schema"];
  const bool digits = !schemaText.empty() && schemaText.size() <= 18 && schemaText[0] != '0' &&
                      schemaText.find_first_not_of("0123456789") == std::string::npos;
  const bool huge = !schemaText.empty() && schemaText.size() > 18 &&
                    schemaText.find_first_not_of("0123456789") == std::string::npos;
  const long long schema = digits ? std::stoll(schemaText) : huge ? kArchiveSchema + 1 : 0;
  if (schema > kArchiveSchema) {
    error = "cannot open archive " + path_ + ": it was written by a newer version (layout " +
            schemaText + "; this version reads up to " + std::to_string(kArchiveSchema) + ")";
    return false;
  }
  if (schema < 1) {
    error = "cannot open archive " + path_ + ": it is not an archive";
    return false;
  }
  offsetMinutes_ = std::atoi(meta["clock_offset_minutes"].c_str());
  defaultStation_ = meta["default_station"];
  return true;
}

bool Archive::SetMeta(const char* key, const std::string& value, std::string& error) {
  Stmt q(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
  q.Bind(1, std::string(key)).Bind(2, value);
  if (!q.Run()) {
    error = Failure("cannot write to");
    return false;
  }
  return true;
}

bool Archive::SetClockOffsetMinutes(int minutes, std::string& error) {
  Stmt q(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES('clock_offset_minutes', ?)");
  q.Bind(1, static_cast<long long>(minutes));
  if (!q.Run()) {
    error = Failure("cannot write to");
    return false;
  }
  offsetMinutes_ = minutes;
  return true;
}

bool Archive::LoadKeys(std::string& error) {
  if (keys_) return true;
  auto keys = std::make_unique<Keys>();
  Stmt count(db_, "SELECT count(*) FROM beacon");
  if (count.Step() == SQLITE_ROW) {
    keys->byKey.Reserve(static_cast<std::size_t>(count.Int(0)));
    keys->byStamp.Reserve(static_cast<std::size_t>(count.Int(0)));
  }
  Stmt q(db_, "SELECT id, key, clock, rtc, seq FROM beacon");
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    const long long id = q.Int(0);
    keys->byKey.Insert(static_cast<std::uint64_t>(q.Int(1)), id);
    const long long clock = q.Null(2) ? kNoTime : q.Int(2);
    const std::uint64_t stamp = StampKey(clock, q.Int(3), static_cast<std::uint16_t>(q.Int(4)));
    if (!keys->byStamp.Find(stamp, [](long long) { return true; })) {
      keys->byStamp.Insert(stamp, id);
    }
  }
  if (rc != SQLITE_DONE) {
    error = Failure("cannot read");
    return false;
  }
  keys_ = std::move(keys);
  return true;
}

bool Archive::ReadFrame(long long id, const std::uint8_t*& data, std::size_t& n) {
  if (locate_ == nullptr &&
      sqlite3_prepare_v2(db_, "SELECT block, at, size, key FROM beacon WHERE id = ?", -1, &locate_,
                         nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_bind_int64(locate_, 1, id);
  const bool found = sqlite3_step(locate_) == SQLITE_ROW;
  const long long block = found ? sqlite3_column_int64(locate_, 0) : 0;
  const auto at = static_cast<std::size_t>(found ? sqlite3_column_int64(locate_, 1) : 0);
  n = static_cast<std::size_t>(found ? sqlite3_column_int64(locate_, 2) : 0);
  const auto key = static_cast<std::uint64_t>(found ? sqlite3_column_int64(locate_, 3) : 0);
  sqlite3_reset(locate_);
  if (!found) return false;
  const std::vector<std::uint8_t>* bytes =
      block == pending_.id ? &pending_.bytes : CachedBlock(block, at + n);
  if (bytes == nullptr) return false;
  if (at + n > bytes->size()) {
    damaged_ = id;
    return false;
  }
  data = bytes->data() + at;
  // The bytes must still be the ones archived: damage is told, never shown as values.
  if (FrameKey(data, n) != key) {
    damaged_ = id;
    return false;
  }
  return true;
}

const std::vector<std::uint8_t>* Archive::CachedBlock(long long id, std::size_t needed) {
  for (std::size_t i = 0; i < cached_.size(); ++i) {
    if (cached_[i].id != id) continue;
    // A live session's last block grows: read again when it holds too little.
    if (cached_[i].bytes.size() < needed) {
      cached_.erase(cached_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    std::rotate(cached_.begin(), cached_.begin() + static_cast<std::ptrdiff_t>(i),
                cached_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return &cached_.front().bytes;
  }
  if (readBlock_ == nullptr && sqlite3_prepare_v2(db_, "SELECT bytes FROM frame_block WHERE id = ?",
                                                  -1, &readBlock_, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  sqlite3_bind_int64(readBlock_, 1, id);
  Block block;
  const bool found = sqlite3_step(readBlock_) == SQLITE_ROW;
  if (found) {
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(readBlock_, 0));
    block.bytes.assign(blob, blob + sqlite3_column_bytes(readBlock_, 0));
    block.id = id;
  }
  sqlite3_reset(readBlock_);
  if (!found) return nullptr;
  if (cached_.size() >= kCachedBlocks) cached_.pop_back();
  cached_.insert(cached_.begin(), std::move(block));
  return &cached_.front().bytes;
}

bool Archive::ForEachBeacon(
    const std::function<void(long long id, const BeaconPayload& payload)>& f) {
  // Block by block when the blocks' spans cover every beacon, each block
  // the ids that follow the last one's: then the blocks in their order give
  // the beacons in id order, and a block with a frame list is read without
  // its beacons' rows. (Not while an import of this program fills a block.)
  std::vector<BlockSpan> spans;
  bool complete = false;
  if (pending_.id == 0 && BlockSpans(spans, complete) && complete && !spans.empty()) {
    bool inOrder = true;
    long long next = 1;
    for (const BlockSpan& b : spans) {
      inOrder = inOrder && b.firstId == next && b.count == b.lastId - b.firstId + 1;
      next = b.lastId + 1;
    }
    Stmt last(db_, "SELECT coalesce(max(id), 0) FROM beacon");
    if (inOrder && last.Step() == SQLITE_ROW && last.Int(0) == next - 1) {
      std::vector<const BlockSpan*> all;
      all.reserve(spans.size());
      for (const BlockSpan& b : spans) all.push_back(&b);
      return ForEachBeaconIn(
          all, [&](long long id, long long, const BeaconPayload& payload) { f(id, payload); });
    }
  }
  Stmt q(db_, "SELECT id, block, at, size, key FROM beacon ORDER BY id");
  BeaconPayload payload{};
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    const long long block = q.Int(1);
    const auto at = static_cast<std::size_t>(q.Int(2));
    const auto n = static_cast<std::size_t>(q.Int(3));
    const std::vector<std::uint8_t>* bytes =
        block == pending_.id ? &pending_.bytes : CachedBlock(block, at + n);
    if (bytes == nullptr) return false;
    if (at + n > bytes->size()) {
      damaged_ = q.Int(0);
      return false;
    }
    if (FrameKey(bytes->data() + at, n) != static_cast<std::uint64_t>(q.Int(4))) {
      damaged_ = q.Int(0);
      return false;
    }
    PayloadOfFrame(bytes->data() + at, n, payload);
    f(q.Int(0), payload);
  }
  return rc == SQLITE_DONE;
}

bool Archive::ReadBeacon(long long id, ArchivedBeacon& beacon) {
  const std::uint8_t* bytes = nullptr;
  std::size_t n = 0;
  if (!ReadFrame(id, bytes, n)) return false;
  beacon.id = id;
  beacon.frame.assign(bytes, bytes + n);
  PayloadOfFrame(bytes, n, beacon.payload);
  return true;
}

void BlockSummary::Add(long long id, long long clock,
                       const std::array<double, kValueCount>& values) {
  if (clock != kNoTime) {
    firstClock = timed == 0 ? clock : std::min(firstClock, clock);
    lastClock = timed == 0 ? clock : std::max(lastClock, clock);
    ++timed;
  }
  if (count == 0) {
    firstId = lastId = id;
    min = max = values;
  } else {
    firstId = std::min(firstId, id);
    lastId = std::max(lastId, id);
    for (std::size_t ch = 0; ch < values.size(); ++ch) {
      min[ch] = std::min(min[ch], values[ch]);
      max[ch] = std::max(max[ch], values[ch]);
    }
  }
  ++count;
}

bool Archive::ForEachBlockSummary(const std::function<void(const BlockSummary& summary)>& f,
                                  long long fromBlock, long long toBlock) {
  const int found = HasTable(db_, "block_summary");
  if (found == SQLITE_DONE) return true;  // an archive from before summaries
  if (found != SQLITE_ROW) return false;
  Stmt q(db_,
         "SELECT block, first_id, last_id, beacons, minmax FROM block_summary "
         "WHERE block BETWEEN ? AND ? ORDER BY block");
  q.Bind(1, fromBlock).Bind(2, toBlock);
  BlockSummary sum;
  int rc = SQLITE_ERROR;
  while ((rc = q.Step()) == SQLITE_ROW) {
    std::array<double, 2 * kValueCount> minmax{};
    if (q.Bytes(4) != sizeof minmax) continue;  // not one the program wrote: read the block instead
    std::memcpy(minmax.data(), q.Blob(4), sizeof minmax);
    sum.block = q.Int(0);
    sum.firstId = q.Int(1);
    sum.lastId = q.Int(2);
    sum.count = q.Int(3);
    std::copy(minmax.begin(), minmax.begin() + kValueCount, sum.min.begin());
    std::copy(minmax.begin() + kValueCount, minmax.end(), sum.max.begin());
    f(sum);
  }
  return rc == SQLITE_DONE;
}

bool Archive::ForEachBlockChannel(
    int channel, const std::vector<long long>& blocks,
    const std::function<void(long long block, long long count, double min, double max)>& f) {
  if (blocks.empty() || channel < 0 || channel >= kValueCount) return true;
  std::vector<char> told(blocks.size(), 0);
  std::size_t untold = blocks.size();
  // Calls f for a summary of block, when the block is one asked for and not
  // told yet.
  const auto tell = [&](std::size_t& next, long long block, long long count, double min,
                        double max) {
    while (next < blocks.size() && blocks[next] < block) ++next;
    if (next == blocks.size() || blocks[next] != block || told[next] != 0) return;
    told[next] = 1;
    --untold;
    f(block, count, min, max);
  };
  const int perChannel = HasTable(db_, "channel_summary");
  if (perChannel != SQLITE_ROW && perChannel != SQLITE_DONE) return false;
  if (perChannel == SQLITE_ROW) {
    Stmt q(db_,
           "SELECT block, beacons, minmax FROM channel_summary WHERE channel = ? AND "
           "block BETWEEN ? AND ? ORDER BY block");
    q.Bind(1, channel).Bind(2, blocks.front()).Bind(3, blocks.back());
    std::size_t next = 0;
    int rc = SQLITE_ERROR;
    while ((rc = q.Step()) == SQLITE_ROW) {
      std::array<double, 2> minmax{};
      if (q.Bytes(2) != sizeof minmax) continue;  // not one the program wrote
      std::memcpy(minmax.data(), q.Blob(2), sizeof minmax);
      tell(next, q.Int(0), q.Int(1), minmax[0], minmax[1]);
    }
    if (rc != SQLITE_DONE) return false;
  }
  if (untold == 0) return true;
  // The rest from the summaries of every channel at once (blocks written
  // before per-channel summaries were kept).
  long long first = 0, last = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (told[i] != 0) continue;
    if (first == 0) first = blocks[i];
    last = blocks[i];
  }
  const auto ch = static_cast<std::size_t>(channel);
  std::size_t next = 0;
  return ForEachBlockSummary(
      [&](const BlockSummary& sum) { tell(next, sum.block, sum.count, sum.min[ch], sum.max[ch]); },
      first, last);
}

bool Archive::BlockSpans(std::vector<BlockSpan>& spans, bool& complete) {
  long long reads = 0;
  const std::vector<BlockSpan>* kept = Spans(complete, reads);
  if (kept == nullptr) return false;
  spans = *kept;
  return true;
}

const std::vector<BlockSpan>* Archive::Spans(bool& complete, long long& reads) {
  // Kept while no program has written to the archive since (this one's
  // imports let go of them as they write a block).
  const long long version = DataVersion();
  if (version < 0 || version != spansVersion_) {
    spansVersion_ = -1;
    ++spansReads_;
    if (!ReadBlockSpans(spans_, spansComplete_)) return nullptr;
    spansVersion_ = version;
  }
  complete = spansComplete_;
  reads = spansReads_;
  return &spans_;
}

bool Archive::ReadBlockSpans(std::vector<BlockSpan>& spans, bool& complete) {
  spans.clear();
  complete = false;
  const int found = HasTable(db_, "block_span");
  if (found == SQLITE_DONE) return true;  // an archive from before spans
  if (found != SQLITE_ROW) return false;
  Stmt count(db_, "SELECT coalesce(max(block), 0) FROM block_span");
  if (count.Step() != SQLITE_ROW) return false;
  spans.reserve(static_cast<std::size_t>(std::max(0LL, count.Int(0))));
  Stmt q(db_,
         "SELECT block, first_id, last_id, beacons, timed, first_clock, last_clock "
         "FROM block_span ORDER BY block");
  int rc = SQLITE_ERROR;
  while ((rc = q.Step()) == SQLITE_ROW) {
    BlockSpan b;
    b.block = q.Int(0);
    b.firstId = q.Int(1);
    b.lastId = q.Int(2);
    b.count = q.Int(3);
    b.timed = q.Int(4);
    if (b.timed > 0) {
      b.firstClock = q.Int(5);
      b.lastClock = q.Int(6);
    }
    // A row no import could have written is left out: its block then has
    // no span, and a series reads beacon by beacon.
    const bool sound = b.firstId >= 1 && b.firstId <= b.lastId && b.count >= 1 &&
                       b.count <= b.lastId - b.firstId + 1 && b.timed >= 0 && b.timed <= b.count &&
                       (b.timed == 0 ? q.Null(5) && q.Null(6)
                                     : !q.Null(5) && !q.Null(6) && b.firstClock <= b.lastClock);
    if (sound) spans.push_back(b);
  }
  if (rc != SQLITE_DONE) return false;
  // Blocks are numbered from 1 without gaps (an import takes the next
  // number): every block has its span when the last block's number is the
  // count of spans and the spans' last block.
  Stmt last(db_, "SELECT coalesce(max(id), 0) FROM frame_block");
  if (last.Step() != SQLITE_ROW) return false;
  const long long blocks = last.Int(0);
  complete = static_cast<long long>(spans.size()) == blocks &&
             (spans.empty() || spans.back().block == blocks);
  return true;
}

bool Archive::ForEachBeaconIn(
    const std::vector<const BlockSpan*>& blocks,
    const std::function<void(long long id, long long clock, const BeaconPayload& payload)>& f) {
  BeaconPayload payload{};
  SpacecraftClocks clocks;
  return ForEachFrameIn(blocks, [&](long long id, const std::uint8_t* frame, std::size_t n) {
    PayloadOfFrame(frame, n, payload);
    f(id, clocks.Of(payload), payload);
  });
}

bool Archive::ForEachFrameIn(
    const std::vector<const BlockSpan*>& blocks,
    const std::function<void(long long id, const std::uint8_t* frame, std::size_t n)>& f) {
  // Each block's bytes are read once into one buffer through a blob handle
  // moved from block to block, and not kept: a series reads each block it
  // needs once.
  struct Blob {
    sqlite3_blob* h = nullptr;
    ~Blob() { sqlite3_blob_close(h); }
  } blob;
  std::vector<std::uint8_t> buffer;
  Stmt q(db_,
         "SELECT id, at, size, key FROM beacon WHERE id BETWEEN ? AND ? AND block = ? "
         "ORDER BY id");
  for (const BlockSpan* block : blocks) {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    if (block->block == pending_.id) {
      bytes = pending_.bytes.data();
      size = pending_.bytes.size();
    } else {
      const int opened = blob.h == nullptr ? sqlite3_blob_open(db_, "main", "frame_block", "bytes",
                                                               block->block, 0, &blob.h)
                                           : sqlite3_blob_reopen(blob.h, block->block);
      if (opened != SQLITE_OK) {
        // No such block: its beacons' bytes are missing.
        if (opened == SQLITE_ERROR) damaged_ = block->firstId;
        return false;
      }
      buffer.resize(static_cast<std::size_t>(sqlite3_blob_bytes(blob.h)));
      if (sqlite3_blob_read(blob.h, buffer.data(), static_cast<int>(buffer.size()), 0) !=
          SQLITE_OK) {
        return false;
      }
      bytes = buffer.data();
      size = buffer.size();
    }
    if (block->block != pending_.id && ForEachFrameOf(*block, bytes, size, f)) continue;
    q.Bind(1, block->firstId).Bind(2, block->lastId).Bind(3, block->block);
    int rc;
    long long rows = 0;
    while ((rc = q.Step()) == SQLITE_ROW) {
      ++rows;
      const auto at = static_cast<std::size_t>(q.Int(1));
      const auto n = static_cast<std::size_t>(q.Int(2));
      if (at + n > size) {
        damaged_ = q.Int(0);
        return false;
      }
      if (FrameKey(bytes + at, n) != static_cast<std::uint64_t>(q.Int(3))) {
        damaged_ = q.Int(0);
        return false;
      }
      f(q.Int(0), bytes + at, n);
    }
    q.Reset();
    if (rc != SQLITE_DONE) return false;
    // A span that does not name the block's beacons (changed by hand) would
    // leave some out: told, not shown as fewer beacons.
    if (rows != block->count && block->block != pending_.id) {
      damaged_ = block->firstId;
      return false;
    }
  }
  return true;
}

bool Archive::ForEachFrameOf(
    const BlockSpan& block, const std::uint8_t* bytes, std::size_t size,
    const std::function<void(long long id, const std::uint8_t* frame, std::size_t n)>& f) {
  // The beacons' ids follow from the span only when the block holds every
  // id in it (a live session's block may not: another import can take ids
  // meanwhile).
  if (block.count != block.lastId - block.firstId + 1) return false;
  if (readDirectory_ == nullptr) {
    const int found = HasTable(db_, "block_frames");
    if (found != SQLITE_ROW ||
        sqlite3_prepare_v2(db_, "SELECT sizes, digest FROM block_frames WHERE block = ?", -1,
                           &readDirectory_, nullptr) != SQLITE_OK) {
      return false;
    }
  }
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() { sqlite3_reset(s); }
  } reset{readDirectory_};
  sqlite3_bind_int64(readDirectory_, 1, block.block);
  if (sqlite3_step(readDirectory_) != SQLITE_ROW) return false;
  const auto* sizes = static_cast<const std::uint8_t*>(sqlite3_column_blob(readDirectory_, 0));
  const auto listed = static_cast<std::size_t>(sqlite3_column_bytes(readDirectory_, 0));
  const auto digest = static_cast<std::uint64_t>(sqlite3_column_int64(readDirectory_, 1));
  if (listed != 2 * static_cast<std::size_t>(block.count) || sizes == nullptr) return false;
  // The list must cover the bytes exactly, and the bytes be those it was
  // written for; else the beacons' rows tell what is wrong.
  std::size_t total = 0;
  for (std::size_t i = 0; i < listed; i += 2) total += sizes[i] | (sizes[i + 1] << 8);
  if (total != size ||
      FramesDigest(block.block, block.firstId, bytes, size, sizes, listed) != digest) {
    return false;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < listed; i += 2) {
    const std::size_t n = sizes[i] | (sizes[i + 1] << 8);
    f(block.firstId + static_cast<long long>(i / 2), bytes + at, n);
    at += n;
  }
  return true;
}

bool Archive::ImportsFinished() {
  Stmt q(db_, "SELECT value FROM meta WHERE key = 'boots_current'");
  return q.Step() == SQLITE_ROW && q.Int(0) == 1;
}

void Archive::LimitCache(int kib) {
  const std::string pragma = "PRAGMA cache_size=-" + std::to_string(std::max(kib, 1));
  sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr);
}

void Archive::MapForReading() {
  // SQLite maps at most what it was built to allow (2 GB by default) and
  // reads the rest as before; writes never go through the map.
  sqlite3_exec(db_, "PRAGMA mmap_size=2147418112", nullptr, nullptr, nullptr);
}

long long Archive::DataVersion() {
  Stmt q(db_, "PRAGMA data_version");
  return q.Step() == SQLITE_ROW ? q.Int(0) : -1;
}

bool Archive::ReadTimelineKey(TimelineKey& key) {
  Stmt q(db_,
         "SELECT (SELECT coalesce(max(id), 0) FROM beacon), "
         "(SELECT coalesce(max(rowid), 0) FROM reception), "
         "(SELECT coalesce(max(id), 0) FROM source), "
         "(SELECT coalesce(max(value), 0) FROM meta WHERE key = 'pass_gap_seconds'), "
         "(SELECT coalesce(max(value), 0) FROM meta WHERE key = 'generation')");
  if (q.Step() != SQLITE_ROW) return false;
  for (int i = 0; i < 5; ++i) key[static_cast<std::size_t>(i)] = q.Int(i);
  return true;
}

bool Archive::ReadKeptTimeline(std::string& bytes) {
  // No table yet (an archive no run has kept a timeline in): nothing kept.
  Stmt size(db_, "SELECT coalesce(sum(length(bytes)), 0) FROM timeline_cache");
  if (!size.Ok() || size.Step() != SQLITE_ROW) return false;
  bytes.clear();
  bytes.reserve(static_cast<std::size_t>(std::max(0LL, size.Int(0))));
  Stmt q(db_, "SELECT bytes FROM timeline_cache ORDER BY part");
  if (!q.Ok()) return false;
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    const void* data = q.Blob(0);
    if (data != nullptr) bytes.append(static_cast<const char*>(data), q.Bytes(0));
  }
  return rc == SQLITE_DONE;
}

bool Archive::LoadKeptTimeline(const TimelineKey& key, Timeline& t) {
  std::string bytes;
  return ReadKeptTimeline(bytes) && DecodeTimeline(bytes, key, t);
}

bool Archive::ForEachKeptTimelineEntry(
    const std::function<void(std::size_t, const Timeline::Entry&)>& each) {
  TimelineKey key{};
  std::string bytes;
  return ReadTimelineKey(key) && ReadKeptTimeline(bytes) && ForEachTimelineEntry(bytes, key, each);
}

bool Archive::BeginRead() {
  return sqlite3_get_autocommit(db_) != 0 &&
         sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void Archive::EndRead() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

bool Archive::WriteKeptTimeline(const TimelineKey& key, const Timeline& t) {
  const std::string bytes = EncodeTimeline(key, t);
  // Rows are only added by the program, and the key tells that; a row that
  // changes or goes (sqlite3, a script) empties the kept timeline at once.
  std::string sql =
      "CREATE TABLE IF NOT EXISTS timeline_cache(part INTEGER PRIMARY KEY, bytes BLOB NOT NULL);";
  for (const char* table : {"beacon", "reception", "source", "station", "meta", "frame_block"}) {
    for (const char* change : {"UPDATE", "DELETE"}) {
      sql += std::string("CREATE TRIGGER IF NOT EXISTS timeline_cache_") + table + "_" + change +
             " AFTER " + change + " ON " + table + " BEGIN DELETE FROM timeline_cache; END;";
    }
  }
  sql += "DELETE FROM timeline_cache";
  bool ok = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  constexpr std::size_t kPart = 16 << 20;  // bytes a row
  Stmt put(db_, "INSERT INTO timeline_cache(part, bytes) VALUES (?, ?)");
  for (std::size_t at = 0, part = 0; ok && at < bytes.size(); at += kPart, ++part) {
    ok = put.Bind(1, static_cast<long long>(part))
             .BindBlob(2, bytes.data() + at, std::min(kPart, bytes.size() - at))
             .Run();
  }
  return ok;
}

void Archive::KeepTimeline(const TimelineKey& key, const Timeline& t) {
  // Only when no other program wrote since the timeline was read: then the
  // key still describes the tables. Another program's lock is not waited for.
  sqlite3_busy_timeout(db_, 0);
  const bool began = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_busy_timeout(db_, busyMs_);
  if (!began) return;
  TimelineKey now{};
  const bool ok = ReadTimelineKey(now) && now == key && WriteKeptTimeline(key, t);
  if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Archive::KeepLimits(const std::string& text, std::string& error) {
  const std::optional<KeptLimits> latest = LatestLimits();
  if (latest && latest->text == text) return true;
  const bool ok = sqlite3_exec(db_,
                               "CREATE TABLE IF NOT EXISTS limits_history(id INTEGER PRIMARY KEY, "
                               "set_at TEXT NOT NULL, text TEXT NOT NULL)",
                               nullptr, nullptr, nullptr) == SQLITE_OK &&
                  Stmt(db_, "INSERT INTO limits_history(set_at, text) VALUES (?, ?)")
                      .Bind(1, NowUtc())
                      .Bind(2, text)
                      .Run();
  if (!ok) error = Failure("cannot keep the limits in");
  return ok;
}

std::optional<Archive::KeptLimits> Archive::LatestLimits() {
  Stmt q(db_, "SELECT set_at, text FROM limits_history ORDER BY id DESC LIMIT 1");
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return KeptLimits{q.Text(0), q.Text(1)};
}

std::array<long long, 6> Archive::ContentKey() {
  TimelineKey key{};
  if (!ReadTimelineKey(key)) key.fill(-1);
  Stmt q(db_, "SELECT value FROM meta WHERE key = 'clock_offset_minutes'");
  const long long offset = q.Step() == SQLITE_ROW ? q.Int(0) : 0;
  return {key[0], key[1], key[2], key[3], key[4], offset};
}

bool Archive::ReloadSettings(std::string& error) { return ReadMeta(error); }

bool Archive::LoadTimeline(Timeline& t, std::string& error, bool withReceptions, bool keep) {
  // The key and the tables read in one transaction, so that they describe
  // the same state of the file whatever another program adds meanwhile.
  const bool own = sqlite3_get_autocommit(db_) != 0 &&
                   sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  TimelineKey key{};
  const bool keyed = ReadTimelineKey(key);
  bool ok = keyed && LoadKeptTimeline(key, t);
  const bool kept = ok;
  if (!ok) ok = ComputeTimeline(t, error, withReceptions);
  if (own) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  t.offsetMinutes = offsetMinutes_;
  if (ok && keep && !kept && keyed && withReceptions && writable_ && own) KeepTimeline(key, t);
  return ok;
}

bool Archive::ComputeTimeline(Timeline& t, std::string& error, bool withReceptions) {
  t = Timeline{};
  t.offsetMinutes = offsetMinutes_;
  std::vector<TimelineBeacon> beacons;
  std::vector<char> conflict;
  std::vector<long long> firstSource;  // the source of each beacon's first reception
  {
    Stmt q(db_, "SELECT id, clock, seq, anchor, conflict, source FROM beacon ORDER BY id");
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
      TimelineBeacon b;
      b.id = q.Int(0);
      b.clock = q.Null(1) ? kNoTime : q.Int(1);
      b.seq = static_cast<std::uint16_t>(q.Int(2));
      b.anchor = q.Null(3) ? 0 : q.Int(3);
      beacons.push_back(b);
      conflict.push_back(static_cast<char>(q.Int(4) != 0));
      firstSource.push_back(q.Int(5));
    }
    if (rc != SQLITE_DONE) {
      error = Failure("cannot read");
      return false;
    }
  }
  const std::vector<std::size_t> order = TimelineOrder(beacons);
  t.beacons.resize(order.size());
  std::vector<std::uint16_t> seqs(order.size());
  std::vector<long long> clocks(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TimelineBeacon& b = beacons[order[i]];
    t.beacons[i] = Timeline::Entry{b.id, b.clock, b.seq, 1, conflict[order[i]] != 0};
    seqs[i] = b.seq;
    clocks[i] = b.clock;
    t.conflicts += conflict[order[i]] != 0;
  }
  const std::vector<int> boots = BootNumbers(seqs, clocks);
  for (std::size_t i = 0; i < boots.size(); ++i) {
    t.beacons[i].boot = boots[i];
    if (i == 0 || boots[i] != boots[i - 1]) t.boots.push_back(TimelineBoot{boots[i], i, i});
    t.boots.back().last = i;
  }

  if (!withReceptions) return true;

  // Stations, and which heard each beacon: a bit per station for the first
  // 64, a list beyond.
  std::unordered_map<long long, int> stationOfSource;
  {
    std::map<long long, int> stationIndex;  // station id (0: unknown) -> index
    Stmt q(db_,
           "SELECT s.id, coalesce(s.station, 0), coalesce(st.call, '') FROM source s "
           "LEFT JOIN station st ON st.id = s.station ORDER BY s.id");
    while (q.Step() == SQLITE_ROW) {
      auto [it, added] = stationIndex.emplace(q.Int(1), static_cast<int>(t.stations.size()));
      if (added) t.stations.push_back(q.Text(2));
      stationOfSource[q.Int(0)] = it->second;
    }
  }
  std::vector<std::uint64_t> heard(beacons.size(), 0);
  std::unordered_map<std::size_t, std::vector<int>> heardBeyond;  // stations 64 and up
  const auto hear = [&](std::size_t b, int station) {
    if (station < 64) {
      heard[b] |= std::uint64_t{1} << station;
    } else {
      std::vector<int>& more = heardBeyond[b];
      if (std::find(more.begin(), more.end(), station) == more.end()) more.push_back(station);
    }
  };
  std::vector<std::size_t> placeOf(order.size());  // beacon index -> timeline index
  for (std::size_t i = 0; i < order.size(); ++i) placeOf[order[i]] = i;
  for (std::size_t b = 0; b < beacons.size(); ++b) {
    const auto s = stationOfSource.find(firstSource[b]);
    if (s == stationOfSource.end()) continue;
    t.beacons[placeOf[b]].station = s->second;
    hear(b, s->second);
    ++t.receptions;
  }
  // Ids rise from 1 with few holes: beacon index by id, in a table.
  const long long maxId = beacons.empty() ? 0 : beacons.back().id;
  std::vector<std::size_t> indexOfId(static_cast<std::size_t>(maxId) + 1, beacons.size());
  for (std::size_t i = 0; i < beacons.size(); ++i) {
    indexOfId[static_cast<std::size_t>(beacons[i].id)] = i;
  }
  {
    Stmt q(db_, "SELECT beacon, source FROM reception ORDER BY rowid");
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
      ++t.receptions;
      const long long id = q.Int(0);
      const auto s = stationOfSource.find(q.Int(1));
      if (id < 0 || id > maxId || s == stationOfSource.end()) continue;
      const std::size_t b = indexOfId[static_cast<std::size_t>(id)];
      if (b < beacons.size()) hear(b, s->second);
    }
    if (rc != SQLITE_DONE) {
      error = Failure("cannot read");
      return false;
    }
  }

  long long gap = kDefaultPassGapSeconds;
  {
    Stmt q(db_, "SELECT value FROM meta WHERE key = 'pass_gap_seconds'");
    if (q.Step() == SQLITE_ROW && q.Int(0) > 0) gap = q.Int(0);
  }
  const std::vector<std::size_t> starts = PassStarts(clocks, gap);
  for (std::size_t p = 0; p < starts.size(); ++p) {
    TimelinePass pass;
    pass.first = starts[p];
    pass.last = p + 1 < starts.size() ? starts[p + 1] - 1 : order.size() - 1;
    pass.receptions.assign(t.stations.size(), 0);
    for (std::size_t i = pass.first; i <= pass.last; ++i) {
      if (clocks[i] != kNoTime) {
        if (pass.firstClock == kNoTime) pass.firstClock = clocks[i];
        pass.lastClock = clocks[i];
      }
      if (i > pass.first && boots[i] == boots[i - 1]) {
        pass.missing += MissingBetween(seqs[i - 1], seqs[i]);
      }
      const std::size_t b = order[i];
      int stations = 0;
      for (std::uint64_t m = heard[b]; m != 0; m &= m - 1) {
        ++pass.receptions[static_cast<std::size_t>(__builtin_ctzll(m))];
        ++stations;
      }
      if (const auto more = heardBeyond.find(b); more != heardBeyond.end()) {
        for (int st : more->second) ++pass.receptions[static_cast<std::size_t>(st)];
        stations += static_cast<int>(more->second.size());
      }
      pass.singleStation += stations == 1;
    }
    t.passes.push_back(std::move(pass));
  }
  return true;
}

bool Archive::FinishImports(std::string& error) {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = Failure("cannot write to");
    return false;
  }
  // The timeline worked out again; only rows whose boot changed are written,
  // and the timeline is kept for the runs that read it next.
  Timeline t;
  TimelineKey key{};
  bool ok = ComputeTimeline(t, error, true) && ReadTimelineKey(key);
  if (ok) {
    // Ids rise from 1 with few holes: each beacon's boot by id, in a table.
    long long maxId = 0;
    for (const Timeline::Entry& e : t.beacons) maxId = std::max(maxId, e.id);
    std::vector<int> bootOf(static_cast<std::size_t>(maxId) + 1, 0);
    for (const Timeline::Entry& e : t.beacons) bootOf[static_cast<std::size_t>(e.id)] = e.boot;
    Stmt q(db_, "SELECT id, boot FROM beacon ORDER BY id");
    Stmt u(db_, "UPDATE beacon SET boot = ? WHERE id = ?");
    int rc = SQLITE_DONE;
    while (ok && (rc = q.Step()) == SQLITE_ROW) {
      const long long id = q.Int(0);
      const int boot = id >= 1 && id <= maxId ? bootOf[static_cast<std::size_t>(id)] : 0;
      if (boot != 0 && boot != q.Int(1)) ok = u.Bind(1, boot).Bind(2, id).Run();
    }
    ok = ok && rc == SQLITE_DONE;
  }
  std::string ignored;
  ok = ok && WriteChannelSummaries() && SetMeta("boots_current", "1", ignored) &&
       WriteKeptTimeline(key, t);
  if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = Failure("cannot write to");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

bool Archive::WriteChannelSummaries() {
  // Written here, once for a run's imports, rather than with each block: a
  // block's 93 rows lie in 93 places of the table, and writing them with
  // every import's commit wrote a page for each.
  if (sqlite3_exec(db_, kChannelSummaryTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  // From the last block that has them (a live session's last block may
  // have grown since), in runs of blocks, each channel's rows in block order.
  Stmt last(db_, "SELECT coalesce(max(block), 1) FROM channel_summary WHERE channel = 0");
  if (last.Step() != SQLITE_ROW) return false;
  long long from = last.Int(0);
  Stmt read(db_,
            "SELECT block, beacons, minmax FROM block_summary WHERE block >= ? ORDER BY block "
            "LIMIT 4096");
  Stmt put(db_,
           "INSERT OR REPLACE INTO channel_summary(channel, block, beacons, minmax) "
           "VALUES(?, ?, ?, ?)");
  struct Row {
    long long block, beacons;
    std::array<double, 2 * kValueCount> minmax;
  };
  std::vector<Row> rows;
  for (;;) {
    rows.clear();
    read.Bind(1, from);
    int rc;
    while ((rc = read.Step()) == SQLITE_ROW) {
      from = read.Int(0) + 1;
      if (read.Bytes(2) != sizeof(Row::minmax)) continue;  // not one the program wrote
      Row& r = rows.emplace_back();
      r.block = read.Int(0);
      r.beacons = read.Int(1);
      std::memcpy(r.minmax.data(), read.Blob(2), sizeof r.minmax);
    }
    read.Reset();
    if (rc != SQLITE_DONE) return false;
    if (rows.empty()) return true;
    for (int ch = 0; ch < kValueCount; ++ch) {
      const auto c = static_cast<std::size_t>(ch);
      for (const Row& r : rows) {
        const std::array<double, 2> pair{r.minmax[c], r.minmax[kValueCount + c]};
        put.Bind(1, ch).Bind(2, r.block).Bind(3, r.beacons);
        if (!put.BindBlob(4, pair.data(), sizeof pair).Run()) return false;
      }
    }
  }
}

// ---------------------------------------------------------------------------

struct ArchiveImport::Statements {
  explicit Statements(sqlite3* db)
      : stampOf(db, "SELECT clock, rtc, seq FROM beacon WHERE id = ?"),
        addBeacon(db,
                  "INSERT INTO beacon(key, clock, seq, rtc, conflict, anchor, block, at, size, "
                  "source, offset, ground_utc_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        addBlock(db, "INSERT OR REPLACE INTO frame_block(id, bytes) VALUES(?, ?)"),
        addSummary(db,
                   "INSERT OR REPLACE INTO block_summary(block, first_id, last_id, beacons, "
                   "minmax) VALUES(?, ?, ?, ?, ?)"),
        addSpan(db,
                "INSERT OR REPLACE INTO block_span(block, first_id, last_id, beacons, timed, "
                "first_clock, last_clock) VALUES(?, ?, ?, ?, ?, ?, ?)"),
        addFrames(db, "INSERT OR REPLACE INTO block_frames(block, sizes, digest) VALUES(?, ?, ?)"),
        addReception(db,
                     "INSERT INTO reception(beacon, source, offset, ground_utc_ms) "
                     "VALUES(?, ?, ?, ?)"),
        markConflict(db, "UPDATE beacon SET conflict = 1 WHERE id = ? AND conflict = 0"),
        setAnchor(db, "UPDATE beacon SET anchor = ? WHERE id = ?") {}
  bool Ok() const {
    return stampOf.Ok() && addBeacon.Ok() && addBlock.Ok() && addSummary.Ok() && addSpan.Ok() &&
           addFrames.Ok() && addReception.Ok() && markConflict.Ok() && setAnchor.Ok();
  }
  Stmt stampOf, addBeacon, addBlock, addSummary, addSpan, addFrames, addReception, markConflict,
      setAnchor;
};

ArchiveImport::ArchiveImport(Archive& archive, Settings settings)
    : archive_(archive), settings_(std::move(settings)) {}

ArchiveImport::~ArchiveImport() {
  if (open_) Exec("ROLLBACK");
}

bool ArchiveImport::Fail(const char* what) {
  if (error_.empty()) error_ = archive_.Failure(what);
  if (open_) {
    st_.reset();
    sqlite3_exec(archive_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    open_ = false;
    // They may hold beacons and a block that were rolled back.
    archive_.keys_.reset();
    archive_.pending_ = {};
    archive_.cached_.clear();
    archive_.spansVersion_ = -1;
    archive_.layoutCurrent_ = false;
  }
  return false;
}

std::optional<long long> ArchiveImport::Station() const { return NonZero(stationId_); }

// A reception's UTC arrival time, in ms: known for live sessions only.
std::optional<long long> ArchiveImport::GroundTime() const {
  return settings_.live ? std::optional<long long>(NowMs()) : std::nullopt;
}

bool ArchiveImport::Exec(const char* sql) {
  return sqlite3_exec(archive_.db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ArchiveImport::Begin(const std::string& logPath, const FileId& /*logId*/) {
  sqlite3* db = archive_.db_;
  name_ = BaseName(logPath);
  if (!settings_.live && !FileDigest(logPath, size_, digest_)) {
    error_ = "cannot read log " + logPath + ": " + std::strerror(errno);
    return false;
  }
  if (!Exec("BEGIN IMMEDIATE")) return Fail("cannot write to");
  open_ = true;

  // The station: the one given becomes the archive's default.
  std::string call = settings_.station.value_or(archive_.defaultStation_);
  if (settings_.station && *settings_.station != archive_.defaultStation_) {
    std::string err;
    if (!archive_.SetMeta("default_station", call, err)) return Fail("cannot write to");
  }
  stationId_ = 0;
  if (!call.empty()) {
    Stmt add(db, "INSERT OR IGNORE INTO station(call) VALUES(?)");
    Stmt get(db, "SELECT id FROM station WHERE call = ?");
    if (!add.Bind(1, call).Run()) return Fail("cannot write to");
    get.Bind(1, call);
    if (get.Step() != SQLITE_ROW) return Fail("cannot read");
    stationId_ = get.Int(0);
  }

  if (!settings_.live) {
    // This very log, added before and completely: nothing to change.
    Stmt known(db,
               "SELECT id FROM source WHERE kind = 'log' AND complete = 1 AND size = ? AND "
               "digest = ? AND station IS ? AND name = ?");
    known.Bind(1, static_cast<long long>(size_)).Bind(2, static_cast<long long>(digest_));
    known.Bind(3, Station()).Bind(4, name_);
    if (known.Step() == SQLITE_ROW) {
      counts_.logKnown = true;
      Exec("ROLLBACK");
      open_ = false;
      return true;
    }
    // A log of this name and station added before (it has grown since), or
    // the live session that recorded it: the receptions it already gave are
    // not added again.
    Stmt earlier(db,
                 "SELECT first_reception, last_reception, first_beacon, last_beacon, id FROM "
                 "source WHERE station IS ? AND name = ?");
    earlier.Bind(1, Station()).Bind(2, name_);
    while (earlier.Step() == SQLITE_ROW) {
      Stmt r(db, "SELECT beacon, offset FROM reception WHERE rowid BETWEEN ? AND ?");
      r.Bind(1, earlier.Int(0)).Bind(2, earlier.Int(1));
      while (r.Step() == SQLITE_ROW) {
        heard_.emplace(r.Int(0), static_cast<std::uint64_t>(r.Int(1)));
      }
      Stmt f(db, "SELECT id, offset FROM beacon WHERE id BETWEEN ? AND ? AND source = ?");
      f.Bind(1, earlier.Int(2)).Bind(2, earlier.Int(3)).Bind(3, earlier.Int(4));
      while (f.Step() == SQLITE_ROW) {
        heard_.emplace(f.Int(0), static_cast<std::uint64_t>(f.Int(1)));
      }
    }
  }

  if (!archive_.LoadKeys(error_)) return Fail("cannot read");
  // Room for the beacons the log may hold (a beacon takes at least 100 bytes).
  archive_.keys_->byKey.Reserve(archive_.keys_->byKey.Size() + size_ / 150);
  archive_.keys_->byStamp.Reserve(archive_.keys_->byStamp.Size() + size_ / 150);
  Stmt src(db,
           "INSERT INTO source(kind, name, station, size, digest, added_utc) "
           "VALUES(?, ?, ?, ?, ?, ?)");
  src.Bind(1, std::string(settings_.live ? "live" : "log")).Bind(2, name_);
  src.Bind(3, Station());
  if (settings_.live) {
    src.BindNull(4).BindNull(5);
  } else {
    src.Bind(4, static_cast<long long>(size_)).Bind(5, static_cast<long long>(digest_));
  }
  src.Bind(6, NowUtc());
  if (!src.Run()) return Fail("cannot write to");
  sourceId_ = sqlite3_last_insert_rowid(db);
  Stmt lastBlock(db, "SELECT coalesce(max(id), 0) FROM frame_block");
  if (lastBlock.Step() != SQLITE_ROW) return Fail("cannot read");
  archive_.pending_ = {};
  archive_.pending_.id = lastBlock.Int(0) + 1;
  archive_.cached_.clear();
  // The layout brought up to date, once for the archive's imports in this
  // run (a rollback undoes it).
  if (!archive_.layoutCurrent_) {
    // Archives made before blocks had summaries get the table with their next import.
    if (!Exec("CREATE TABLE IF NOT EXISTS block_summary(block INTEGER PRIMARY KEY, "
              "first_id INTEGER NOT NULL, last_id INTEGER NOT NULL, beacons INTEGER NOT NULL, "
              "minmax BLOB NOT NULL)")) {
      return Fail("cannot write to");
    }
    // and the blocks' spans in time, worked out once for the blocks they hold
    // from the beacons' rows.
    const int haveSpans = HasTable(db, "block_span");
    if (haveSpans != SQLITE_ROW && haveSpans != SQLITE_DONE) return Fail("cannot read");
    if (haveSpans == SQLITE_DONE &&
        !Exec("CREATE TABLE block_span(block INTEGER PRIMARY KEY, first_id INTEGER NOT NULL, "
              "last_id INTEGER NOT NULL, beacons INTEGER NOT NULL, timed INTEGER NOT NULL, "
              "first_clock INTEGER, last_clock INTEGER);"
              "INSERT INTO block_span SELECT block, min(id), max(id), count(*), count(clock), "
              "min(clock), max(clock) FROM beacon GROUP BY block")) {
      return Fail("cannot write to");
    }
    // and the frame lists, kept from now on for the blocks written next.
    if (!Exec("CREATE TABLE IF NOT EXISTS block_frames(block INTEGER PRIMARY KEY, "
              "sizes BLOB NOT NULL, digest INTEGER NOT NULL)")) {
      return Fail("cannot write to");
    }
    if (!Exec(kChannelSummaryTable)) {
      return Fail("cannot write to");
    }
    if (!Exec(BlockIndexTriggers().c_str())) return Fail("cannot write to");
    archive_.layoutCurrent_ = true;
  }
  st_ = std::make_unique<Statements>(db);
  if (!st_->Ok()) return Fail("cannot write to");
  return true;
}

bool ArchiveImport::Take(long long k, const SnapshotRecord& rec) {
  // Without its frame a beacon cannot be identified; loads always give it.
  (void)k;
  (void)rec;
  error_ = "archive " + archive_.Path() + ": a beacon came without its frame";
  return false;
}

bool ArchiveImport::TakeFrom(long long /*k*/, const SnapshotRecord& rec,
                             const BeaconOrigin& origin) {
  ++counts_.beacons;
  if (counts_.logKnown) {
    ++counts_.known;
    return true;
  }
  if (!open_) return false;
  Archive::Keys& keys = *archive_.keys_;
  const std::uint8_t* bytes = origin.frame.data();
  const std::size_t n = origin.frame.size();
  const std::uint64_t key = FrameKey(bytes, n);

  // The beacon already archived with these very bytes, if any.
  long long id = 0;
  keys.byKey.Find(key, [&](long long candidate) {
    const std::uint8_t* stored = nullptr;
    std::size_t m = 0;
    const bool same =
        archive_.ReadFrame(candidate, stored, m) && m == n && std::memcmp(stored, bytes, n) == 0;
    if (same) id = candidate;
    return same;
  });

  const long long clock = SpacecraftClock(rec.Payload);
  const bool timed = clock != kNoTime;
  const bool known = id != 0;
  if (known) {
    ++counts_.known;
  } else {
    // New: a conflict when another beacon claims its clock and number.
    const auto seq = static_cast<std::uint16_t>(rec.Payload[1] | (rec.Payload[2] << 8));
    const long long rtc = timed ? 0 : RawClock(rec.Payload);
    const std::uint64_t stamp = StampKey(clock, rtc, seq);
    long long rival = 0;
    keys.byStamp.Find(stamp, [&](long long candidate) {
      Stmt& q = st_->stampOf;
      q.Bind(1, candidate);
      bool same = false;
      if (q.Step() == SQLITE_ROW) {
        const long long c = q.Null(0) ? kNoTime : q.Int(0);
        same = c == clock && (timed || q.Int(1) == rtc) && q.Int(2) == seq;
      }
      q.Reset();
      if (same) rival = candidate;
      return same;
    });
    Stmt& add = st_->addBeacon;
    add.Bind(1, static_cast<long long>(key));
    if (timed) {
      add.Bind(2, clock).Bind(3, seq).BindNull(4);
    } else {
      add.BindNull(2).Bind(3, seq).Bind(4, rtc);
    }
    add.Bind(5, rival != 0 ? 1 : 0);
    add.Bind(6, !timed ? NonZero(prevId_) : std::nullopt);
    // Its bytes go to the block being filled; the beacon's row says where.
    Archive::Block& block = archive_.pending_;
    add.Bind(7, block.id)
        .Bind(8, static_cast<long long>(block.bytes.size()))
        .Bind(9, static_cast<long long>(n))
        .Bind(10, sourceId_)
        .Bind(11, static_cast<long long>(origin.offset))
        .Bind(12, GroundTime());
    block.bytes.insert(block.bytes.end(), bytes, bytes + n);
    if (n > 0xFFFF) block.sized = false;
    block.sizes.push_back(static_cast<std::uint8_t>(n & 0xFF));
    block.sizes.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    if (!add.Run()) return Fail("cannot write to");
    id = sqlite3_last_insert_rowid(archive_.db_);
    block.summary.Add(id, clock, rec.Values);
    if (firstBeacon_ == 0) firstBeacon_ = id;
    lastBeacon_ = id;
    if (block.bytes.size() >= kBlockBytes && !WriteBlock(true)) return Fail("cannot write to");
    keys.byKey.Insert(key, id);
    if (rival != 0) {
      ++counts_.conflicts;
      if (!st_->markConflict.Bind(1, rival).Run()) return Fail("cannot write to");
    } else {
      keys.byStamp.Insert(stamp, id);
    }
    ++counts_.added;
    if (!timed && prevId_ == 0 && firstUntimed_ == 0) firstUntimed_ = id;
  }
  if (known && heard_.count({id, origin.offset}) == 0) {
    // A later reception of a beacon archived before (a new one's first
    // reception is in its own row).
    Stmt& r = st_->addReception;
    r.Bind(1, id).Bind(2, sourceId_).Bind(3, static_cast<long long>(origin.offset));
    if (!r.Bind(4, GroundTime()).Run()) return Fail("cannot write to");
    lastReception_ = sqlite3_last_insert_rowid(archive_.db_);
    if (firstReception_ == 0) firstReception_ = lastReception_;
  }
  // The first beacon of a log, when it has no time, stands before the first
  // beacon of that log that has one.
  if (timed && !sawTimed_) {
    sawTimed_ = true;
    if (firstUntimed_ != 0 && !st_->setAnchor.Bind(1, -id).Bind(2, firstUntimed_).Run()) {
      return Fail("cannot write to");
    }
  }
  prevId_ = id;
  return true;
}

bool ArchiveImport::WriteBlock(bool next) {
  Archive::Block& block = archive_.pending_;
  archive_.spansVersion_ = -1;
  if (!block.bytes.empty() &&
      !st_->addBlock.Bind(1, block.id).BindBlob(2, block.bytes.data(), block.bytes.size()).Run()) {
    return false;
  }
  if (block.summary.count > 0) {
    const BlockSummary& sum = block.summary;
    std::array<double, 2 * kValueCount> minmax{};
    std::copy(sum.min.begin(), sum.min.end(), minmax.begin());
    std::copy(sum.max.begin(), sum.max.end(), minmax.begin() + kValueCount);
    if (!st_->addSummary.Bind(1, block.id)
             .Bind(2, sum.firstId)
             .Bind(3, sum.lastId)
             .Bind(4, sum.count)
             .BindBlob(5, minmax.data(), sizeof minmax)
             .Run()) {
      return false;
    }
    const bool timed = sum.timed > 0;
    if (!st_->addSpan.Bind(1, block.id)
             .Bind(2, sum.firstId)
             .Bind(3, sum.lastId)
             .Bind(4, sum.count)
             .Bind(5, sum.timed)
             .Bind(6, timed ? std::optional(sum.firstClock) : std::nullopt)
             .Bind(7, timed ? std::optional(sum.lastClock) : std::nullopt)
             .Run()) {
      return false;
    }
    if (block.sized &&
        !st_->addFrames.Bind(1, block.id)
             .BindBlob(2, block.sizes.data(), block.sizes.size())
             .Bind(3, static_cast<long long>(FramesDigest(block.id, sum.firstId, block.bytes.data(),
                                                          block.bytes.size(), block.sizes.data(),
                                                          block.sizes.size())))
             .Run()) {
      return false;
    }
  }
  if (next) {
    const long long following = block.id + 1;
    block = {};
    block.id = following;
  }
  return true;
}

bool ArchiveImport::FinishSource() {
  if (!WriteBlock(false)) return false;
  Stmt q(archive_.db_,
         "UPDATE source SET beacons = ?, complete = ?, first_reception = ?, last_reception = ?, "
         "first_beacon = ?, last_beacon = ? WHERE id = ?");
  q.Bind(1, counts_.beacons).Bind(2, settings_.live ? 0 : 1);
  for (const auto& [i, value] : {std::pair{3, firstReception_}, std::pair{4, lastReception_},
                                 std::pair{5, firstBeacon_}, std::pair{6, lastBeacon_}}) {
    q.Bind(i, NonZero(value));
  }
  q.Bind(7, sourceId_);
  std::string ignored;
  // Every commit of an import counts one generation: a kept timeline is
  // for one generation only.
  Stmt g(archive_.db_,
         "INSERT INTO meta(key, value) VALUES ('generation', 1) "
         "ON CONFLICT(key) DO UPDATE SET value = value + 1");
  return q.Run() && g.Run() && archive_.SetMeta("boots_current", "0", ignored);
}

bool ArchiveImport::Flush() {
  if (!open_ || !settings_.live) return true;
  // A live session keeps what arrived: committed piece by piece. Its last
  // block is written as it stands and filled on.
  if (!FinishSource() || !Exec("COMMIT")) return Fail("cannot write to");
  open_ = false;
  if (!Exec("BEGIN IMMEDIATE")) return Fail("cannot write to");
  open_ = true;
  return true;
}

bool ArchiveImport::Close() {
  if (!open_) return counts_.logKnown;
  if (!FinishSource() || !Exec("COMMIT")) return Fail("cannot write to");
  st_.reset();
  open_ = false;
  archive_.pending_ = {};
  return true;
}

void ArchiveImport::Discard() {
  if (!open_) return;
  if (settings_.live) {
    // What a live session committed stays; so does its last piece.
    if (FinishSource() && Exec("COMMIT")) {
      st_.reset();
      open_ = false;
      archive_.pending_ = {};
      return;
    }
  }
  Fail("cannot write to");
  error_.clear();
}

}  // namespace ze4
