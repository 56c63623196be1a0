#include "direct_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stop_request.h"

namespace ze4 {

namespace {

constexpr const char* kNoReader = "no program is reading the pipe";

bool gStandardOutputClosed = false;  // when the program started

// A descriptor of its own for the pipe or terminal at `name`, non-blocking.
UniqueFd OpenNonBlocking(const char* name) {
  return UniqueFd(::open(name, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

}  // namespace

void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) continue;
    if (fd == STDOUT_FILENO) gStandardOutputClosed = true;
  }
}

bool OpenStandardOutput(DirectOutput& out, std::string* reason) {
  out = DirectOutput{};
  if (gStandardOutputClosed) {
    *reason = "it was closed when the program started";
    return false;
  }
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  out.fd = STDOUT_FILENO;
  out.id = FileIdOf(st);
  if (S_ISSOCK(st.st_mode)) {
    out.socket = true;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    UniqueFd own = OpenNonBlocking("/proc/self/fd/1");
    if (own) {
      out.fd = own.Get();
      out.owned = std::move(own);
    } else if (errno == ENXIO) {
      *reason = kNoReader;
      return false;
    }
    // Otherwise (no /proc) descriptor 1 is written as it is, blocking.
  }
  return true;
}

bool OpenExistingOutput(const std::string& path, DirectOutput& out, std::string* reason) {
  out = DirectOutput{};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    *reason = "it is a socket, which is not opened by name";
    return false;
  }
  UniqueFd fd = OpenNonBlocking(path.c_str());
  if (!fd) {
    *reason = errno == ENXIO ? kNoReader : std::strerror(errno);
    return false;
  }
  if (::fstat(fd.Get(), &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  out.id = FileIdOf(st);
  out.fd = fd.Get();
  out.owned = std::move(fd);
  return true;
}

int WriteFully(int fd, bool socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n =
        socket ? ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, data, size);
    if (n >= 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (errno != EINTR && errno != EAGAIN) return errno;
    // Full (or a signal came): wait for room, but not past a stop.
    if (StopRequested()) return kStoppedWhileWaiting;
    if (errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  return 0;
}

std::string WriteFailureText(int code) {
  if (code == kStoppedWhileWaiting) return "stopped while waiting for the reader to take more";
  if (code == EPIPE) return std::string(kNoReader) + " any more";
  return std::strerror(code);
}

}  // namespace ze4
