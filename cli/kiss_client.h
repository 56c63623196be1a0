// The command-line tool's transport to a modem's KISS TCP port: a thin
// wrapper over a POSIX stream socket. It connects, hands over whatever bytes
// arrive, and reports faults in words; it knows nothing of frames. Every
// wait is cut short when the stop flag given to it is set (by a signal
// handler), so that SIGINT and SIGTERM end a session promptly.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ze4 {

// Where the modem listens: a host (name, IPv4 or IPv6 literal) and a port
// (number or service name).
struct KissEndpoint {
  std::string host;
  std::string port;
  // "host:port", with an IPv6 literal in brackets ("[::1]:8001").
  std::string Text() const;
};

// Parses "HOST:PORT", "[IPV6]:PORT" or ":PORT" (localhost). Returns nullopt and
// the reason in *error for anything else (no port, an IPv6 literal without
// brackets, a port out of 1..65535).
std::optional<KissEndpoint> ParseKissEndpoint(std::string_view text, std::string* error);

// Reconnection delays: 1 s, doubling on each failed attempt up to 30 s; back to
// 1 s once a connection has delivered data.
class Backoff {
 public:
  // The delay before the next attempt, in seconds; the one after doubles.
  int Next();
  void Reset() { next_ = kFirst; }

  static constexpr int kFirst = 1;
  static constexpr int kLongest = 30;

 private:
  int next_ = kFirst;
};

class KissClient {
 public:
  // stop: a flag a signal handler sets; every wait returns soon after it is set.
  explicit KissClient(const volatile std::sig_atomic_t* stop) : stop_(stop) {}
  ~KissClient() { Disconnect(); }
  KissClient(const KissClient&) = delete;
  KissClient& operator=(const KissClient&) = delete;

  // Resolves the endpoint and tries each address in turn, each for at most
  // timeoutMs. False with the reason in Error() when none accepted, or when the
  // stop flag was set (Stopped()).
  bool Connect(const KissEndpoint& endpoint, int timeoutMs);

  enum class ReadResult {
    kData,     // *got bytes were stored
    kIdle,     // nothing arrived within the wait; still connected
    kClosed,   // the server closed the connection
    kFailed,   // the connection broke (Error() says how)
    kStopped,  // the stop flag was set
  };
  // Waits up to waitMs for bytes and reads what is there, at most size.
  ReadResult Read(std::uint8_t* buffer, std::size_t size, std::size_t* got, int waitMs);

  void Disconnect();
  bool Connected() const { return fd_ >= 0; }
  bool Stopped() const { return *stop_ != 0; }
  // The reason of the last failure, e.g. "Connection refused".
  const std::string& Error() const { return error_; }

  // Sleeps seconds, or until the stop flag is set. False when stopped.
  bool Pause(int seconds) const;

 private:
  int TryAddress(const void* addr, unsigned addrLen, int family, int timeoutMs);

  const volatile std::sig_atomic_t* stop_;
  int fd_ = -1;
  std::string error_;
};

}  // namespace ze4
