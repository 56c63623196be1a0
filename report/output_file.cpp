#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ze4 {

OutputFile::OutputFile()
    : filling_(new char[kBufferSize + kMaxReserve]),
      pending_(new char[kBufferSize + kMaxReserve]) {}

OutputFile::~OutputFile() { Close(); }

void OutputFile::SetError(const char* verb, int err) {
  if (error_.empty())
    error_ = std::string("cannot ") + verb + " " + path_ + ": " + std::strerror(err);
}

bool OutputFile::Open(const std::string& path, const FileId& protect) {
  Close();
  path_ = path;
  error_.clear();
  fill_ = 0;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    ownsFd_ = false;
  } else {
    // Opened without truncating: the file is checked first, and emptied only
    // when it is not the protected one (the log, under this or any other name).
    // O_NONBLOCK keeps a FIFO from blocking the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
      SetError("create", errno);
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      SetError("create", errno);
      ::close(fd);
      return false;
    }
    const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    true};
    if (id.SameFileAs(protect)) {
      error_ = "cannot create " + path + ": it is the log being read";
      ::close(fd);
      return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
      SetError("create", errno);
      ::close(fd);
      return false;
    }
    fd_ = fd;
    ownsFd_ = true;
  }
  stop_ = false;
  writer_ = std::thread(&OutputFile::WriterLoop, this);
  return true;
}

bool OutputFile::Failed() {
  std::lock_guard lock(mutex_);
  return !error_.empty();
}

const std::string& OutputFile::Error() {
  std::lock_guard lock(mutex_);
  return error_;
}

char* OutputFile::Reserve(std::size_t n) {
  if (fd_ < 0 || n > kMaxReserve) return nullptr;
  if (fill_ + n > kBufferSize) HandOver();
  if (Failed()) return nullptr;
  return filling_.get() + fill_;
}

bool OutputFile::Write(std::string_view text) {
  while (!text.empty()) {
    const std::size_t piece = std::min(text.size(), kMaxReserve);
    char* out = Reserve(piece);
    if (out == nullptr) return false;
    std::memcpy(out, text.data(), piece);
    Commit(piece);
    text.remove_prefix(piece);
  }
  return fd_ >= 0 && !Failed();
}

void OutputFile::HandOver() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return !busy_; });
  std::swap(filling_, pending_);
  pendingSize_ = fill_;
  fill_ = 0;
  busy_ = true;
  cv_.notify_all();
}

void OutputFile::WaitIdle() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return !busy_; });
}

void OutputFile::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return busy_ || stop_; });
    if (busy_) {
      const bool failed = !error_.empty();
      lock.unlock();
      if (!failed) WriteAll(pending_.get(), pendingSize_);  // a failed output writes nothing more
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    } else if (stop_) {
      return;
    }
  }
}

bool OutputFile::WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      std::lock_guard lock(mutex_);
      SetError("write", err);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return !Failed();
  if (fill_ > 0) HandOver();
  WaitIdle();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  writer_.join();
  if (ownsFd_ && ::close(fd_) != 0) SetError("write", errno);
  fd_ = -1;
  ownsFd_ = false;
  return !Failed();
}

}  // namespace ze4
