// Which file a name stands for, and file descriptors that close themselves.
// Shared by the loader (the log) and the report writer (its destination), so
// that an output can be told apart from the log it must never replace.
#pragma once

#include <cstdint>
#include <string>

struct stat;

namespace ze4 {

// Identity of a file on disk (device and inode), to tell whether two names
// are the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool valid = false;
  bool SameFileAs(const FileId& other) const {
    return valid && other.valid && device == other.device && inode == other.inode;
  }
};

// Identity of the file at path, symbolic links followed; invalid when there
// is no such file (or it cannot be reached).
FileId FileIdOf(const std::string& path);
// Identity of the file a stat call described.
FileId FileIdOf(const struct stat& st);

// The absolute path a name leads to: symbolic links on it followed (also a
// link to a file that does not exist yet), links in its folders resolved,
// "." and ".." taken out. Two names of one file that is not there yet give
// the same text. The path itself when it cannot be worked out.
std::string NormalPath(const std::string& path);

// Owns one open file descriptor: closed when the owner goes, movable, never
// copied. -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held (the result of close is not looked at: use Close for
  // a descriptor whose close may report a write failure) and takes fd.
  void Reset(int fd = -1);
  // Closes what is held; false with errno set when close failed.
  bool Close();

 private:
  int fd_ = -1;
};

}  // namespace ze4
