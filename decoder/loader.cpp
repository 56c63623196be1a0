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
    if (report_ == nullptr || !observer_.WriteReport()) return;
    result_.reportStarted = true;
    writing_ = report_->WriteReportHeader(logPath, logId);
    result_.reportPath = report_->ReportPath();
    if (!writing_) Failed();
  }
  // Appends the block of rec when the setting is on at this moment.
  void Append(const SnapshotRecord& rec) {
    if (writing_ && observer_.WriteReport() && !report_->AppendReportBlock(rec)) Failed();
  }
  // Writes out the blocks appended so far (after each piece of a stream).
  void Flush() {
    if (writing_ && !report_->Flush()) Failed();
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

// One load from start to end, whatever its source (a file or a stream): the
// observer and report it talks to, the frame collector, and the examination
// every frame goes through.
struct BeaconLoader::Load {
  Load(LoadObserver& o, ReportTarget* report, SnapshotStore& s, std::string logName)
      : observer(o), store(s), keeper(report, result, o), name(std::move(logName)) {}

  LoadObserver& observer;
  SnapshotStore& store;
  LoadResult result;
  ReportKeeper keeper;
  std::string name;
  FrameCollector collector;
  SnapshotRecord rec;     // the beacon just decoded, for the report and the observer
  bool seenFend = false;  // the input has reached its first FEND
  bool inFrame = false;   // bytes came after the last FEND

  void Examine(const Frame& frame) {
    if (frame.positions < kAddressPositions) return;  // too short to hold both addresses
    ++result.framesExamined;
    AddressChars source;
    observer.SourceCall(AddressText(frame.buffer, kSourcePos, source));
    if (!IsBeacon(frame.buffer, frame.positions)) return;
    DecodeBeacon(frame.buffer, rec);
    store.Append(rec.Payload);
    keeper.Append(rec);
    observer.BeaconDecoded(store.SnapshotCount(), rec);
  }

  void Feed(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    result.bytesRead += n;
    collector.Feed(data, n, [this](const Frame& frame) { Examine(frame); });
    seenFend = seenFend || std::memchr(data, FEND, n) != nullptr;
    inFrame = seenFend && data[n - 1] != FEND;
  }

  void Finish() {
    collector.Finish([this](const Frame& frame) { Examine(frame); });
  }
};

BeaconLoader::BeaconLoader() = default;
BeaconLoader::~BeaconLoader() = default;

void BeaconLoader::StartLoad(const std::string& name, const FileId& nameId, LoadObserver& observer,
                             ReportTarget* report, LoadResult result) {
  load_ = std::make_unique<Load>(observer, report, store_, name);
  load_->result = std::move(result);
  store_.SetRetain(retain_);
  store_.BeginLoad();
  try {
    observer.LoadStarted(name, load_->result.fileSize);
    // The report is created only once the log is known to be readable.
    load_->keeper.Start(name, nameId);
  } catch (const std::bad_alloc&) {
    load_->result.outOfMemory = true;
  }
}

LoadResult BeaconLoader::FinishLoad() {
  Load& load = *load_;
  LoadResult& result = load.result;
  if (result.outOfMemory) {
    // The store counts a snapshot only once it is kept, so its count is the
    // number of complete ones.
    const long long kept = store_.SnapshotCount();
    result.logError = "cannot read log " + load.name + ": out of memory after " +
                      std::to_string(kept) + (kept == 1 ? " beacon" : " beacons");
  }
  if (result.readFailed || result.logChanged || result.outOfMemory) {
    load.observer.Problem(result.logError);
  }
  // A stop asked for while the last blocks were read still drops the report:
  // asked once more right before the report would be put in place.
  if (!result.stopped && !result.outOfMemory && load.observer.StopRequested()) {
    result.stopped = true;
  }
  // An interrupted load leaves the previous report; a log that changed or
  // failed under the loader still gets the report of what was read.
  load.keeper.Finish(!result.stopped && !result.outOfMemory);

  result.beacons = store_.SnapshotCount();
  LoadResult ended = std::move(result);
  LoadObserver& observer = load.observer;
  load_.reset();
  observer.LoadEnded(ended);
  return ended;
}

LoadResult BeaconLoader::LoadBeaconLog(const std::string& path, LoadObserver& observer,
                                       ReportTarget* report) {
  LoadResult result;
  if (Loading()) {  // called again from an observer callback: one load at a time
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
  const std::uint64_t fileSize = result.fileSize;
  StartLoad(path, logId, observer, report, std::move(result));
  Load& load = *load_;
  LoadResult& res = load.result;

  try {
    std::vector<std::uint8_t> block(res.outOfMemory ? 0 : kBlockSize);
    // Only what the log held when it was opened is read: a log that keeps
    // growing (a writer still appending) cannot keep the load going for ever.
    while (!res.outOfMemory && res.bytesRead < fileSize) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), fileSize - res.bytesRead));
      const ssize_t n = ::read(fd.Get(), block.data(), want);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        res.readFailed = true;
        res.logError = "cannot read log " + path + " after " + Bytes(res.bytesRead) + " of " +
                       Bytes(fileSize) + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) {
        struct stat st {};
        const std::string now = ::fstat(fd.Get(), &st) == 0
                                    ? Bytes(static_cast<std::uint64_t>(st.st_size)) + " now"
                                    : std::string("its size now unknown");
        res.logChanged = true;
        res.logError = "log " + path + " shrank while being read: " + Bytes(fileSize) +
                       " when opened, " + now + "; the load ends after " + Bytes(res.bytesRead);
        break;
      }
      load.Feed(block.data(), static_cast<std::size_t>(n));
      observer.LetEventsRun(res.bytesRead, fileSize);
      if (observer.StopRequested()) {
        res.stopped = true;
        break;
      }
    }
    if (!res.stopped && !res.outOfMemory) load.Finish();
  } catch (const std::bad_alloc&) {
    res.outOfMemory = true;
  }
  return FinishLoad();
}

bool BeaconLoader::BeginStream(const std::string& name, const FileId& nameId,
                               LoadObserver& observer, ReportTarget* report) {
  if (Loading()) {
    observer.Problem("cannot read " + name + ": another log is still loading");
    return false;
  }
  LoadResult result;
  result.logOpened = true;
  StartLoad(name, nameId, observer, report, std::move(result));
  return true;
}

bool BeaconLoader::FeedStream(const std::uint8_t* data, std::size_t n) {
  if (!load_ || load_->result.outOfMemory) return false;
  try {
    load_->Feed(data, n);
    load_->keeper.Flush();
  } catch (const std::bad_alloc&) {
    load_->result.outOfMemory = true;
    return false;
  }
  return true;
}

bool BeaconLoader::StreamCanGoOn() const { return load_ && !load_->result.outOfMemory; }

bool BeaconLoader::StreamInFrame() const { return load_ && load_->inFrame; }

LoadResult BeaconLoader::EndStream() {
  if (!load_) return LoadResult{};
  if (!load_->result.outOfMemory) {
    try {
      load_->Finish();
    } catch (const std::bad_alloc&) {
      load_->result.outOfMemory = true;
    }
  }
  return FinishLoad();
}

}  // namespace ze4
