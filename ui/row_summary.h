// The smallest and largest value of every channel over runs of consecutive
// snapshots, kept up to date while a load decodes them. Charting a channel of
// a million snapshots then reads a few thousand of these figures instead of a
// million records scattered over a gigabyte, so picking a channel costs the
// same whatever the size of the log.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "store.h"

namespace ze4::ui {

// The extremes of one channel over some rows: the first row holding the
// smallest value and the first row holding the largest.
struct RowExtremes {
  long long minRow = 0;
  long long maxRow = 0;
  double minValue = 0;
  double maxValue = 0;
};

class RowSummary {
 public:
  // Rows per run. Run j covers snapshots j*kRun+1 .. (j+1)*kRun.
  static constexpr long long kRun = 128;

  // Forgets everything (a new load starts).
  void Clear();

  // Snapshot k was decoded. Snapshots must arrive in order, 1, 2, 3, ...;
  // one out of order, or memory running out, ends the summary (Rows() stays
  // where it was, charts read the records instead). Never throws.
  void Add(long long k, const SnapshotRecord& rec) noexcept;

  // Snapshots 1..Rows() are summarised.
  long long Rows() const { return rows_; }

  // Extremes of numeric channel 0..92 over run j; j must lie in
  // 0..(Rows()-1)/kRun. The last run may be partly filled.
  RowExtremes Run(long long j, int channel) const;

 private:
  struct RunStats {
    std::array<double, kValueCount> min;
    std::array<double, kValueCount> max;
    std::array<std::uint8_t, kValueCount> minAt;  // row within the run, 0..kRun-1
    std::array<std::uint8_t, kValueCount> maxAt;
  };
  static_assert(kRun <= 256, "row offsets within a run are kept in a byte");

  std::deque<RunStats> runs_;  // a deque grows without moving what it holds
  long long rows_ = 0;
  bool broken_ = false;
};

}  // namespace ze4::ui
