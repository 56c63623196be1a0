#include "direct_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "stop_request.h"

namespace ze4 {

namespace {

constexpr const char* kNoReader = "no program is reading the pipe";

bool gClosedAtStart[3] = {false, false, false};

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
    gClosedAtStart[fd] = true;
  }
}

bool StandardStreamWasClosed(int fd) { return fd >= 0 && fd <= 2 && gClosedAtStart[fd]; }

bool OpenStandardOutput(DirectOutput& out, std::string* reason) {
  out = DirectOutput{};
  if (gClosedAtStart[STDOUT_FILENO]) {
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
  if (S_ISREG(st.st_mode)) {
    // Where this output's bytes begin, so that a dropped output can be taken back.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    out.regular = true;
    out.appending = flags != -1 && (flags & O_APPEND) != 0;
    const off_t at = out.appending ? st.st_size : ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    out.start = at < 0 ? 0 : at;
  } else if (S_ISSOCK(st.st_mode)) {
    out.way.socket = true;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    UniqueFd own = OpenNonBlocking("/proc/self/fd/1");
    if (own) {
      out.fd = own.Get();
      out.owned = std::move(own);
    } else if (errno == ENXIO) {
      *reason = kNoReader;
      return false;
    } else {
      // Refused (another user's pipe or terminal) or no /proc: descriptor 1
      // as it is, in pieces it takes without blocking once it says it has room.
      out.way.waitChunk = S_ISFIFO(st.st_mode) ? PIPE_BUF : 256;
    }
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

int WriteFully(int fd, const WriteWay& way, const char* data, std::size_t size) {
  while (size > 0) {
    if (way.waitChunk > 0) {
      // Blocking: written only once it says it has room, a piece it takes whole.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) {
        if (StopRequested()) return kStoppedWhileWaiting;
        continue;
      }
    }
    const ssize_t n = way.socket      ? ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                      : way.waitChunk ? ::write(fd, data, std::min(size, way.waitChunk))
                                      : ::write(fd, data, size);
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
