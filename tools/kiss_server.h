// A scripted KISS server on a loopback port: plays what a modem program does
// on its KISS TCP port, and what one cannot be made to do on demand (cut a
// connection mid-frame, refuse, stay silent, send as fast as the socket takes
// it). Used by the live tests and the live benchmark.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ze4::testing {

// One step of what the server does on one connection.
struct ServerStep {
  enum class Kind {
    kSend,   // send bytes, as fast as the socket takes them
    kPause,  // send nothing for ms
    kClose,  // close the connection at once (whatever was sent so far stays sent)
  };
  Kind kind;
  std::vector<std::uint8_t> bytes;
  int ms = 0;

  static ServerStep Send(std::vector<std::uint8_t> b) { return {Kind::kSend, std::move(b), 0}; }
  static ServerStep Pause(int ms) { return {Kind::kPause, {}, ms}; }
  static ServerStep Close() { return {Kind::kClose, {}, 0}; }
};
// What the server does on one accepted connection. A script that does not end
// with Close holds the connection open, silent, until the server stops.
using ConnectionScript = std::vector<ServerStep>;

class ScriptedKissServer {
 public:
  // Reserves a free port on 127.0.0.1 (or ::1). Nothing listens on it until
  // Start: a client connecting before then is refused.
  explicit ScriptedKissServer(bool ipv6 = false);
  ~ScriptedKissServer();
  ScriptedKissServer(const ScriptedKissServer&) = delete;
  ScriptedKissServer& operator=(const ScriptedKissServer&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:PORT" or "[::1]:PORT".
  std::string Endpoint() const;

  // Listens on the reserved port and plays scripts[i] on the i-th connection
  // accepted; connections beyond the last script are held open, silent.
  // False (with a message on stderr) when the port cannot be bound.
  bool Start(std::vector<ConnectionScript> scripts);
  // Closes every connection and the listening socket; the port then refuses.
  void Stop();

  int Accepted() const { return accepted_.load(); }
  // Waits until n connections were accepted; false on timeout.
  bool WaitAccepted(int n, std::chrono::milliseconds timeout) const;
  // Waits until every script step has been played (the last connection's
  // bytes all taken by the socket); false on timeout.
  bool WaitPlayed(std::chrono::milliseconds timeout) const;
  // When each Send step's last byte was handed to the socket, in script order
  // over all connections.
  std::vector<std::chrono::steady_clock::time_point> SendTimes() const;
  // Bytes handed to the socket so far, over all connections.
  std::uint64_t BytesSent() const { return sent_.load(); }

 private:
  void Run(std::vector<ConnectionScript> scripts);
  bool Play(int fd, const ConnectionScript& script);             // false: stopping
  bool SendAll(int fd, const std::vector<std::uint8_t>& bytes);  // false: failed or stopping
  bool Sleep(int ms);                                            // false: stopping
  bool Stopping();

  bool ipv6_;
  int port_ = 0;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};  // a pipe: written to stop the server thread
  std::thread thread_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> played_{false};
  std::atomic<std::uint64_t> sent_{0};
  mutable std::mutex timesMutex_;
  std::vector<std::chrono::steady_clock::time_point> sendTimes_;
};

// Beacon frames (each with its own FENDs) of sequence numbers first..first+n-1.
std::vector<std::uint8_t> BeaconFrames(int n, std::uint32_t first = 0, std::uint64_t seed = 1);

}  // namespace ze4::testing
