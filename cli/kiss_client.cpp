/*
 * Connects to a modem's KISS TCP endpoint over a non-blocking socket and reads raw bytes from it.
 * Connect resolves the host and hands each address to TryAddress, which waits for the connection
 * in slices and turns on keepalive once it is up. The first address that connects becomes fd_.
 * Read hands fd_ and recv to ReadWithin. Every failure leaves a worded reason in error_, and fd_
 * stays -1 until a connect succeeds.
 */
#include "kiss_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace ze4 {

namespace {

using Clock = std::chrono::steady_clock;

// A silent modem is normal; a dead network is not. Keepalive probes tell the
// two apart without a read timeout: an unanswered connection fails after
// about a minute.
void KeepAlive(int fd) {
  // With these values a silent peer is declared dead after 30 s idle plus three 10 s probes, about
  // 60 s.
  const int on = 1, idle = 30, interval = 10, count = 3;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

bool KissClient::Connect(const KissEndpoint& endpoint, int timeoutMs) {
  // Closes any earlier socket so that fd_ is -1, which the address loop below requires.
  Disconnect();
  error_.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &list);
  if (rc != 0) {
    error_ = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return false;
  }
  // Stops at the first address that connects or at a stop; otherwise error_ keeps the last
  // address's reason.
  for (const addrinfo* a = list; a != nullptr && fd_ < 0 && !Stopped(); a = a->ai_next) {
    fd_ = TryAddress(a->ai_addr, static_cast<unsigned>(a->ai_addrlen), a->ai_family, timeoutMs);
  }
  ::freeaddrinfo(list);
  if (fd_ < 0 && Stopped()) error_ = "stopped";
  return fd_ >= 0;
}

int KissClient::TryAddress(const void* addr, unsigned addrLen, int family, int timeoutMs) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return -1;
  }
  int err = 0;
  if (::connect(fd, static_cast<const sockaddr*>(addr), addrLen) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      err = ETIMEDOUT;
      while (!Stopped()) {
        const int left = MsLeft(deadline);
        if (left == 0) break;
        pollfd p{fd, POLLOUT, 0};
        // Waits no longer than one slice so that a stop request is seen promptly.
        const int n = ::poll(&p, 1, std::min(left, kWaitSliceMs));
        if (n < 0 && errno != EINTR) {
          err = errno;
          break;
        }
        if (n > 0) {
          socklen_t len = sizeof err;
          // SO_ERROR gives the outcome of the non-blocking connect; 0 means connected.
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
          break;
        }
      }
      if (Stopped()) err = EINTR;
    }
  }
  if (err != 0) {
    // Whole seconds only: 10000 ms reads "no answer within 10 s", and 1500 ms reads "1 s".
    error_ = err == ETIMEDOUT ? "no answer within " + std::to_string(timeoutMs / 1000) + " s"
                              : std::strerror(err);
    ::close(fd);
    return -1;
  }
  KeepAlive(fd);
  return fd;
}

ReadResult KissClient::Read(std::uint8_t* buffer, std::size_t size, std::size_t* got, int waitMs) {
  if (fd_ < 0) {
    *got = 0;
    error_ = "not connected";
    return ReadResult::kFailed;
  }
  constexpr auto kRecv = [](int fd, void* bytes, std::size_t n) { return ::recv(fd, bytes, n, 0); };
  return ReadWithin(fd_, buffer, size, got, waitMs, kRecv, &error_);
}

void KissClient::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace ze4
