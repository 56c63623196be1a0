#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ze4 {

namespace {
constexpr std::size_t kFlushAt = 1 << 20;  // write out in pieces of about 1 MiB
}

OutputFile::~OutputFile() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

bool OutputFile::Fail(const char* verb, int err) {
  if (error_.empty()) error_ = std::string("cannot ") + verb + " " + path_ + ": " + std::strerror(err);
  return false;
}

bool OutputFile::Open(const std::string& path, const FileId& protect) {
  path_ = path;
  error_.clear();
  buffer_.clear();
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    ownsFd_ = false;
    return true;
  }
  // Opened without truncating: the file is checked first, and emptied only
  // when it is not the protected one (the log, under this or any other name).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return Fail("create", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail("create", err);
  }
  const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
  if (id.SameFileAs(protect)) {
    ::close(fd);
    error_ = "cannot create " + path + ": it is the log being read";
    return false;
  }
  // Back to blocking writes (O_NONBLOCK only kept a FIFO from blocking the open).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail("create", err);
  }
  fd_ = fd;
  ownsFd_ = true;
  return true;
}

bool OutputFile::Write(std::string_view text) {
  if (Failed() || fd_ < 0) return false;
  buffer_.append(text);
  return buffer_.size() < kFlushAt || Flush();
}

bool OutputFile::Written() {
  if (Failed() || fd_ < 0) {
    buffer_.clear();
    return false;
  }
  return buffer_.size() < kFlushAt || Flush();
}

bool OutputFile::Flush() {
  const char* p = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      buffer_.clear();
      return Fail("write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return !Failed();
  bool ok = !Failed() && Flush();
  if (ownsFd_) {
    if (::close(fd_) != 0 && ok) ok = Fail("write", errno);
  }
  fd_ = -1;
  ownsFd_ = false;
  return ok;
}

}  // namespace ze4
