// Keyboard navigation through the snapshots, and finding a beacon.
#pragma once

#include <optional>

#include "store.h"

namespace ze4::ui {

// The scroll position a navigation key leads to from `position` within
// minimum..maximum: Left/Right one snapshot, Page Up/Down ten, Home/End the
// first/last. Empty for any other key.
std::optional<int> NavigationTarget(int key, int position, int minimum, int maximum);

// The first of snapshots 1..count whose SeqNo is seqNo; 0 when none is.
long long FindSequenceNumber(const SnapshotStore& store, long long count, long long seqNo);

}  // namespace ze4::ui
