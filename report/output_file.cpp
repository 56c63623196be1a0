#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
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

// ".NAME." with NAME cut to fit: what every temporary of NAME starts with.
std::string TemporaryPrefix(const std::string& name) {
  return "." + name.substr(0, kMaxTempBase) + ".";
}

// A fresh temporary name for NAME in folder: .NAME.PID.XXXXXX.tmp
std::string TemporaryName(const std::string& folder, const std::string& name) {
  return folder + TemporaryPrefix(name) + std::to_string(::getpid()) + "." + UniqueSuffix() +
         ".tmp";
}

// The process a temporary's name carries; 0 when the name is not one.
pid_t ProcessOfTemporary(std::string_view entry, const std::string& prefix) {
  constexpr std::string_view kTmp = ".tmp";
  constexpr std::size_t kSuffix = 6;
  if (!entry.starts_with(prefix) || !entry.ends_with(kTmp)) return 0;
  const std::string_view middle =
      entry.substr(prefix.size(), entry.size() - prefix.size() - kTmp.size());
  const std::size_t dot = middle.find('.');
  if (dot == std::string_view::npos || middle.size() - dot - 1 != kSuffix) return 0;
  pid_t pid = 0;
  const auto [end, err] = std::from_chars(middle.data(), middle.data() + dot, pid);
  if (err != std::errc() || end != middle.data() + dot || pid <= 0) return 0;
  return pid;
}

// The replaced file's group and permission bits, and its owner where this
// process may give it away (root): a run under sudo leaves the operator's
// report theirs. Where not allowed, the file keeps what it was created with.
void KeepOwnerAndBits(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  // After the owner: a change of owner clears the set-ID bits.
  ::fchmod(fd, old.st_mode & 07777);
}

// O_TMPFILE files are named through /proc/self/fd, which needs no privilege.
bool CanNameUnnamedFiles() { return ::access("/proc/self/fd", X_OK) == 0; }

}  // namespace

void RemoveLeftoverTemporaries(const std::string& folder, const std::string& name) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                                ::closedir);
  if (!dir) return;
  const std::string prefix = TemporaryPrefix(name);
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir.get())) {
    const pid_t pid = ProcessOfTemporary(entry->d_name, prefix);
    if (pid == 0 || pid == self) continue;
    // Only a process that is certainly gone: one that exists, under any
    // user, may still be writing.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + entry->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, const FileId& protect) {
  Discard();
  path_ = path;
  finalPath_.clear();
  folder_.clear();
  tempPath_.clear();
  replacing_ = false;
  way_ = {};
  takeBack_ = false;
  writer_.Reset(path == "-" ? "standard output" : path);
  fill_ = 0;
  if (path == "-") {
    DirectOutput out;
    std::string reason;
    if (!OpenStandardOutput(out, &reason)) {
      SetError("write", reason);
      return false;
    }
    if (out.id.SameFileAs(protect)) {
      SetError("write", "it is the log being read");
      return false;
    }
    fd_ = out.fd;
    ownedFd_ = std::move(out.owned);
    way_ = out.way;
    // A regular file: what this output added can be cut off again.
    takeBack_ = out.regular;
    takeBackTo_ = out.start;
    takeBackAppending_ = out.appending;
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
    if (!byCaller_) pending_.reset(new char[kBufferSize + kMaxReserve]);
  } catch (...) {  // out of memory: nothing may stay behind
    filling_.reset();
    pending_.reset();
    DropFile();
    throw;
  }
  writer_.Start(fd_, way_, !byCaller_);
  return true;
}

bool OutputFile::OpenDirect(const FileId& protect) {
  // Opened without waiting and without O_CREAT: the file exists, and if it
  // went away meanwhile nothing is created in its place without a temporary.
  DirectOutput out;
  std::string reason;
  if (!OpenExistingOutput(path_, out, &reason)) {
    SetError("write", reason);
    return false;
  }
  if (out.id.SameFileAs(protect)) {
    SetError("create", "it is the log being read");
    return false;
  }
  fd_ = out.fd;
  ownedFd_ = std::move(out.owned);
  way_ = out.way;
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
  folder_ = slash == std::string::npos ? "" : finalPath_.substr(0, slash + 1);
  if (finalPath_.size() == folder_.size()) {
    SetError("create", EISDIR);
    return false;
  }
  RemoveLeftoverTemporaries(folder_, finalPath_.substr(folder_.size()));
  if (!OpenTemporary()) return false;
  if (existing != nullptr) KeepOwnerAndBits(fd_, *existing);
  replacing_ = true;
  return true;
}

bool OutputFile::OpenTemporary() {
  // Unnamed first: it vanishes with the process, whatever ends it. With the
  // permissions a plain create gives (0666 less the umask).
  if (!namedTemporary_ && CanNameUnnamedFiles()) {
    UniqueFd fd(
        ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd) {
      fd_ = fd.Get();
      ownedFd_ = std::move(fd);
      return true;
    }
    // Not supported by this file system, or refused: a named one says why.
  }
  const std::string name = finalPath_.substr(folder_.size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TemporaryName(folder_, name);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) {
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

bool OutputFile::NameTemporary() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const std::string name = finalPath_.substr(folder_.size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TemporaryName(folder_, name);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tempPath_ = std::move(temp);
      return true;
    }
    if (errno != EEXIST) break;
  }
  SetError("replace", errno);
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
  if (byCaller_) {
    writer_.WriteHere(filling_.get(), fill_);
    fill_ = 0;
    return;
  }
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

bool OutputFile::Complete() {
  if (fd_ < 0) return !Failed();
  StopWriter(false);
  return !Failed();
}

bool OutputFile::Close() {
  if (fd_ < 0) return !Failed();
  StopWriter(false);
  // An unnamed temporary is named before its descriptor closes, which
  // would free it.
  if (replacing_ && tempPath_.empty() && !Failed()) NameTemporary();
  if (!ownedFd_.Close()) SetError("write", errno);
  fd_ = -1;
  way_ = {};
  takeBack_ = false;
  if (replacing_) {
    if (!Failed() && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
      SetError("replace", errno);
    }
    if (Failed() && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    replacing_ = false;
  }
  return !Failed();
}

void OutputFile::Discard() {
  if (fd_ < 0) return;
  StopWriter(true);
  if (takeBack_) {
    // Standard output is a regular file: cut off what this output added,
    // so that the file is as it was before the run.
    if (::ftruncate(fd_, takeBackTo_) == 0 && !takeBackAppending_) {
      ::lseek(fd_, takeBackTo_, SEEK_SET);
    }
  }
  DropFile();
}

void OutputFile::DropFile() {
  ownedFd_.Reset();
  fd_ = -1;
  way_ = {};
  takeBack_ = false;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
  replacing_ = false;
}

}  // namespace ze4
