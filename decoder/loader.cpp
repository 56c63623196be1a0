#include "loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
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

// One output of a load: records a failure once, with its reason, and ends
// the output the way the load ended.
class SinkKeeper {
 public:
  SinkKeeper(BeaconSink* sink, LoadObserver& observer) : sink_(sink), observer_(&observer) {}

  void Start(const std::string& logPath, const FileId& logId) {
    started_ = true;
    writing_ = sink_->Begin(logPath, logId);
    outcome_.path = sink_->Path();
    if (!writing_) Failed();
  }
  void Take(long long k, const SnapshotRecord& rec, const BeaconOrigin& origin) {
    if (writing_ && !sink_->TakeFrom(k, rec, origin)) Failed();
  }
  // Writes out what was taken so far (after each piece of a stream).
  void Flush() {
    if (writing_ && !sink_->Flush()) Failed();
  }
  // Writes out everything taken, short of putting the output in place.
  void Complete() {
    if (writing_ && !sink_->Complete()) Failed();
  }
  // Puts the complete output in place (keep) or drops it, leaving the
  // previous file as it was.
  void Finish(bool keep) {
    if (!started_) return;
    if (keep && writing_) {
      if (sink_->Close()) {
        outcome_.written = true;
      } else {
        Failed();
      }
    } else {
      sink_->Discard();
    }
    writing_ = false;
  }
  bool Writing() const { return writing_; }
  bool Started() const { return started_; }
  const LoadResult::Output& Result() const { return outcome_; }

 private:
  void Failed() {
    writing_ = false;
    outcome_.failed = true;
    outcome_.error = sink_->Error();
    observer_->Problem(outcome_.error);
  }

  BeaconSink* sink_;
  LoadObserver* observer_;
  LoadResult::Output outcome_;
  bool started_ = false;
  bool writing_ = false;
};

}  // namespace

// One load from start to end, whatever its source (a file or a stream): the
// observer and report it talks to, the frame collector, and the examination
// every frame goes through.
struct BeaconLoader::Load {
  Load(LoadObserver& o, const LoadSinks& sinks, SnapshotStore& s, std::string logName)
      : observer(o), store(s), name(std::move(logName)) {
    if (sinks.report != nullptr) report.emplace(sinks.report, o);
    outputs.reserve(sinks.more.size());
    for (BeaconSink* sink : sinks.more) outputs.emplace_back(sink, o);
  }

  LoadObserver& observer;
  SnapshotStore& store;
  LoadResult result;
  std::optional<SinkKeeper> report;  // written while the observer's setting is on
  std::vector<SinkKeeper> outputs;
  std::string name;
  FrameCollector collector;
  SnapshotRecord rec;     // the beacon just decoded, for the outputs and the observer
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
    const long long k = store.SnapshotCount();
    const std::size_t kept =
        static_cast<std::size_t>(std::min<long long>(frame.positions, kFrameBufferSize));
    const BeaconOrigin origin{std::span(frame.buffer.bytes.data() + 2, kept - 1), frame.offset};
    if (report && report->Writing() && observer.WriteReport()) report->Take(k, rec, origin);
    for (SinkKeeper& output : outputs) output.Take(k, rec, origin);
    observer.BeaconDecoded(k, rec);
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

  // Creates the outputs; the report only when the setting is on.
  void StartOutputs(const FileId& nameId) {
    for (SinkKeeper& output : outputs) output.Start(name, nameId);
    if (report && observer.WriteReport()) report->Start(name, nameId);
  }
  void FlushOutputs() {
    if (report) report->Flush();
    for (SinkKeeper& output : outputs) output.Flush();
  }
  void CompleteOutputs() {
    for (SinkKeeper& output : outputs) output.Complete();
    if (report) report->Complete();
  }
  // Puts every output in place (keep) or drops it, and tells how each ended.
  void FinishOutputs(bool keep) {
    if (report) {
      report->Finish(keep);
      const LoadResult::Output& o = report->Result();
      result.reportStarted = report->Started();
      result.reportFailed = o.failed;
      result.reportWritten = o.written;
      result.reportPath = o.path;
      result.reportError = o.error;
    }
    for (SinkKeeper& output : outputs) {
      output.Finish(keep);
      result.outputs.push_back(output.Result());
    }
  }
};

BeaconLoader::BeaconLoader() = default;
BeaconLoader::~BeaconLoader() = default;

void BeaconLoader::StartLoad(const std::string& name, const FileId& nameId, LoadObserver& observer,
                             const LoadSinks& sinks, LoadResult result) {
  load_ = std::make_unique<Load>(observer, sinks, store_, name);
  load_->result = std::move(result);
  store_.SetRetain(retain_);
  store_.BeginLoad();
  try {
    observer.LoadStarted(name, load_->result.fileSize);
    // The outputs are created only once the log is known to be readable.
    load_->StartOutputs(nameId);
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
  // A stop asked for while the last blocks were read, or while the outputs
  // were written out (the last blocks of a large report can take seconds to
  // reach the disk), still drops them: asked once more once everything is
  // written and right before any output is put in place.
  if (!result.stopped && !result.outOfMemory) {
    load.CompleteOutputs();
    if (load.observer.StopRequested()) result.stopped = true;
  }
  // An interrupted load leaves the previous outputs; a log that changed or
  // failed under the loader still gets the outputs of what was read.
  load.FinishOutputs(!result.stopped && !result.outOfMemory);

  result.beacons = store_.SnapshotCount();
  LoadResult ended = std::move(result);
  LoadObserver& observer = load.observer;
  load_.reset();
  observer.LoadEnded(ended);
  return ended;
}

LoadResult BeaconLoader::LoadBeaconLog(const std::string& path, LoadObserver& observer,
                                       const LoadSinks& sinks) {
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
  StartLoad(path, logId, observer, sinks, std::move(result));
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
                               LoadObserver& observer, const LoadSinks& sinks) {
  if (Loading()) {
    observer.Problem("cannot read " + name + ": another log is still loading");
    return false;
  }
  LoadResult result;
  result.logOpened = true;
  StartLoad(name, nameId, observer, sinks, std::move(result));
  return true;
}

bool BeaconLoader::FeedStream(const std::uint8_t* data, std::size_t n) {
  if (!load_ || load_->result.outOfMemory) return false;
  try {
    load_->Feed(data, n);
    load_->FlushOutputs();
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
