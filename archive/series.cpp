#include "series.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "beacon.h"

namespace ze4 {

namespace {

// The width of each of n buckets from `from` to `to` (both included), and
// the bucket a time falls in.
double BucketWidth(long long from, long long to, long long n) {
  return static_cast<double>(to - from + 1) / static_cast<double>(n);
}
std::size_t BucketOf(long long from, double width, std::size_t n, long long utc) {
  const auto k = static_cast<std::size_t>(static_cast<double>(utc - from) / width);
  return std::min(k, n - 1);
}

// Buckets of equal width from the first time to the last, as both ways of
// working out a series fill them.
class Buckets {
 public:
  Buckets(long long from, long long to, long long n)
      : from_(from), width_(BucketWidth(from, to, n)), b_(static_cast<std::size_t>(n)) {}

  std::size_t Of(long long utc) const { return BucketOf(from_, width_, b_.size(), utc); }
  void Add(std::size_t k, double min, double max, long long count) {
    // -0 and 0 are one value: the bucket shows 0 whichever came first.
    min += 0.0;
    max += 0.0;
    SeriesBucket& b = b_[k];
    if (b.count == 0) {
      b.min = min;
      b.max = max;
    } else {
      b.min = std::min(b.min, min);
      b.max = std::max(b.max, max);
    }
    b.count += count;
  }
  void Add(long long utc, double v) { Add(Of(utc), v, v, 1); }
  void Give(std::vector<SeriesBucket>& out) const {
    out.clear();
    for (std::size_t k = 0; k < b_.size(); ++k) {
      if (b_[k].count == 0) continue;
      out.push_back(b_[k]);
      out.back().utc = from_ + static_cast<long long>(std::floor(width_ * static_cast<double>(k)));
      out.back().index = static_cast<long long>(k);
    }
  }

 private:
  long long from_;
  double width_;
  std::vector<SeriesBucket> b_;
};

// One channel's value and the spacecraft clock of archived frames, taken
// from the few bytes they are worked out from where the frame holds them.
class FrameReader {
 public:
  explicit FrameReader(int channel) : channel_(channel), source_(SourceOfChannel(channel)) {
    // A channel of one byte has one of 256 values: each worked out once.
    if (source_.width == 1) {
      BeaconPayload p{};
      for (int b = 0; b < 256; ++b) {
        p[static_cast<std::size_t>(source_.payloadOffset)] = static_cast<std::uint8_t>(b);
        byteValue_[static_cast<std::size_t>(b)] = DecodeChannel(p, channel);
      }
    }
  }
  long long Clock(const std::uint8_t* frame, std::size_t n) {
    if (n >= kHead + payload_.size()) return clocks_.Of(frame + kHead);
    PayloadOfFrame(frame, n, payload_);
    return clocks_.Of(payload_.data());
  }
  double Value(const std::uint8_t* frame, std::size_t n) {
    if (n >= kHead + payload_.size() && source_.width == 1) {
      return byteValue_[frame[kHead + static_cast<std::size_t>(source_.payloadOffset)]];
    }
    PayloadOfFrame(frame, n, payload_);
    return DecodeChannel(payload_, channel_);
  }

 private:
  static constexpr std::size_t kHead = 16;  // payload byte i is frame byte 16 + i
  int channel_;
  ChannelSource source_;
  std::array<double, 256> byteValue_{};
  BeaconPayload payload_{};
  SpacecraftClocks clocks_;
};

}  // namespace

long long BucketStart(long long from, long long to, long long n, long long k) {
  if (k >= n) return to + 1;
  if (k <= 0) return from;
  const double width = BucketWidth(from, to, n);
  const auto at = [&](long long utc) {
    return static_cast<long long>(BucketOf(from, width, static_cast<std::size_t>(n), utc));
  };
  long long t = from + static_cast<long long>(std::ceil(width * static_cast<double>(k)));
  while (t > from && at(t - 1) >= k) --t;
  while (t <= to && at(t) < k) ++t;
  return t;
}

SeriesStatus BlockSeries(Archive& archive, int channel, long long fromUtc, long long toUtc,
                         long long n, std::vector<SeriesBucket>& out, BucketEdges edges) {
  out.clear();
  std::vector<BlockSpan> spans;
  bool complete = false;
  if (!archive.BlockSpans(spans, complete)) return SeriesStatus::kUnreadable;
  if (!complete) return SeriesStatus::kNoSpans;
  const long long shift = static_cast<long long>(archive.ClockOffsetMinutes()) * 60;
  const auto utcOf = [&](long long clock) { return clock - shift; };

  // The blocks with a beacon in the range: those wholly inside it, and
  // those that straddle an end, whose beacons' times are read to find the
  // first and last time in the range.
  std::vector<const BlockSpan*> inside, straddling;
  long long first = kNoTime, last = kNoTime;
  const auto take = [&](long long utc) {
    first = first == kNoTime ? utc : std::min(first, utc);
    last = last == kNoTime ? utc : std::max(last, utc);
  };
  for (const BlockSpan& b : spans) {
    if (b.timed == 0 || utcOf(b.lastClock) < fromUtc || utcOf(b.firstClock) > toUtc) continue;
    if (utcOf(b.firstClock) >= fromUtc && utcOf(b.lastClock) <= toUtc) {
      inside.push_back(&b);
      take(utcOf(b.firstClock));
      take(utcOf(b.lastClock));
    } else {
      straddling.push_back(&b);
    }
  }
  struct Value {
    long long utc;
    double v;
  };
  std::vector<Value> edgeValues;  // the straddling blocks' beacons in the range
  FrameReader reader(channel);
  const bool readEnds =
      archive.ForEachFrameIn(straddling, [&](long long, const std::uint8_t* frame, std::size_t n) {
        const long long clock = reader.Clock(frame, n);
        if (clock == kNoTime || utcOf(clock) < fromUtc || utcOf(clock) > toUtc) return;
        edgeValues.push_back({utcOf(clock), reader.Value(frame, n)});
        take(utcOf(clock));
      });
  if (!readEnds) return SeriesStatus::kUnreadable;
  if (first == kNoTime) return SeriesStatus::kDone;

  if (edges == BucketEdges::kRange) first = fromUtc, last = toUtc;
  Buckets buckets(first, last, n);
  for (const Value& e : edgeValues) buckets.Add(e.utc, e.v);
  // A block wholly in one bucket, every beacon with a time, counts by its
  // summary; any other is read beacon by beacon.
  std::vector<const BlockSpan*> whole, read;
  for (const BlockSpan* b : inside) {
    const bool one =
        b->timed == b->count && buckets.Of(utcOf(b->firstClock)) == buckets.Of(utcOf(b->lastClock));
    (one ? whole : read).push_back(b);
  }
  std::vector<long long> wholeBlocks;
  wholeBlocks.reserve(whole.size());
  for (const BlockSpan* b : whole) wholeBlocks.push_back(b->block);
  std::vector<char> summed(whole.size(), 0);
  const bool readSums = archive.ForEachBlockChannel(
      channel, wholeBlocks, [&](long long block, long long count, double min, double max) {
        const auto k = static_cast<std::size_t>(
            std::lower_bound(wholeBlocks.begin(), wholeBlocks.end(), block) - wholeBlocks.begin());
        const BlockSpan& b = *whole[k];
        if (count != b.count) return;  // not the summary of these beacons: read them
        buckets.Add(buckets.Of(utcOf(b.firstClock)), min, max, b.count);
        summed[k] = 1;
      });
  if (!readSums) return SeriesStatus::kUnreadable;
  for (std::size_t k = 0; k < whole.size(); ++k) {
    if (summed[k] == 0) read.push_back(whole[k]);  // no summary: read it
  }
  // In block order, as they lie in the file.
  std::sort(read.begin(), read.end(),
            [](const BlockSpan* x, const BlockSpan* y) { return x->block < y->block; });
  const bool readAll =
      archive.ForEachFrameIn(read, [&](long long, const std::uint8_t* frame, std::size_t n) {
        const long long clock = reader.Clock(frame, n);
        if (clock != kNoTime) buckets.Add(utcOf(clock), reader.Value(frame, n));
      });
  if (!readAll) return SeriesStatus::kUnreadable;
  buckets.Give(out);
  return SeriesStatus::kDone;
}

bool TimelineSeries(Archive& archive, const Timeline& t, long long fromUtc, long long toUtc,
                    int channel, long long n, std::vector<SeriesBucket>& out) {
  out.clear();
  long long from = kNoTime, to = kNoTime;
  std::size_t firstIndex = 0, lastIndex = 0;
  for (std::size_t i = 0; i < t.beacons.size(); ++i) {
    const long long utc = t.Utc(i);
    if (utc == kNoTime || utc < fromUtc || utc > toUtc) continue;
    if (from == kNoTime) {
      from = utc;
      firstIndex = i;
    }
    to = utc;
    lastIndex = i;
  }
  if (from == kNoTime) return true;
  Buckets buckets(from, to, n);
  // The bucket of every beacon in the range, by id; the values are read in
  // the order the beacons lie in the archive.
  long long maxId = 0;
  for (const Timeline::Entry& e : t.beacons) maxId = std::max(maxId, e.id);
  std::vector<std::int32_t> bucketOf(static_cast<std::size_t>(maxId) + 1, -1);
  for (std::size_t i = firstIndex; i <= lastIndex; ++i) {
    const long long utc = t.Utc(i);
    if (utc == kNoTime) continue;
    bucketOf[static_cast<std::size_t>(t.beacons[i].id)] =
        static_cast<std::int32_t>(buckets.Of(utc));
  }
  const auto take = [&](long long id, const BeaconPayload& payload) {
    if (id < 0 || id > maxId || bucketOf[static_cast<std::size_t>(id)] < 0) return;
    const double v = DecodeChannel(payload, channel);
    buckets.Add(static_cast<std::size_t>(bucketOf[static_cast<std::size_t>(id)]), v, v, 1);
  };
  // A short range is read beacon by beacon; a long one in one pass over the file.
  bool read = true;
  if ((lastIndex - firstIndex + 1) * 16 < t.beacons.size()) {
    ArchivedBeacon b;
    for (std::size_t i = firstIndex; read && i <= lastIndex; ++i) {
      read = archive.ReadBeacon(t.beacons[i].id, b);
      take(b.id, b.payload);
    }
  } else {
    read = archive.ForEachBeacon(take);
  }
  if (!read) return false;
  buckets.Give(out);
  return true;
}

}  // namespace ze4
