/*
 * Turns a Timeline and its key into a compact byte string and back. The layout is the magic, the
 * key, the receptions and conflicts counts, then the stations, boots and passes, then each beacon
 * as deltas from the one before, and finally an 8-byte digest of all of it. Decode checks the
 * digest before parsing anything, then the magic and the key, bounds every count by the bytes
 * left, and rejects boot or pass indexes outside the beacon count. ForEachTimelineEntry uses the
 * same decoder but hands out each entry in turn instead of keeping them all.
 */
#include "timeline_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

namespace ze4 {

namespace {

// Every encoded timeline starts with these bytes, and Reader::Magic refuses bytes that do not.
constexpr std::string_view kMagic = "ZTL1";

// Seven bits per byte, lowest first, with the high bit set on every byte but the last. For
// example, 300 is written as 0xAC 0x02.
void PutVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Maps signed values so that small magnitudes stay small: 0→0, -1→1, 1→2, -2→3. The term v >> 63
// is all ones for a negative v.
std::uint64_t Zigzag(long long v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

// Inverse of Zigzag: 3 gives 1 ^ -1 = -2.
long long Unzigzag(std::uint64_t v) {
  return static_cast<long long>(v >> 1) ^ -static_cast<long long>(v & 1);
}

// A clock as a number: 0 for none, else one more than its zigzag.
std::uint64_t ClockCode(long long clock, long long from) {
  // Code 0 is reserved for kNoTime, so a clock equal to from is encoded as 1. Reader::Clock undoes
  // this.
  return clock == kNoTime ? 0 : Zigzag(clock - from) + 1;
}

// A 64-bit digest of the bytes, kept at their end: damaged bytes are never
// read as another timeline.
std::uint64_t Digest(std::string_view bytes) {
  // Seeded with the length, the digest mixes whole 8-byte words first and then any leftover bytes
  // one at a time.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001B3ULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

constexpr std::size_t kDigestBytes = 8;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  bool Varint(std::uint64_t& v) {
    // Most numbers of a timeline (steps, small deltas) take one byte.
    if (p_ != end_ && (static_cast<unsigned char>(*p_) & 0x80) == 0) {
      v = static_cast<unsigned char>(*p_++);
      return true;
    }
    v = 0;
    // Reads at most ten bytes, for shifts 0 to 63. It fails if the input ends mid-number or if the
    // tenth byte still has its continuation bit set.
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*p_++);
      v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  // A count or index no larger than limit.
  bool Size(std::size_t& v, std::uint64_t limit) {
    std::uint64_t x = 0;
    // A value above limit fails here instead of being truncated by the cast.
    if (!Varint(x) || x > limit) return false;
    v = static_cast<std::size_t>(x);
    return true;
  }
  bool Signed(long long& v) {
    std::uint64_t x = 0;
    if (!Varint(x)) return false;
    v = Unzigzag(x);
    return true;
  }
  bool Clock(long long& clock, long long from) {
    std::uint64_t x = 0;
    if (!Varint(x)) return false;
    // Mirrors ClockCode: 0 is no time, and anything else is from plus the zigzag of x - 1.
    clock = x == 0 ? kNoTime : from + Unzigzag(x - 1);
    return true;
  }
  bool Text(std::string& s) {
    std::size_t n = 0;
    // The length is bounded by the bytes left, so assign never reads past the end.
    if (!Size(n, static_cast<std::uint64_t>(end_ - p_))) return false;
    s.assign(p_, n);
    p_ += n;
    return true;
  }
  bool Magic() {
    if (static_cast<std::size_t>(end_ - p_) < kMagic.size() ||
        std::string_view(p_, kMagic.size()) != kMagic)
      return false;
    p_ += kMagic.size();
    return true;
  }
  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

std::string EncodeTimeline(const TimelineKey& key, const Timeline& t) {
  std::string out(kMagic);
  out.reserve(out.size() + t.beacons.size() * 8 + 64);
  // The key is stored whole so that Decode can refuse a timeline kept for another key.
  for (long long k : key) PutVarint(out, Zigzag(k));
  PutVarint(out, static_cast<std::uint64_t>(t.receptions));
  PutVarint(out, static_cast<std::uint64_t>(t.conflicts));
  PutVarint(out, t.stations.size());
  for (const std::string& s : t.stations) {
    PutVarint(out, s.size());
    out += s;
  }
  PutVarint(out, t.boots.size());
  for (const TimelineBoot& b : t.boots) {
    PutVarint(out, Zigzag(b.number));
    PutVarint(out, b.first);
    PutVarint(out, b.last);
  }
  PutVarint(out, t.passes.size());
  for (const TimelinePass& p : t.passes) {
    PutVarint(out, p.first);
    PutVarint(out, p.last);
    PutVarint(out, ClockCode(p.firstClock, 0));
    PutVarint(out, ClockCode(p.lastClock, 0));
    PutVarint(out, Zigzag(p.missing));
    PutVarint(out, Zigzag(p.singleStation));
    // Each pass writes exactly one count per station, padded with 0 when the pass has fewer,
    // because Decode reads exactly stations.size() counts.
    for (std::size_t s = 0; s < t.stations.size(); ++s)
      PutVarint(out, Zigzag(s < p.receptions.size() ? p.receptions[s] : 0));
  }
  PutVarint(out, t.beacons.size());
  // The id and boot are deltas from the previous entry. The clock is a delta from the last entry
  // that had a time, so an entry without a time does not move the base. Decode keeps the same
  // rule.
  long long id = 0, clock = 0;
  int boot = 0;
  for (const Timeline::Entry& e : t.beacons) {
    PutVarint(out, Zigzag(e.id - id));
    PutVarint(out, ClockCode(e.clock, clock));
    PutVarint(out, e.seq);
    PutVarint(out, Zigzag(static_cast<long long>(e.boot) - boot));
    // The station index sits above a low bit that holds the conflict flag.
    PutVarint(out, (static_cast<std::uint64_t>(e.station) << 1) | (e.conflict ? 1 : 0));
    id = e.id;
    if (e.clock != kNoTime) clock = e.clock;
    boot = e.boot;
  }
  // The digest covers everything written, magic included, and is appended in host byte order.
  const std::uint64_t digest = Digest(out);
  char tail[kDigestBytes];
  std::memcpy(tail, &digest, kDigestBytes);
  out.append(tail, kDigestBytes);
  return out;
}

namespace {

// The kept timeline's bytes read into t; its entries into t.beacons, or,
// with each, handed to each in turn and not kept.
bool Decode(std::string_view bytes, const TimelineKey& key, Timeline& t,
            const std::function<void(std::size_t, const Timeline::Entry&)>* each) {
  // The digest is checked before any field is parsed, so damaged bytes are rejected whole.
  if (bytes.size() < kDigestBytes) return false;
  std::uint64_t digest = 0;
  std::memcpy(&digest, bytes.data() + bytes.size() - kDigestBytes, kDigestBytes);
  bytes.remove_suffix(kDigestBytes);
  if (Digest(bytes) != digest) return false;
  Reader r(bytes);
  if (!r.Magic()) return false;
  for (long long k : key) {
    long long stored = 0;
    if (!r.Signed(stored) || stored != k) return false;
  }
  // kBig * kBig is (2^32 - 1)^2, which fits in 64 bits. The real bound on boot and pass indexes is
  // the check against the beacon count further down.
  constexpr std::uint64_t kBig = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t receptions = 0, conflicts = 0;
  if (!r.Varint(receptions) || !r.Varint(conflicts)) return false;
  t.receptions = static_cast<long long>(receptions);
  t.conflicts = static_cast<long long>(conflicts);
  std::size_t n = 0;
  // A station count larger than the bytes left cannot be genuine, since each name takes at least
  // its length byte.
  if (!r.Size(n, r.Left())) return false;
  t.stations.assign(n, std::string());
  for (std::string& s : t.stations)
    if (!r.Text(s)) return false;
  // Every count is bounded by the bytes left (each item takes one at least),
  // so damaged bytes never ask for a huge table.
  if (!r.Size(n, r.Left())) return false;
  t.boots.assign(n, TimelineBoot{});
  for (TimelineBoot& b : t.boots) {
    long long number = 0;
    if (!r.Signed(number) || !r.Size(b.first, kBig * kBig) || !r.Size(b.last, kBig * kBig))
      return false;
    b.number = static_cast<int>(number);
  }
  if (!r.Size(n, r.Left())) return false;
  t.passes.assign(n, TimelinePass{});
  for (TimelinePass& p : t.passes) {
    if (!r.Size(p.first, kBig * kBig) || !r.Size(p.last, kBig * kBig) ||
        !r.Clock(p.firstClock, 0) || !r.Clock(p.lastClock, 0) || !r.Signed(p.missing) ||
        !r.Signed(p.singleStation))
      return false;
    // Sized to the station count, matching how EncodeTimeline wrote it.
    p.receptions.assign(t.stations.size(), 0);
    for (long long& c : p.receptions)
      if (!r.Signed(c)) return false;
  }
  if (!r.Size(n, r.Left())) return false;
  // Indexes that lie inside the timeline.
  for (const TimelineBoot& b : t.boots)
    if (b.first > b.last || b.last >= n) return false;
  for (const TimelinePass& p : t.passes)
    if (p.first > p.last || p.last >= n) return false;
  t.beacons.clear();
  // Reserves space only when entries are kept. With each, t.beacons stays empty and the single
  // Entry one is reused.
  if (each == nullptr) t.beacons.reserve(n);
  long long id = 0, clock = 0;
  int boot = 0;
  Timeline::Entry one;
  for (std::size_t i = 0; i < n; ++i) {
    Timeline::Entry& e = each != nullptr ? one : t.beacons.emplace_back();
    long long step = 0, bootStep = 0;
    std::uint64_t seq = 0, station = 0;
    // Rejects sequence numbers over 16 bits. Station indexes must be below the station count,
    // though index 0 is allowed when there are no stations at all.
    if (!r.Signed(step) || !r.Clock(e.clock, clock) || !r.Varint(seq) || seq > 0xFFFF ||
        !r.Signed(bootStep) || !r.Varint(station) ||
        (station >> 1) >= std::max<std::size_t>(1, t.stations.size()))
      return false;
    e.id = id + step;
    e.seq = static_cast<std::uint16_t>(seq);
    e.boot = static_cast<int>(boot + bootStep);
    e.station = static_cast<int>(station >> 1);
    e.conflict = (station & 1) != 0;
    id = e.id;
    // Only a timed entry moves the clock base, just as in EncodeTimeline. Changing either side
    // alone would shift every later clock.
    if (e.clock != kNoTime) clock = e.clock;
    boot = e.boot;
    if (each != nullptr) (*each)(i, e);
  }
  // Leftover bytes fail the decode, even though with each the entries have already been handed
  // out.
  return r.Left() == 0;
}

}  // namespace

bool DecodeTimeline(std::string_view bytes, const TimelineKey& key, Timeline& t) {
  return Decode(bytes, key, t, nullptr);
}

bool ForEachTimelineEntry(std::string_view bytes, const TimelineKey& key,
                          const std::function<void(std::size_t, const Timeline::Entry&)>& each) {
  // The bytes are whole (their digest holds) before the first entry is given.
  Timeline header;
  // header receives the stations, boots and passes, which are then discarded.
  return Decode(bytes, key, header, &each);
}

}  // namespace ze4
