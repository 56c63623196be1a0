#include "row_summary.h"

#include <algorithm>
#include <new>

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
  // Room is reserved: nothing below allocates. The run begun last (rows
  // not a whole number of runs) is filled on to its end first.
  long long k = runs.rows + 1;
  for (; k <= rows && (k - 1) % kRun != 0; ++k) {
    const double v = store.ChannelValue(k, channel);
    const auto offset = static_cast<std::uint8_t>((k - 1) % kRun);
    if (v < runs.min.back()) {
      runs.min.back() = v;
      runs.minAt.back() = offset;
    }
    if (v > runs.max.back()) {
      runs.max.back() = v;
      runs.maxAt.back() = offset;
    }
  }
  if (k > rows) {
    runs.rows = rows;
    return true;
  }
  // Whole new runs from k on, each worked out alone.
  const auto firstRun = static_cast<std::size_t>((k - 1) / kRun);
  const std::size_t endRun = (static_cast<std::size_t>(rows) + kRun - 1) / kRun;
  runs.min.resize(endRun);
  runs.max.resize(endRun);
  runs.minAt.resize(endRun);
  runs.maxAt.resize(endRun);
  // Many runs are shared out between this thread and another.
  constexpr long long kSharedFrom = 1024;
  InTwoHalves(static_cast<long long>(firstRun), static_cast<long long>(endRun), kSharedFrom,
              [&](long long from, long long to, int) {
                for (auto i = static_cast<std::size_t>(from); i < static_cast<std::size_t>(to);
                     ++i) {
                  const long long base = static_cast<long long>(i) * kRun + 1;
                  const RowExtremes e =
                      ScanExtremes(base, std::min(rows, base + kRun - 1),
                                   [&](long long r) { return store.ChannelValue(r, channel); });
                  runs.min[i] = e.minValue;
                  runs.max[i] = e.maxValue;
                  runs.minAt[i] = static_cast<std::uint8_t>(e.minRow - base);
                  runs.maxAt[i] = static_cast<std::uint8_t>(e.maxRow - base);
                }
              });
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
