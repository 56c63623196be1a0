/*
 * Identifies files by device and inode from stat, turns a name into one absolute path by following
 * links hop by hop, and closes the descriptors UniqueFd owns.
 */
#include "file_id.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace ze4 {

FileId FileIdOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

FileId FileIdOf(const std::string& path) {
  struct stat st {};
  // A failed stat gives the default FileId, whose valid is false.
  if (::stat(path.c_str(), &st) != 0) return FileId{};
  return FileIdOf(st);
}

std::string NormalPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  // Links on the name itself, one hop at a time: weakly_canonical leaves a
  // link to a missing file unresolved.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    // A relative link target is taken from the link's own folder.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  fs::path normal = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : normal.string();
}

void UniqueFd::Reset(int fd) {
  // Taking the descriptor already held does not close it.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  // Released before closing, so the object holds -1 even when close fails.
  const int fd = Release();
  return ::close(fd) == 0;
}

}  // namespace ze4
