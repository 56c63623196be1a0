/*
 * Parses and prints the modem's host and port, steps the reconnection delay, and names a recording
 * after a UTC time.
 */
#include "endpoint.h"

#include <algorithm>
#include <charconv>

#include "address.h"

namespace ze4 {

std::string KissEndpoint::Text() const {
  // Only a bracketed literal can put a colon in the host, so such a host is bracketed again.
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

std::optional<KissEndpoint> ParseKissEndpoint(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<KissEndpoint> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  KissEndpoint ep;
  std::string_view portText;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // "[::1]" fails here because nothing follows the bracket; "[::1]:8001" gives host "::1" and
    // port "8001".
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return fail("expected [IPV6]:PORT, got \"" + std::string(text) + "\"");
    ep.host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return fail("expected HOST:PORT, got \"" + std::string(text) + "\"");
    // A first colon before the last one means several colons, as in "::1:8001".
    if (text.find(':') != colon)
      return fail("an IPv6 address goes in brackets: [" + std::string(text.substr(0, colon)) +
                  "]:" + std::string(text.substr(colon + 1)));
    ep.host = std::string(text.substr(0, colon));
    portText = text.substr(colon + 1);
  }
  // Both ":8001" and "[]:8001" reach here with an empty host.
  if (ep.host.empty()) ep.host = "localhost";
  if (portText.empty()) return fail("no port in \"" + std::string(text) + "\"");
  int number = 0;
  const auto [end, ec] =
      std::from_chars(portText.data(), portText.data() + portText.size(), number);
  // All-digit text must lie in 1..65535, so "0" and "-5" fail. Anything that is not a whole int,
  // including a number too large for int, must be letters and '-' only, a service name such as
  // "http".
  if (ec == std::errc() && end == portText.data() + portText.size()) {
    if (number < 1 || number > 65535)
      return fail("port " + std::string(portText) + " is not in 1..65535");
  } else if (!std::all_of(portText.begin(), portText.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
             })) {
    return fail("bad port \"" + std::string(portText) + "\"");
  }
  ep.port = std::string(portText);
  return ep;
}

int Backoff::Next() {
  const int delay = next_;
  // The delays run 1, 2, 4, 8, 16, 30, 30 and so on.
  next_ = std::min(next_ * 2, kLongest);
  return delay;
}

std::string RecordingNameFor(std::time_t t) {
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(kSpacecraftCall) + "-" + text + ".kss";
}

}  // namespace ze4
