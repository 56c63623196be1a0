/*
 * Summarises each channel over runs of 128 snapshots, keeping every run's smallest and largest
 * value and where within the run each first occurs. Extend reads only the rows not yet summarised:
 * it first tops up the run left partly filled, then works out whole new runs, sharing them between
 * two threads unless the store is paged. For one-byte channels it also copies each row's byte into
 * a ByteColumn, which ColumnFits sizes within one budget shared by all channels, letting go of the
 * columns used longest ago. Clear bumps the generation, so figures from the old load can be told
 * apart.
 */
#include "row_summary.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

#include "beacon.h"
#include "two_halves.h"

namespace ze4::ui {

void RowSummary::Clear() {
  ++generation_;
  for (Runs& runs : channels_) runs = Runs{};
  steps_.Clear();
}

bool RowSummary::Extend(const SnapshotStore& store, long long rows, int channel) noexcept {
  if (channel < 0 || channel >= kValueCount) return false;
  Runs& runs = channels_[static_cast<std::size_t>(channel)];
  // Touched even when nothing is read, so a channel charted again counts as lately used and its
  // column is the last to be let go of.
  if (runs.column) runs.column->lastUse = ++uses_;
  if (rows <= runs.rows) return true;
  try {
    // Ceiling division, e.g. rows 300 gives (300+127)/128 = 3 runs. Reserving all four vectors
    // first keeps the later resize from throwing; on bad_alloc the runs are left as they were.
    const auto wanted = static_cast<std::size_t>((rows + kRun - 1) / kRun);
    runs.min.reserve(wanted);
    runs.max.reserve(wanted);
    runs.minAt.reserve(wanted);
    runs.maxAt.reserve(wanted);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The column goes on where it stands, or begins with the first rows.
  const ChannelSource source = SourceOfChannel(channel);
  // A column can only go on if it already holds rows 1..runs.rows, or if reading starts at row 1;
  // otherwise its earlier bytes would be missing.
  ByteColumn* column =
      source.width == 1 && (runs.column || runs.rows == 0) && ColumnFits(channel, rows)
          ? runs.column.get()
          : nullptr;
  const auto offset = static_cast<std::size_t>(source.payloadOffset);
  // Atomic because valueAt may run on two threads at once.
  std::atomic<bool> unkept = false;  // a row without bytes reads 0, which no byte may stand for
  const auto valueAt = [&](long long k) {
    const BeaconPayload* payload = store.Payload(k);
    if (payload == nullptr) {
      unkept.store(true, std::memory_order_relaxed);
      return 0.0;
    }
    if (column != nullptr) column->bytes[static_cast<std::size_t>(k - 1)] = (*payload)[offset];
    return DecodeChannel(*payload, channel);
  };
  // Room is reserved: nothing below allocates. The run begun last (rows
  // not a whole number of runs) is filled on to its end first.
  long long k = runs.rows + 1;
  // With runs.rows 200, k starts at 201 and this loop fills rows 201..256 into run 1 (rows
  // 129..256), stopping at 257. When runs.rows is 0 or a whole number of runs it doesn't run, so
  // back() is never read on empty vectors.
  for (; k <= rows && (k - 1) % kRun != 0; ++k) {
    const double v = valueAt(k);
    const auto at = static_cast<std::uint8_t>((k - 1) % kRun);
    // Strict comparisons keep the first row holding each extreme, as ScanExtremes does.
    if (v < runs.min.back()) {
      runs.min.back() = v;
      runs.minAt.back() = at;
    }
    if (v > runs.max.back()) {
      runs.max.back() = v;
      runs.maxAt.back() = at;
    }
  }
  if (k <= rows) {
    // Whole new runs from k on, each worked out alone.
    const auto firstRun = static_cast<std::size_t>((k - 1) / kRun);
    const std::size_t endRun = (static_cast<std::size_t>(rows) + kRun - 1) / kRun;
    runs.min.resize(endRun);
    runs.max.resize(endRun);
    runs.minAt.resize(endRun);
    runs.maxAt.resize(endRun);
    // Many runs are shared out between this thread and another, unless
    // the store reads its snapshots from pages (one thread at a time).
    const long long sharedFrom = store.Paged() ? std::numeric_limits<long long>::max() : 1024;
    InTwoHalves(
        static_cast<long long>(firstRun), static_cast<long long>(endRun), sharedFrom,
        [&](long long from, long long to, int) {
          for (auto i = static_cast<std::size_t>(from); i < static_cast<std::size_t>(to); ++i) {
            // Run i starts at row i*128+1, e.g. run 2 at 257, and ends at the smaller of rows and
            // base+127.
            const long long base = static_cast<long long>(i) * kRun + 1;
            const RowExtremes e = ScanExtremes(base, std::min(rows, base + kRun - 1), valueAt);
            runs.min[i] = e.minValue;
            runs.max[i] = e.maxValue;
            runs.minAt[i] = static_cast<std::uint8_t>(e.minRow - base);
            runs.maxAt[i] = static_cast<std::uint8_t>(e.maxRow - base);
          }
        });
  }
  runs.rows = rows;
  // A row without a payload left its byte unwritten, so the column can't be trusted; with
  // runs.rows above 0 and no column, later calls don't start another.
  if (unkept.load()) runs.column.reset();
  return true;
}

bool RowSummary::ColumnFits(int channel, long long rows) noexcept {
  Runs& runs = channels_[static_cast<std::size_t>(channel)];
  const auto wanted = static_cast<std::size_t>(rows);
  // One load longer than the whole budget can't have a column, even with every other column let go
  // of.
  if (wanted > columnBudget_) {
    runs.column.reset();  // too long a load for any column
    return false;
  }
  // Counts this channel's new size plus every other channel's column; its own old bytes are
  // replaced by the resize.
  std::size_t held = wanted;
  for (const Runs& other : channels_) {
    if (&other != &runs && other.column) held += other.column->bytes.size();
  }
  while (held > columnBudget_) {
    Runs* oldest = nullptr;
    for (Runs& other : channels_) {
      if (&other != &runs && other.column &&
          (oldest == nullptr || other.column->lastUse < oldest->column->lastUse))
        oldest = &other;
    }
    if (oldest == nullptr) break;
    held -= oldest->column->bytes.size();
    oldest->column.reset();
  }
  try {
    if (!runs.column) {
      auto column = std::make_unique<ByteColumn>();
      const std::size_t offset = static_cast<std::size_t>(SourceOfChannel(channel).payloadOffset);
      // Each of the 256 bytes is decoded alone in an otherwise zero payload, giving the value that
      // byte stands for.
      for (std::size_t b = 0; b < column->values.size(); ++b) {
        BeaconPayload payload{};
        payload[offset] = static_cast<std::uint8_t>(b);
        column->values[b] = DecodeChannel(payload, channel);
      }
      column->lastUse = ++uses_;
      runs.column = std::move(column);
    }
    // Keeps the bytes already copied; new entries stay zero until Extend writes them.
    runs.column->bytes.resize(wanted);
  } catch (const std::bad_alloc&) {
    runs.column.reset();
    return false;
  }
  return true;
}

const RowSummary::ByteColumn* RowSummary::Column(int channel, long long rows) const {
  if (channel < 0 || channel >= kValueCount) return nullptr;
  const Runs& runs = channels_[static_cast<std::size_t>(channel)];
  // Null as well when the summary or the column doesn't yet reach rows.
  if (!runs.column || runs.rows < rows || rows < 0 ||
      runs.column->bytes.size() < static_cast<std::size_t>(rows))
    return nullptr;
  return runs.column.get();
}

RowExtremes RowSummary::Run(long long j, int channel) const {
  const Runs& runs = channels_[static_cast<std::size_t>(channel)];
  const auto i = static_cast<std::size_t>(j);
  const long long base = j * kRun + 1;
  // Offsets are added back to the run's first row: run 1 with minAt 5 gives row 134.
  return RowExtremes{base + runs.minAt[i], base + runs.maxAt[i], runs.min[i], runs.max[i]};
}

}  // namespace ze4::ui
