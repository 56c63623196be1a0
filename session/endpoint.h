// Where a live session's bytes come from, and how it waits between attempts:
// the modem's address as operators write it, the reconnection delays, and the
// name a recording is given. The same in the tool and the window.
#pragma once

#include <ctime>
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

// The name of a recording started at time t: Q7KZ-YYYYMMDDTHHMMSSZ.kss (UTC).
std::string RecordingNameFor(std::time_t t);

}  // namespace ze4
