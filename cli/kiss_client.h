// The command-line tool's transport to a modem's KISS TCP port: a thin
// wrapper over a POSIX stream socket. It connects, hands over whatever bytes
// arrive, and reports faults in words; it knows nothing of frames. Every
// wait is cut short once a stop is requested (stop_request.h, by a signal),
// so that SIGINT and SIGTERM end a session promptly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "endpoint.h"
#include "stop_request.h"
#include "transport.h"

namespace ze4 {

class KissClient {
 public:
  KissClient() = default;
  ~KissClient() { Disconnect(); }
  KissClient(const KissClient&) = delete;
  KissClient& operator=(const KissClient&) = delete;

  // Resolves the endpoint and tries each address in turn, each for at most
  // timeoutMs. False with the reason in Error() when none accepted, or when the
  // stop was requested (Stopped()).
  bool Connect(const KissEndpoint& endpoint, int timeoutMs);

  // Waits up to waitMs for bytes and reads what is there, at most size.
  ReadResult Read(std::uint8_t* buffer, std::size_t size, std::size_t* got, int waitMs);

  void Disconnect();
  void Close() { Disconnect(); }
  bool Connected() const { return fd_ >= 0; }
  bool Stopped() const { return StopRequested(); }
  // The reason of the last failure, e.g. "Connection refused".
  const std::string& Error() const { return error_; }

 private:
  int TryAddress(const void* addr, unsigned addrLen, int family, int timeoutMs);

  int fd_ = -1;
  std::string error_;
};

}  // namespace ze4
