#include "loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "address.h"
#include "beacon.h"
#include "framing.h"

namespace ze4 {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string NotRegular(const std::string& path, mode_t mode) {
  return "cannot read log " + path + ": it is " + KindOf(mode) + ", not a log file";
}

std::string Errno(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// Opens the log for reading when it is a regular file. The type is checked
// before opening, so that a FIFO never blocks, and again on the open file.
int OpenLog(const std::string& path, FileId& id, std::uint64_t& size, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = Errno("cannot open log", path, errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = NotRegular(path, st.st_mode);
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = Errno("cannot open log", path, errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = NotRegular(path, st.st_mode);
    ::close(fd);
    return -1;
  }
  id = IdOf(st);
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

FileId FileIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileId{};
  return IdOf(st);
}

LoadResult BeaconLoader::LoadBeaconLog(const std::string& path, LoadObserver& observer,
                                       ReportTarget* report) {
  LoadResult result;
  if (loading_) {  // called again from an observer callback: one load at a time
    result.logError = "cannot read log " + path + ": another log is still loading";
    observer.Problem(result.logError);
    return result;
  }
  FileId logId;
  std::uint64_t fileSize = 0;
  const int fd = OpenLog(path, logId, fileSize, result.logError);
  if (fd < 0) {
    observer.Problem(result.logError);
    observer.LoadEnded(result);
    return result;
  }
  result.logOpened = true;
  loading_ = true;
  observer.LoadStarted(path, fileSize);

  // The report is created only once the log is known to be readable.
  bool reporting = false;
  if (report != nullptr && observer.WriteTLMFileChecked()) {
    result.reportStarted = true;
    reporting = report->WriteReportHeader(path, logId);
    result.reportPath = report->ReportPath();
    if (!reporting) {
      result.reportFailed = true;
      result.reportError = report->Error();
      observer.Problem(result.reportError);
    }
  }

  store_.SetRetain(retain_);
  store_.BeginLoad();

  const auto examine = [&](const Frame& frame) {
    if (frame.positions < kAddressPositions) return;  // too short to hold both addresses
    ++result.framesExamined;
    const std::string destination = AddressText(frame.buffer, kDestinationPos);
    const std::string source = AddressText(frame.buffer, kSourcePos);
    observer.SourceCall(source);
    if (!IsBeacon(destination, source, frame.positions)) return;
    SnapshotRecord& rec = store_.Append();
    DecodeBeacon(frame.buffer, rec);
    const long long k = store_.SnapshotCount();
    if (reporting && observer.WriteTLMFileChecked() && !report->AppendReportBlock(rec)) {
      reporting = false;
      result.reportFailed = true;
      result.reportError = report->Error();
      observer.Problem(result.reportError);
    }
    observer.BeaconDecoded(k, rec);
  };

  FrameCollector collector;
  std::vector<std::uint8_t> block(kBlockSize);
  // Only what the log held when it was opened is read: a log that keeps
  // growing (a writer still appending) cannot keep the load going for ever.
  while (result.bytesRead < fileSize) {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(block.size(), fileSize - result.bytesRead));
    const ssize_t n = ::read(fd, block.data(), want);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.readFailed = true;
      result.logError = Errno("cannot read log", path, errno);
      observer.Problem(result.logError);
      break;
    }
    if (n == 0) break;  // the log shrank while being read
    result.bytesRead += static_cast<std::uint64_t>(n);
    collector.Feed(block.data(), static_cast<std::size_t>(n), examine);
    observer.LetEventsRun(result.bytesRead, fileSize);
    if (observer.StopRequested()) {
      result.stopped = true;
      break;
    }
  }
  if (!result.stopped) collector.Finish(examine);
  ::close(fd);

  if (reporting && !report->CloseReport()) {
    result.reportFailed = true;
    result.reportError = report->Error();
    observer.Problem(result.reportError);
  } else if (result.reportStarted && !reporting) {
    report->CloseReport();  // already failed and reported; just release the file
  }

  result.beacons = store_.SnapshotCount();
  loading_ = false;
  observer.LoadEnded(result);
  return result;
}

}  // namespace ze4
