#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace ze4 {

namespace {

// Six letters or digits, different for every call in every process.
std::string UniqueSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(::getpid()) << 40) ^
      (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64 finaliser: neighbouring inputs give unrelated names.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out(6, ' ');
  for (char& c : out) {
    c = kChars[x % (sizeof kChars - 1)];
    x /= sizeof kChars - 1;
  }
  return out;
}

// A file name stays within the 255 bytes a folder entry may have.
constexpr std::size_t kMaxTempBase = 200;

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, const FileId& protect) {
  Discard();
  path_ = path;
  finalPath_.clear();
  tempPath_.clear();
  writer_.Reset(path);
  fill_ = 0;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
  } else {
    if (path.empty()) {
      SetError("create", "the name is empty");
      return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (FileIdOf(st).SameFileAs(protect)) {
        SetError("create", "it is the log being read");
        return false;
      }
      if (S_ISDIR(st.st_mode)) {
        SetError("create", EISDIR);
        return false;
      }
      if (!S_ISREG(st.st_mode) ? !OpenDirect(protect) : !OpenReplacement(&st)) return false;
    } else if (errno == ENOENT) {
      if (!OpenReplacement(nullptr)) return false;
    } else {
      SetError("create", errno);
      return false;
    }
  }
  try {
    filling_.reset(new char[kBufferSize + kMaxReserve]);
    pending_.reset(new char[kBufferSize + kMaxReserve]);
  } catch (...) {  // out of memory: nothing may stay behind
    filling_.reset();
    pending_.reset();
    DropFile();
    throw;
  }
  writer_.Start(fd_);
  return true;
}

bool OutputFile::OpenDirect(const FileId& protect) {
  // O_NONBLOCK keeps a pipe without a reader from blocking the open; it is
  // cleared again before writing. No O_CREAT: the file exists, and if it went
  // away meanwhile nothing is created in its place without a temporary.
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENXIO) {
      SetError("write", "no program is reading the pipe");
    } else {
      SetError("create", errno);
    }
    return false;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    SetError("create", errno);
    return false;
  }
  if (FileIdOf(st).SameFileAs(protect)) {
    SetError("create", "it is the log being read");
    return false;
  }
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  fd_ = fd.Get();
  ownedFd_ = std::move(fd);
  return true;
}

bool OutputFile::OpenReplacement(const struct stat* existing) {
  // A file the user may not write stays protected, as it was when files were
  // written in place: replacing it would need only the folder's permission.
  if (existing != nullptr && ::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
    SetError("create", errno);
    return false;
  }
  // Symbolic links on the name are followed, so that a link keeps pointing at
  // the new file instead of being replaced by it.
  finalPath_ = NormalPath(path_);
  const std::size_t slash = finalPath_.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : finalPath_.substr(0, slash + 1);
  const std::string name = finalPath_.substr(folder.size());
  if (name.empty()) {
    SetError("create", EISDIR);
    return false;
  }
  // Created exclusively, with the permissions a plain create gives (0666
  // less the umask).
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + "." + name.substr(0, kMaxTempBase) + "." + UniqueSuffix() + ".tmp";
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) {
      // A replaced file keeps its permissions, as it would written in place.
      if (existing != nullptr) ::fchmod(fd.Get(), existing->st_mode & 0777);
      tempPath_ = std::move(temp);
      fd_ = fd.Get();
      ownedFd_ = std::move(fd);
      return true;
    }
    if (errno != EEXIST) break;
  }
  SetError("create", errno);
  return false;
}

bool OutputFile::Failed() const { return writer_.Failed(); }

std::string OutputFile::Error() const { return writer_.Error(); }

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

bool OutputFile::WriteNow(const char* data, std::size_t size) {
  if (fd_ < 0) return false;
  if (fill_ > 0) HandOver();
  writer_.WaitIdle();
  writer_.WriteHere(data, size);
  return !Failed();
}

void OutputFile::HandOver() {
  writer_.WaitIdle();
  std::swap(filling_, pending_);
  writer_.Submit(pending_.get(), fill_);
  fill_ = 0;
}

void OutputFile::StopWriter(bool discard) {
  if (discard) {
    writer_.DropFromNowOn();
  } else if (fill_ > 0) {
    HandOver();
  }
  writer_.Stop();
  fill_ = 0;
  filling_.reset();
  pending_.reset();
}

bool OutputFile::Close() {
  if (fd_ < 0) return !Failed();
  StopWriter(false);
  if (!ownedFd_.Close()) SetError("write", errno);
  fd_ = -1;
  if (!tempPath_.empty()) {
    if (!Failed() && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
      SetError("replace", errno);
    }
    if (Failed()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  return !Failed();
}

void OutputFile::Discard() {
  if (fd_ < 0) return;
  StopWriter(true);
  DropFile();
}

void OutputFile::DropFile() {
  ownedFd_.Reset();
  fd_ = -1;
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

}  // namespace ze4
