#include "row_summary.h"

#include <new>

namespace ze4::ui {

void RowSummary::Clear() {
  runs_.clear();
  runs_.shrink_to_fit();
  rows_ = 0;
  broken_ = false;
}

void RowSummary::Add(long long k, const SnapshotRecord& rec) noexcept {
  if (broken_) return;
  if (k != rows_ + 1) {
    broken_ = true;
    return;
  }
  const auto offset = static_cast<std::uint8_t>(rows_ % kRun);
  if (offset == 0) {
    try {
      runs_.emplace_back();
    } catch (const std::bad_alloc&) {
      broken_ = true;
      return;
    }
    RunStats& run = runs_.back();
    run.min = rec.Values;
    run.max = rec.Values;
    run.minAt.fill(0);
    run.maxAt.fill(0);
  } else {
    RunStats& run = runs_.back();
    for (std::size_t ch = 0; ch < static_cast<std::size_t>(kValueCount); ++ch) {
      const double v = rec.Values[ch];
      if (v < run.min[ch]) {
        run.min[ch] = v;
        run.minAt[ch] = offset;
      }
      if (v > run.max[ch]) {
        run.max[ch] = v;
        run.maxAt[ch] = offset;
      }
    }
  }
  rows_ = k;
}

RowExtremes RowSummary::Run(long long j, int channel) const {
  const RunStats& run = runs_[static_cast<std::size_t>(j)];
  const auto ch = static_cast<std::size_t>(channel);
  const long long base = j * kRun + 1;
  return RowExtremes{base + run.minAt[ch], base + run.maxAt[ch], run.min[ch], run.max[ch]};
}

}  // namespace ze4::ui
