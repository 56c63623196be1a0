/*
 * Records, once per load, the rows whose sequence-number step is not a plain next, in three sorted
 * lists (breaks, falls, reboots). Extend appends in row order, which keeps them sorted for the
 * binary searches the queries use; StepAt rebuilds a step from which lists hold the row.
 */
#include "sequence_steps.h"

#include <algorithm>

namespace ze4::ui {

namespace {

constexpr double kCounterTop = 65535;

// Whether sorted `rows` holds a row in a+1..b.
bool AnyIn(const std::vector<long long>& rows, long long a, long long b) {
  // An empty range never holds a row.
  if (b <= a) return false;
  // First kept row after a, then checked against b.
  const auto it = std::upper_bound(rows.begin(), rows.end(), a);
  return it != rows.end() && *it <= b;
}

bool Holds(const std::vector<long long>& rows, long long row) {
  return std::binary_search(rows.begin(), rows.end(), row);
}

}  // namespace

SeqStep StepBetween(double previous, double current) {
  // Checked in this order, e.g. 41 to 42 Next, 65535 to 0 Wrap, 7 to 9 Gap, 5 to 5 Repeat, 7 to 3
  // Reboot.
  if (current == previous + 1) return SeqStep::Next;
  if (previous == kCounterTop && current == 0) return SeqStep::Wrap;
  if (current > previous) return SeqStep::Gap;
  if (current == previous) return SeqStep::Repeat;
  return SeqStep::Reboot;
}

void SequenceSteps::Clear() {
  breaks_.clear();
  falls_.clear();
  reboots_.clear();
  rows_ = 0;
  last_ = 0;
}

void SequenceSteps::Extend(const SnapshotStore& store, long long rows) {
  if (rows <= rows_) return;
  const std::size_t breaks = breaks_.size();
  const std::size_t falls = falls_.size();
  const std::size_t reboots = reboots_.size();
  try {
    // Starts from the last number taken in, so the step into row rows_+1 is found across calls.
    double previous = rows_ >= 1 ? last_ : 0;
    for (long long r = rows_ + 1; r <= rows; ++r) {
      const double seqNo = store.SeqNo(r);
      // Row 1 has no step before it.
      if (r > 1) {
        const SeqStep step = StepBetween(previous, seqNo);
        if (!Continues(step)) breaks_.push_back(r);
        if (!Rises(step)) falls_.push_back(r);
        if (step == SeqStep::Reboot) reboots_.push_back(r);
      }
      previous = seqNo;
    }
    last_ = previous;
    rows_ = rows;
  } catch (...) {
    // Nothing taken in: the rows read so far are read again next time.
    breaks_.resize(breaks);
    falls_.resize(falls);
    reboots_.resize(reboots);
    throw;
  }
}

bool SequenceSteps::BreakBetween(long long a, long long b) const { return AnyIn(breaks_, a, b); }

bool SequenceSteps::RisesBetween(long long a, long long b) const { return !AnyIn(falls_, a, b); }

long long SequenceSteps::NextReboot(long long from, long long b) const {
  const auto it = std::upper_bound(reboots_.begin(), reboots_.end(), from);
  return it != reboots_.end() && *it <= b ? *it : 0;
}

SeqStep SequenceSteps::StepAt(long long row) const {
  // A reboot is in all three lists, so it is tested first; a repeat is in breaks and falls, a wrap
  // only in falls, a gap only in breaks.
  if (Holds(reboots_, row)) return SeqStep::Reboot;
  const bool breaks = Holds(breaks_, row);
  const bool falls = Holds(falls_, row);
  if (breaks && falls) return SeqStep::Repeat;
  if (falls) return SeqStep::Wrap;
  if (breaks) return SeqStep::Gap;
  return SeqStep::Next;
}

}  // namespace ze4::ui
