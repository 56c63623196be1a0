#include <signal.h>

#include <csignal>
#include <iostream>

#include "tlm_tool.h"

namespace {

// The signal that asked the tool to stop; 0 while none came.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) { stopSignal = signal; }

// SIGINT and SIGTERM end the running load at its next block, so that no
// partial output is left; a signal the caller chose to ignore stays ignored.
void CatchStopSignals() {
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  CatchStopSignals();
  const int status = ze4::RunTlmTool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                     std::cerr, [] { return stopSignal != 0; });
  if (stopSignal != 0) {
    // Outputs are cleaned up: end as the signal would have, so the caller
    // sees the usual status (130 for SIGINT, 143 for SIGTERM).
    std::cout.flush();
    const int signal = stopSignal;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  return status;
}
