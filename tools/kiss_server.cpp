/*
 * Runs a loopback TCP server that plays per-connection scripts of sends, pauses and closes. The
 * constructor reserves a port by binding to port 0, reading the number and closing the socket.
 * Start binds that same number again, listens, opens a wake pipe and starts Run on its own thread.
 * Run accepts connections and hands the i-th one to Play, which uses SendAll and Sleep; both poll
 * the wake pipe, so the single byte Stop writes ends any wait. The counters are atomics and the
 * send times are under a mutex, because the test thread reads them while Run writes them.
 */
#include "kiss_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "genlog.h"

namespace ze4::testing {

namespace {

// Binds a stream socket to the loopback address and port (0: any free port).
int BindLoopback(bool ipv6, int port) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Port 0 makes the kernel pick a free port.
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

}  // namespace

ScriptedKissServer::ScriptedKissServer(bool ipv6) : ipv6_(ipv6) {
  const int fd = BindLoopback(ipv6, 0);
  if (fd >= 0) {
    // port_ stays 0 when binding fails.
    port_ = PortOf(fd);
    ::close(fd);
  }
}

ScriptedKissServer::~ScriptedKissServer() { Stop(); }

std::string ScriptedKissServer::Endpoint() const {
  return (ipv6_ ? std::string("[::1]:") : std::string("127.0.0.1:")) + std::to_string(port_);
}

bool ScriptedKissServer::Start(std::vector<ConnectionScript> scripts) {
  // Stopping first means a second Start replaces the running thread and its sockets.
  Stop();
  listenFd_ = BindLoopback(ipv6_, port_);
  if (listenFd_ < 0 || ::listen(listenFd_, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "scripted KISS server: cannot listen on port %d: %s\n", port_,
                 std::strerror(errno));
    // Stop closes whichever of the listening socket and pipe were opened.
    Stop();
    return false;
  }
  // An empty script list counts as played at once; Run would never set the flag for it.
  played_ = scripts.empty();
  thread_ = std::thread(&ScriptedKissServer::Run, this, std::move(scripts));
  return true;
}

void ScriptedKissServer::Stop() {
  if (thread_.joinable()) {
    // The byte is never read back, so wake_[0] stays readable and every later poll in Run, SendAll
    // or Sleep sees the stop.
    const char c = 's';
    if (::write(wake_[1], &c, 1) < 0) std::perror("scripted KISS server");
    thread_.join();
  }
  // The descriptors are closed only after the join, so Run no longer uses them. Resetting them to
  // -1 makes a repeated Stop, or the destructor, do nothing.
  for (int* fd : {&listenFd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool ScriptedKissServer::WaitAccepted(int n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (accepted_.load() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ScriptedKissServer::WaitPlayed(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!played_.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::chrono::steady_clock::time_point> ScriptedKissServer::SendTimes() const {
  std::lock_guard lock(timesMutex_);
  return sendTimes_;
}

void ScriptedKissServer::Run(std::vector<ConnectionScript> scripts) {
  std::vector<int> held;  // connections past their script, kept open until Stop
  for (std::size_t next = 0;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // poll blocks with no timeout. After EINTR the revents checks below run again; any other poll
    // error ends the thread.
    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
    // The wake check comes before accept, so a stop wins over a pending connection.
    if (p[1].revents != 0) break;
    if ((p[0].revents & POLLIN) == 0) continue;
    // The socket is non-blocking, so send never blocks where the wake pipe could not interrupt it.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    ++accepted_;
    if (next >= scripts.size()) {
      held.push_back(fd);
      continue;
    }
    // Play returns false only when stopping. A client that went away mid-send still yields true,
    // and the next connection gets the next script.
    const bool keepGoing = Play(fd, scripts[next]);
    const bool closes =
        !scripts[next].empty() && scripts[next].back().kind == ServerStep::Kind::kClose;
    // This is set after the last script's Play returns, that is, after its bytes were all taken by
    // the socket.
    if (++next == scripts.size()) played_ = true;
    if (closes || !keepGoing) {
      ::close(fd);
    } else {
      held.push_back(fd);
    }
    if (!keepGoing) break;
  }
  for (int fd : held) ::close(fd);
}

bool ScriptedKissServer::Play(int fd, const ConnectionScript& script) {
  for (const ServerStep& step : script) {
    switch (step.kind) {
      case ServerStep::Kind::kSend:
        // A failed send is told apart here: if the wake pipe is readable, Run stops; otherwise the
        // client left and the server goes on.
        if (!SendAll(fd, step.bytes)) return !Stopping();  // the client went away, or stop
        {
          // The timestamp is taken after SendAll has handed every byte of the step to the socket.
          std::lock_guard lock(timesMutex_);
          sendTimes_.push_back(std::chrono::steady_clock::now());
        }
        break;
      case ServerStep::Kind::kPause:
        if (!Sleep(step.ms)) return false;
        break;
      // Later steps are not played; Run closes the connection when the last step is Close, and
      // otherwise holds it.
      case ServerStep::Kind::kClose: return true;
    }
  }
  return true;
}

bool ScriptedKissServer::SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // With MSG_NOSIGNAL, a peer that closed yields an error (EPIPE) instead of a SIGPIPE ending
    // the process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      sent_ += static_cast<std::uint64_t>(n);
      continue;
    }
    // A zero return, EAGAIN, EWOULDBLOCK or EINTR means wait for room; any other error ends the
    // step.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    ::poll(p, 2, -1);
    if (p[1].revents != 0) return false;
  }
  return true;
}

bool ScriptedKissServer::Sleep(int ms) {
  pollfd p{wake_[0], POLLIN, 0};
  // A return of 0 means the timeout passed with no stop byte. A readable pipe, or a poll error,
  // gives false.
  return ::poll(&p, 1, ms) == 0;
}

// Sleep(0) checks the pipe without waiting.
bool ScriptedKissServer::Stopping() { return !Sleep(0); }

// Sequence numbers run first, first+1, and so on. For example, n=3 and first=10 give beacons 10,
// 11 and 12, concatenated with no CR LF doubling.
std::vector<std::uint8_t> BeaconFrames(int n, std::uint32_t first, std::uint64_t seed) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < n; ++i) {
    const auto frame = gen::KissFrame(gen::Ax25Frame(
        "Q7KZ", "Q7KZ", gen::BeaconInfo(seed, first + static_cast<std::uint32_t>(i))));
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

}  // namespace ze4::testing
