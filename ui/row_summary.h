// What the chart works out once per load: the smallest and largest value of
// a channel over runs of consecutive snapshots (once per channel), and the
// steps of the sequence number (once for all channels). Charting a channel of
// a million snapshots again (another zoom, a resized window, coming back to
// the channel, another channel) then reads a few thousand of these figures
// instead of a million records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sequence_steps.h"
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

// The extremes of valueAt(row) over rows from..to (from <= to).
template <class ValueAt>
RowExtremes ScanExtremes(long long from, long long to, ValueAt&& valueAt) {
  RowExtremes e{from, from, valueAt(from), 0};
  e.maxValue = e.minValue;
  for (long long r = from + 1; r <= to; ++r) {
    const double v = valueAt(r);
    if (v < e.minValue) {
      e.minValue = v;
      e.minRow = r;
    }
    if (v > e.maxValue) {
      e.maxValue = v;
      e.maxRow = r;
    }
  }
  return e;
}

class RowSummary {
 public:
  // Rows per run. Run j covers snapshots j*kRun+1 .. (j+1)*kRun.
  static constexpr long long kRun = 128;

  // Forgets everything (a new load starts: the rows change).
  void Clear();
  // Counts the Clear calls: figures worked out from the rows of one load
  // stay good while this stays the same.
  long long Generation() const { return generation_; }

  // Makes channel 0..92 summarised over snapshots 1..rows of store, reading
  // only the rows not summarised yet (rows only grow within a load). False
  // when memory ran out: the chart then reads the records. Never throws.
  bool Extend(const SnapshotStore& store, long long rows, int channel) noexcept;

  // Snapshots 1..Rows(channel) of channel are summarised.
  long long Rows(int channel) const { return channels_[static_cast<std::size_t>(channel)].rows; }

  // Extremes of channel over run j; j must lie in 0..(Rows(channel)-1)/kRun.
  // The last run may be partly filled.
  RowExtremes Run(long long j, int channel) const;

  // The one byte a channel's value is worked out from, copied out of the
  // records of rows 1..rows as Extend reads them, and the value each byte
  // stands for: an X-Y plot of two channels charted lately reads these few
  // bytes instead of every record. Kept for the channels read most lately,
  // up to kColumnBytes together (or the budget set), and only for channels
  // of one byte.
  struct ByteColumn {
    std::vector<std::uint8_t> bytes;  // row k's byte at k - 1
    std::array<double, 256> values{};
    long long lastUse = 0;
  };
  static constexpr std::size_t kColumnBytes = std::size_t{32} << 20;
  void SetColumnBudget(std::size_t bytes) { columnBudget_ = bytes; }
  // Channel's column over rows 1..rows at least, or null when none is kept.
  const ByteColumn* Column(int channel, long long rows) const;

  // The sequence number's steps over the snapshots of the load; the chart
  // extends them as the load grows.
  SequenceSteps& Steps() { return steps_; }

 private:
  // Makes room for a column of channel over rows, letting go of the columns
  // used longest ago; false (and channel's own let go of) when there is none.
  bool ColumnFits(int channel, long long rows) noexcept;

  long long generation_ = 0;
  long long uses_ = 0;
  std::size_t columnBudget_ = kColumnBytes;
  struct Runs {
    std::vector<double> min;
    std::vector<double> max;
    std::vector<std::uint8_t> minAt;  // row within the run, 0..kRun-1
    std::vector<std::uint8_t> maxAt;
    long long rows = 0;
    std::unique_ptr<ByteColumn> column;
  };
  static_assert(kRun <= 256, "row offsets within a run are kept in a byte");

  std::array<Runs, kValueCount> channels_;
  SequenceSteps steps_;
};

}  // namespace ze4::ui
