// One channel's values over a stretch of the mission, reduced to equal time
// buckets (each bucket's smallest and largest value and its count): what
// plotting scripts ask of an archive. Worked out from the frame blocks'
// spans and summaries where they answer, reading only the blocks that
// straddle a bucket's edge, or beacon by beacon along a loaded timeline.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "archive.h"

namespace ze4 {

struct SeriesBucket {
  long long utc = 0;  // when the bucket starts, seconds since 1970 UTC
  double min = 0, max = 0;
  long long count = 0;
  long long index = 0;  // its place among the n buckets, from 0
  friend bool operator==(const SeriesBucket&, const SeriesBucket&) = default;
};

// The buckets span the beacons with a time from fromUtc to toUtc (both
// included): n buckets of equal width from the first such beacon's time to
// the last's, or, with edges kRange, from fromUtc to toUtc themselves (a
// chart's pixel columns). Buckets without a beacon are left out.
enum class BucketEdges { kBeacons, kRange };
// The first whole second of bucket k (0..n-1) of n buckets from `from` to
// `to`, as the buckets take in beacons; `to` + 1 for k = n.
long long BucketStart(long long from, long long to, long long n, long long k);

enum class SeriesStatus {
  kDone,
  kNoSpans,     // a block has no span (written before spans were kept): use the timeline
  kUnreadable,  // reading the archive failed (archive.Failure tells why)
};
SeriesStatus BlockSeries(Archive& archive, int channel, long long fromUtc, long long toUtc,
                         long long n, std::vector<SeriesBucket>& buckets,
                         BucketEdges edges = BucketEdges::kBeacons);

// The same along a timeline loaded from the archive, over its entries first
// to last. False when reading failed.
bool TimelineSeries(Archive& archive, const Timeline& t, long long fromUtc, long long toUtc,
                    int channel, long long n, std::vector<SeriesBucket>& buckets);

}  // namespace ze4
