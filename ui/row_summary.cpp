#include "row_summary.h"

#include <new>

namespace ze4::ui {

void RowSummary::Clear() {
  ++generation_;
  for (Runs& runs : channels_) runs = Runs{};
  steps_.Clear();
}

bool RowSummary::Extend(const SnapshotStore& store, long long rows, int channel) noexcept {
  if (channel < 0 || channel >= kValueCount) return false;
  Runs& runs = channels_[static_cast<std::size_t>(channel)];
  if (rows <= runs.rows) return true;
  try {
    const auto wanted = static_cast<std::size_t>((rows + kRun - 1) / kRun);
    runs.min.reserve(wanted);
    runs.max.reserve(wanted);
    runs.minAt.reserve(wanted);
    runs.maxAt.reserve(wanted);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Room is reserved: nothing below allocates.
  for (long long k = runs.rows + 1; k <= rows; ++k) {
    const double v = store.ChannelValue(k, channel);
    const auto offset = static_cast<std::uint8_t>((k - 1) % kRun);
    if (offset == 0) {
      runs.min.push_back(v);
      runs.max.push_back(v);
      runs.minAt.push_back(0);
      runs.maxAt.push_back(0);
      continue;
    }
    if (v < runs.min.back()) {
      runs.min.back() = v;
      runs.minAt.back() = offset;
    }
    if (v > runs.max.back()) {
      runs.max.back() = v;
      runs.maxAt.back() = offset;
    }
  }
  runs.rows = rows;
  return true;
}

RowExtremes RowSummary::Run(long long j, int channel) const {
  const Runs& runs = channels_[static_cast<std::size_t>(channel)];
  const auto i = static_cast<std::size_t>(j);
  const long long base = j * kRun + 1;
  return RowExtremes{base + runs.minAt[i], base + runs.maxAt[i], runs.min[i], runs.max[i]};
}

}  // namespace ze4::ui
