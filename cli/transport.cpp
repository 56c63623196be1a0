#include "transport.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "stop_request.h"

namespace ze4 {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

ReadResult ReadWithin(int fd, std::uint8_t* buffer, std::size_t size, std::size_t* got, int waitMs,
                      ssize_t (*readSome)(int fd, void* buffer, std::size_t size),
                      std::string* error) {
  *got = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (StopRequested()) return ReadResult::kStopped;
    const ssize_t n = readSome(fd, buffer, size);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return ReadResult::kData;
    }
    if (n == 0) return ReadResult::kClosed;  // the peer closed, a terminal hung up
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // EIO on a terminal: unplugged, or the pseudo-terminal's other side closed.
      *error = std::strerror(errno);
      return ReadResult::kFailed;
    }
    const int left = MsLeft(deadline);
    if (left == 0) return ReadResult::kIdle;
    pollfd p{fd, POLLIN, 0};
    // A hang-up with nothing left to read wakes this at once: the next read says why.
    if (::poll(&p, 1, std::min(left, kWaitSliceMs)) < 0 && errno != EINTR) {
      *error = std::strerror(errno);
      return ReadResult::kFailed;
    }
  }
}

bool Pause(int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!StopRequested()) {
    const int left = MsLeft(deadline);
    if (left == 0) return true;
    ::poll(nullptr, 0, std::min(left, kWaitSliceMs));
  }
  return false;
}

}  // namespace ze4
