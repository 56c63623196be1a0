// How the sequence number moves from one beacon of a load to the next, worked
// out once per load: where the chart's line may run on from beacon to beacon,
// where beacons are missing, and where the counter started over.
//
// The sequence number is a 16-bit counter: 65535 -> 0 is the counter wrapping
// and the line runs on; any other fall means the spacecraft started counting
// again (a reboot); a rise by more than one means beacons were not received
// (a pass missed, a live outage).
#pragma once

#include <cstdint>
#include <vector>

#include "store.h"

namespace ze4::ui {

enum class SeqStep : std::uint8_t {
  Next,    // up by one: the line runs on
  Wrap,    // 65535 -> 0: the counter wrapped, the line runs on
  Gap,     // up by more than one: beacons missing in between
  Repeat,  // the same number again
  Reboot,  // down, other than the wrap: the counter started over
};

// The step from a beacon carrying `previous` to the next carrying `current`
// (both 0..65535).
SeqStep StepBetween(double previous, double current);
// Whether the chart's line runs on across the step.
inline bool Continues(SeqStep s) { return s == SeqStep::Next || s == SeqStep::Wrap; }
// Whether the sequence number goes up across the step.
inline bool Rises(SeqStep s) { return s == SeqStep::Next || s == SeqStep::Gap; }

// The steps of snapshots 1..Rows() of a store that are not a plain "next":
// each kept as the row the step arrives at (the step from row r-1 to row r
// is kept as r). A log whose counter only counts up by one keeps nothing.
class SequenceSteps {
 public:
  void Clear();
  // Takes in the steps up to snapshot `rows` of store, reading only the rows
  // not seen yet (rows only grow within a load). Throws std::bad_alloc when
  // memory runs out, leaving the steps as they were.
  void Extend(const SnapshotStore& store, long long rows);
  long long Rows() const { return rows_; }

  // Whether any step from row a up to row b breaks the line, that is, a row
  // a+1..b arrives by a step that does not run on. False when b <= a.
  bool BreakBetween(long long a, long long b) const;
  // Whether the sequence number rises at every step from row a to row b.
  bool RisesBetween(long long a, long long b) const;
  // The first row after `from` (from+1 or later, up to b) that arrives by a
  // reboot; 0 when there is none.
  long long NextReboot(long long from, long long b) const;
  // The step from row-1 to row; Next for row 1 and rows not taken in.
  SeqStep StepAt(long long row) const;

 private:
  // Sorted rows arriving by a step that breaks the line (gap, repeat,
  // reboot), by one that does not rise (wrap, repeat, reboot), and by a reboot.
  std::vector<long long> breaks_;
  std::vector<long long> falls_;
  std::vector<long long> reboots_;
  long long rows_ = 0;
  double last_ = 0;  // SeqNo of row rows_
};

}  // namespace ze4::ui
