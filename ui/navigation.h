// Keyboard navigation through the snapshots.
#pragma once

#include <optional>

namespace ze4::ui {

// The scroll position a navigation key leads to from `position` within
// minimum..maximum: Left/Right one snapshot, Page Up/Down ten, Home/End the
// first/last. Empty for any other key.
std::optional<int> NavigationTarget(int key, int position, int minimum, int maximum);

}  // namespace ze4::ui
