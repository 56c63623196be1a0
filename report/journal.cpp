#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "direct_output.h"
#include "tlm_report.h"

namespace ze4 {

bool JournalFile::Failed() const { return writer_.Failed(); }

std::string JournalFile::Error() const { return writer_.Error(); }

bool JournalFile::Open(const std::string& path, Mode mode, const FileId& protect) {
  Close();
  path_ = path;
  writer_.Reset(path == "-" ? "standard output" : path);
  pending_.size = 0;
  exists_ = false;
  created_ = false;
  way_ = {};
  handedOver_ = 0;
  flushed_ = 0;
  cutBack_ = false;
  id_ = FileId{};
  DirectOutput direct;
  std::string reason;
  if (path == "-") {
    if (!OpenStandardOutput(direct, &reason)) {
      SetError("write", reason);
      return false;
    }
  } else {
    // O_EXCL: created here or not at all. O_NONBLOCK keeps a FIFO from
    // blocking the open of one that exists.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666));
    if (fd) {
      ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
      created_ = true;
      direct.fd = fd.Get();
      direct.owned = std::move(fd);
      struct stat st {};
      if (::fstat(direct.fd, &st) == 0) direct.id = FileIdOf(st);
    } else if (errno != EEXIST) {
      SetError("create", errno);
      return false;
    } else {
      struct stat st {};
      const bool pipeOrDevice = mode == Mode::kNewFileOrPipe && ::stat(path.c_str(), &st) == 0 &&
                                (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
      if (!pipeOrDevice) {
        exists_ = true;
        SetError("create", "it exists already, and a session writes only new files");
        return false;
      }
      if (!OpenExistingOutput(path, direct, &reason)) {
        SetError("write", reason);
        return false;
      }
    }
  }
  if (direct.id.SameFileAs(protect)) {  // a pipe or device the stream is recorded to
    SetError("create", "it is the log being written");
    return false;
  }
  try {
    pending_.bytes.reset(new char[kCapacity]);
    writing_.bytes.reset(new char[kCapacity]);
  } catch (...) {  // out of memory: a file made here does not stay behind
    pending_.bytes.reset();
    writing_.bytes.reset();
    if (created_) ::unlink(path.c_str());
    created_ = false;
    throw;
  }
  id_ = direct.id;
  fd_ = direct.fd;
  ownedFd_ = std::move(direct.owned);
  way_ = direct.way;
  writer_.Start(fd_, way_);
  return true;
}

void JournalFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaxReserve);
    char* out = Reserve(piece);
    if (out == nullptr) return;
    std::memcpy(out, bytes.data(), piece);
    Commit(piece);
    bytes.remove_prefix(piece);
  }
}

char* JournalFile::Reserve(std::size_t n) {
  if (!pending_.bytes || n > kMaxReserve) return nullptr;  // never opened
  if (pending_.size + n > kCapacity) {
    if (fd_ >= 0) {
      Write();
    } else {
      pending_.size = 0;  // closed: nothing is written any more
    }
  }
  return pending_.bytes.get() + pending_.size;
}

void JournalFile::Write() {
  if (fd_ < 0 || pending_.size == 0) return;
  writer_.WaitIdle();
  std::swap(pending_, writing_);
  pending_.size = 0;
  handedOver_ += writing_.size;
  writer_.Submit(writing_.bytes.get(), writing_.size);
}

bool JournalFile::Flush() {
  if (fd_ < 0) {
    pending_.size = 0;
    return !Failed();
  }
  Write();
  writer_.WaitIdle();
  if (!Failed()) {
    flushed_ = handedOver_;
    return true;
  }
  // A file this journal made ends on the last whole flush: no half piece,
  // block or row stays after a failed write (a full disk).
  if (created_ && !cutBack_) {
    cutBack_ = true;
    [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(flushed_));
  }
  return false;
}

bool JournalFile::Close() {
  if (fd_ < 0) return !Failed();
  Flush();
  writer_.Stop();
  if (!ownedFd_.Close()) SetError("write", errno);
  fd_ = -1;
  way_ = {};
  return !Failed();
}

void JournalFile::RemoveCreated() {
  const bool created = std::exchange(created_, false);
  const FileId id = id_;
  if (fd_ >= 0) {
    writer_.DropFromNowOn();
    Close();
  } else {
    ownedFd_.Reset();
  }
  // Only the file this journal made: not one put in its place meanwhile.
  if (created && FileIdOf(path_).SameFileAs(id)) ::unlink(path_.c_str());
}

bool JournalReport::Begin(const std::string& logPath, const FileId& logId) {
  path_ = outputPath_.empty() ? ReportPathBesideLog(logPath, logId) : outputPath_;
  error_.clear();
  if (!file_.Open(path_, JournalFile::Mode::kNewFileOrPipe, logId)) return Failed();
  if (!formatter_) formatter_ = std::make_unique<ReportBlockFormatter>(decimalSep_);
  file_.Append(ReportHeaderText());
  return Flush();
}

bool JournalReport::Failed() {
  error_ = file_.Error();
  return false;
}

bool JournalReport::Take(long long /*k*/, const SnapshotRecord& rec) {
  char* out = file_.Failed() ? nullptr : file_.Reserve(kMaxReportBlockBytes);
  if (out == nullptr) return Failed();
  file_.Commit(static_cast<std::size_t>(formatter_->Format(rec.Payload, out) - out));
  // Handed to the writer in pieces that stay in the cache, whole blocks each,
  // so that formatting and writing overlap.
  if (file_.PendingSize() >= kWriteAt) file_.Write();
  return true;
}

constexpr std::size_t JournalReport::kWriteAt;

bool JournalReport::Flush() { return file_.Flush() || Failed(); }

bool JournalReport::Close() { return file_.Close() || Failed(); }

}  // namespace ze4
