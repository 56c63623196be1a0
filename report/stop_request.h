// A request to stop the whole run, made by a signal, and the handlers that
// make it. There is one request per process, as there is one set of signal
// handlers: a handler cannot be told which run it belongs to. Outputs waiting
// on a reader that takes nothing (a stalled pipe, a FIFO nobody reads) give
// up once a stop is requested, so that no output can hold a stop up.
#pragma once

#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace ze4 {

// Async-signal-safe: the signal handlers call it. signal is the signal that
// asked; the first one is kept.
void RequestStop(int signal) noexcept;
bool StopRequested() noexcept;
// The signal of the first request; 0 while none came.
int StopSignal() noexcept;
// Forgets the request (a test that raised one).
void ClearStopRequest() noexcept;

// Every catchable signal whose default action ends the process: HUP, INT,
// QUIT, TERM, ALRM, USR1, USR2, XCPU, VTALRM, PROF, IO, PWR, STKFLT and the
// real-time ones.
std::vector<int> TerminatingSignals();

// "SIGTERM", "SIGRTMIN+3": the signal's name as the shell writes it.
std::string SignalName(int signal);

// For as long as it lives, each signal of `which` asks for a stop (RequestStop)
// instead of ending the process, and, when notifyFd is given, writes one
// byte to it (an event loop's wake-up pipe). A second such signal after a
// stop was asked for takes its own action at once (ends the process): a stop
// that something holds up can always be made to happen. A signal ignored when the
// program started (nohup, a background job) stays ignored. SIGPIPE and
// SIGXFSZ are ignored, so that a reader gone (EPIPE) or a file-size limit
// (EFBIG) is a write failure. One instance at a time.
class StopSignals {
 public:
  explicit StopSignals(const std::vector<int>& which, int notifyFd = -1);
  // Puts the earlier handlers back.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Ends the process as the signal would have, unhandled (status 128 +
  // signal), without leaving a core file.
  [[noreturn]] static void EndBy(int signal);

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
};

}  // namespace ze4
