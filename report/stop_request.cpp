#include "stop_request.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ze4 {

namespace {

// Lock-free, so that a signal handler may set it while any thread reads it.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> gNotifyFd{-1};  // StopSignals' wake-up pipe

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  if (StopRequested()) {
    // A second stop while the first is being carried out (something held it
    // up): no more waiting, the signal's own action at once.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    ::raise(signal);  // delivered as soon as this handler returns
    errno = saved;
    return;
  }
  RequestStop(signal);
  const int fd = gNotifyFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void RequestStop(int signal) noexcept {
  int none = 0;
  gStopSignal.compare_exchange_strong(none, signal > 0 ? signal : -1);
}

bool StopRequested() noexcept { return gStopSignal.load(std::memory_order_acquire) != 0; }

int StopSignal() noexcept {
  const int signal = gStopSignal.load(std::memory_order_acquire);
  return signal > 0 ? signal : 0;
}

void ClearStopRequest() noexcept { gStopSignal.store(0); }

std::vector<int> TerminatingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

std::string SignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {  // as bash's kill -l names them
    const int fromMin = signal - SIGRTMIN;
    const int toMax = SIGRTMAX - signal;
    if (fromMin == 0) return "SIGRTMIN";
    if (toMax == 0) return "SIGRTMAX";
    return fromMin <= toMax ? "SIGRTMIN+" + std::to_string(fromMin)
                            : "SIGRTMAX-" + std::to_string(toMax);
  }
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

StopSignals::StopSignals(const std::vector<int>& which, int notifyFd) {
  gNotifyFd.store(notifyFd);
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigfillset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: a signal cuts a wait short
  for (const int signal : which) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &stop, nullptr);
    saved_.emplace_back(signal, old);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGPIPE, SIGXFSZ}) {
    struct sigaction old {};
    if (::sigaction(signal, &ignore, &old) == 0) saved_.emplace_back(signal, old);
  }
}

StopSignals::~StopSignals() {
  for (auto& [signal, old] : saved_) ::sigaction(signal, &old, nullptr);
  gNotifyFd.store(-1);
}

void StopSignals::EndBy(int signal) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // A signal whose default action is not to end the process cannot get here.
  std::_Exit(128 + signal);
}

}  // namespace ze4
