#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tlm_report.h"

namespace ze4 {

bool JournalFile::Failed() const { return writer_.Failed(); }

std::string JournalFile::Error() const { return writer_.Error(); }

bool JournalFile::Open(const std::string& path, Mode mode, const FileId& protect) {
  Close();
  path_ = path;
  writer_.Reset(path);
  pending_.size = 0;
  exists_ = false;
  id_ = FileId{};
  if (path == "-") {
    fd_ = STDOUT_FILENO;
  } else {
    // Opened without truncating: the file is checked first, and emptied only
    // when it is not the protected one. O_NONBLOCK keeps a FIFO from blocking
    // the open.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    if (mode == Mode::kCreateNew) flags |= O_EXCL;
    UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd) {
      exists_ = errno == EEXIST && mode == Mode::kCreateNew;
      SetError("create", errno);
      return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
      SetError("create", errno);
      return false;
    }
    const FileId id = FileIdOf(st);
    if (id.SameFileAs(protect)) {
      writer_.SetError("create", "it is the log being written");
      return false;
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG(st.st_mode) && ::ftruncate(fd.Get(), 0) != 0) {
      SetError("create", errno);
      return false;
    }
    id_ = id;
    fd_ = fd.Get();
    ownedFd_ = std::move(fd);
  }
  writer_.Start(fd_);
  return true;
}

void JournalFile::Append(std::string_view bytes) {
  std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
  Commit(bytes.size());
}

char* JournalFile::Reserve(std::size_t n) {
  if (pending_.size + n > pending_.capacity) {
    const std::size_t capacity = std::max(pending_.size + n, 2 * pending_.capacity);
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (pending_.size > 0) std::memcpy(bytes.get(), pending_.bytes.get(), pending_.size);
    pending_.bytes = std::move(bytes);
    pending_.capacity = capacity;
  }
  return pending_.bytes.get() + pending_.size;
}

void JournalFile::Write() {
  if (fd_ < 0 || pending_.size == 0) return;
  writer_.WaitIdle();
  std::swap(pending_, writing_);
  pending_.size = 0;
  writer_.Submit(writing_.bytes.get(), writing_.size);
}

bool JournalFile::Flush() {
  if (fd_ < 0) {
    pending_.size = 0;
    return !Failed();
  }
  Write();
  writer_.WaitIdle();
  return !Failed();
}

bool JournalFile::Close() {
  if (fd_ < 0) return !Failed();
  Flush();
  writer_.Stop();
  if (!ownedFd_.Close()) SetError("write", errno);
  fd_ = -1;
  return !Failed();
}

bool JournalReport::WriteReportHeader(const std::string& logPath, const FileId& logId) {
  path_ = outputPath_.empty() ? ReportPathBesideLog(logPath, logId) : outputPath_;
  error_.clear();
  if (!file_.Open(path_, JournalFile::Mode::kReplace, logId)) return Failed();
  file_.Append(ReportHeaderText());
  return Flush();
}

bool JournalReport::Failed() {
  error_ = file_.Error();
  return false;
}

bool JournalReport::AppendReportBlock(const SnapshotRecord& rec) {
  if (file_.Failed()) return Failed();
  if (!formatter_) formatter_ = std::make_unique<ReportBlockFormatter>(decimalSep_);
  char* out = file_.Reserve(kMaxReportBlockBytes);
  file_.Commit(static_cast<std::size_t>(formatter_->Format(rec, out) - out));
  // Handed to the writer in pieces that stay in the cache, whole blocks each,
  // so that formatting and writing overlap.
  if (file_.PendingSize() >= kWriteAt) file_.Write();
  return true;
}

constexpr std::size_t JournalReport::kWriteAt;

bool JournalReport::Flush() { return file_.Flush() || Failed(); }

bool JournalReport::CloseReport() { return file_.Close() || Failed(); }

}  // namespace ze4
