// Shares the items of a range between this thread and one more, for the
// chart's reads of every beacon of a large load.
#pragma once

#include <system_error>
#include <thread>

namespace ze4::ui {

// Calls part(from, to, 0) for items from..to-1, or, when they number at least
// `fewest` and the machine has a second core, part(from, mid, 0) here and
// part(mid, to, 1) on another thread at once, returning when both are done.
// Without a thread to be had, both halves run here, the first first.
template <class Part>
void InTwoHalves(long long from, long long to, long long fewest, Part&& part) {
  if (to - from < fewest || std::thread::hardware_concurrency() < 2) {
    part(from, to, 0);
    return;
  }
  const long long mid = from + (to - from) / 2;
  std::thread other;
  try {
    other = std::thread([&] { part(mid, to, 1); });
  } catch (const std::system_error&) {
  }
  part(from, mid, 0);
  if (other.joinable()) {
    other.join();
  } else {
    part(mid, to, 1);
  }
}

}  // namespace ze4::ui
