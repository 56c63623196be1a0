// What the tool's transports to a modem have in common: a read that waits a
// little and says what happened, and a pause between attempts. The KISS TCP
// client and the serial port both answer with it, so one loop records and
// decodes what either brings. Every wait is cut into short slices, so that a
// stop (a signal) ends it soon even when it came just before the wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ze4 {

enum class ReadResult {
  kData,     // bytes were stored
  kIdle,     // nothing arrived within the wait; still attached
  kClosed,   // the far end closed (the modem program ended)
  kFailed,   // the link broke (the transport's Error() says how)
  kStopped,  // a stop was requested
};

// The length of one slice of a wait, in milliseconds.
inline constexpr int kWaitSliceMs = 100;

// Milliseconds left until deadline on the steady clock, never below 0.
int MsLeft(std::chrono::steady_clock::time_point deadline);

// Reads what the non-blocking descriptor fd holds, at most size bytes, with
// readSome (read or recv), waiting up to waitMs for bytes to come. *got is
// the count stored; a failure's reason goes to *error.
ReadResult ReadWithin(int fd, std::uint8_t* buffer, std::size_t size, std::size_t* got, int waitMs,
                      ssize_t (*readSome)(int fd, void* buffer, std::size_t size),
                      std::string* error);

// Sleeps seconds, or until a stop is requested. False when stopped.
bool Pause(int seconds);

}  // namespace ze4
