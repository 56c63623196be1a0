// Keyboard navigation through the snapshots, and finding a beacon.
#pragma once

#include <optional>

#include "store.h"

namespace ze4::ui {

// The scroll position a navigation key leads to from `position` within
// minimum..maximum: Left/Right one snapshot, Page Up/Down ten, Home/End the
// first/last. Empty for any other key.
std::optional<int> NavigationTarget(int key, int position, int minimum, int maximum);

// A snapshot carrying a sequence number, and its place among all that do.
struct SeqNoMatch {
  long long snapshot = 0;  // 0: none of snapshots 1..count carries it
  long long nth = 0;       // 1-based
  long long carriers = 0;  // how many carry it
};
// The first of snapshots 1..count whose SeqNo is seqNo, or with `after` the
// first one past snapshot `after`, from snapshot 1 again when none is.
SeqNoMatch FindSequenceNumber(const SnapshotStore& store, long long count, long long seqNo,
                              long long after = 0);

}  // namespace ze4::ui
