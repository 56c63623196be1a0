#include "loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "address.h"
#include "beacon.h"
#include "framing.h"

namespace ze4 {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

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

std::string Bytes(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Opens the log for reading when it is a regular file. The type is checked
// before opening, so that a FIFO never blocks, and again on the open file.
UniqueFd OpenLog(const std::string& path, FileId& id, std::uint64_t& size, std::string& error) {
  if (path.empty()) {
    error = "cannot open log: the log name is empty";
    return UniqueFd();
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = Errno("cannot open log", path, errno);
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    error = NotRegular(path, st.st_mode);
    return UniqueFd();
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = Errno("cannot open log", path, errno);
    return fd;
  }
  if (::fstat(fd.Get(), &st) != 0) {
    error = Errno("cannot read log", path, errno);
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {  // replaced by something else between the two looks
    error = NotRegular(path, st.st_mode);
    return UniqueFd();
  }
  id = FileIdOf(st);
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// The report side of one load: records a failure once, with its reason, and
// ends the report the way the load ended.
class ReportKeeper {
 public:
  ReportKeeper(ReportTarget* report, LoadResult& result, LoadObserver& observer)
      : report_(report), result_(result), observer_(observer) {}

  // Creates the report when there is one and the setting is on.
  void Start(const std::string& logPath, const FileId& logId) {
    if (report_ == nullptr || !observer_.WriteTLMFileChecked()) return;
    result_.reportStarted = true;
    writing_ = report_->WriteReportHeader(logPath, logId);
    result_.reportPath = report_->ReportPath();
    if (!writing_) Failed();
  }
  // Appends the block of rec when the setting is on at this moment.
  void Append(const SnapshotRecord& rec) {
    if (writing_ && observer_.WriteTLMFileChecked() && !report_->AppendReportBlock(rec)) Failed();
  }
  // Puts the complete report in place (keep) or drops it, leaving the
  // previous file as it was.
  void Finish(bool keep) {
    if (!result_.reportStarted) return;
    if (keep && writing_) {
      if (report_->CloseReport()) {
        result_.reportWritten = true;
      } else {
        Failed();
      }
    } else {
      report_->DiscardReport();
    }
    writing_ = false;
  }

 private:
  void Failed() {
    writing_ = false;
    result_.reportFailed = true;
    result_.reportError = report_->Error();
    observer_.Problem(result_.reportError);
  }

  ReportTarget* report_;
  LoadResult& result_;
  LoadObserver& observer_;
  bool writing_ = false;
};

}  // namespace

LoadResult BeaconLoader::LoadBeaconLog(const std::string& path, LoadObserver& observer,
                                       ReportTarget* report) {
  LoadResult result;
  if (loading_) {  // called again from an observer callback: one load at a time
    result.logError = "cannot read log " + path + ": another log is still loading";
    observer.Problem(result.logError);
    observer.LoadEnded(result);
    return result;
  }
  FileId logId;
  const UniqueFd fd = OpenLog(path, logId, result.fileSize, result.logError);
  if (!fd) {
    observer.Problem(result.logError);
    observer.LoadEnded(result);
    return result;
  }
  result.logOpened = true;
  loading_ = true;
  const std::uint64_t fileSize = result.fileSize;
  ReportKeeper keeper(report, result, observer);
  store_.SetRetain(retain_);
  store_.BeginLoad();
  SnapshotRecord rec;  // the beacon just decoded, for the report and the observer

  const auto examine = [&](const Frame& frame) {
    if (frame.positions < kAddressPositions) return;  // too short to hold both addresses
    ++result.framesExamined;
    AddressChars source;
    observer.SourceCall(AddressText(frame.buffer, kSourcePos, source));
    if (!IsBeacon(frame.buffer, frame.positions)) return;
    DecodeBeacon(frame.buffer, rec);
    store_.Append(rec.Payload);
    keeper.Append(rec);
    observer.BeaconDecoded(store_.SnapshotCount(), rec);
  };

  try {
    observer.LoadStarted(path, fileSize);
    // The report is created only once the log is known to be readable.
    keeper.Start(path, logId);

    FrameCollector collector;
    std::vector<std::uint8_t> block(kBlockSize);
    // Only what the log held when it was opened is read: a log that keeps
    // growing (a writer still appending) cannot keep the load going for ever.
    while (result.bytesRead < fileSize) {
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(block.size(), fileSize - result.bytesRead));
      const ssize_t n = ::read(fd.Get(), block.data(), want);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        result.readFailed = true;
        result.logError = "cannot read log " + path + " after " + Bytes(result.bytesRead) + " of " +
                          Bytes(fileSize) + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) {
        struct stat st {};
        const std::string now = ::fstat(fd.Get(), &st) == 0
                                    ? Bytes(static_cast<std::uint64_t>(st.st_size)) + " now"
                                    : std::string("its size now unknown");
        result.logChanged = true;
        result.logError = "log " + path + " shrank while being read: " + Bytes(fileSize) +
                          " when opened, " + now + "; the load ends after " +
                          Bytes(result.bytesRead);
        break;
      }
      result.bytesRead += static_cast<std::uint64_t>(n);
      collector.Feed(block.data(), static_cast<std::size_t>(n), examine);
      observer.LetEventsRun(result.bytesRead, fileSize);
      if (observer.StopRequested()) {
        result.stopped = true;
        break;
      }
    }
    if (!result.stopped) collector.Finish(examine);
  } catch (const std::bad_alloc&) {
    result.outOfMemory = true;
  }

  if (result.outOfMemory) {
    // The store counts a snapshot only once it is kept, so its count is the
    // number of complete ones.
    const long long kept = store_.SnapshotCount();
    result.logError = "cannot read log " + path + ": out of memory after " + std::to_string(kept) +
                      (kept == 1 ? " beacon" : " beacons");
  }
  if (result.readFailed || result.logChanged || result.outOfMemory) {
    observer.Problem(result.logError);
  }
  // An interrupted load leaves the previous report; a log that changed or
  // failed under the loader still gets the report of what was read.
  keeper.Finish(!result.stopped && !result.outOfMemory);

  result.beacons = store_.SnapshotCount();
  loading_ = false;
  observer.LoadEnded(result);
  return result;
}

}  // namespace ze4
