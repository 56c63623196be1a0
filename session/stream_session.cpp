#include "stream_session.h"

#include <new>
#include <utility>

#include "framing.h"

namespace ze4 {

// Passes every call on to the front end's observer, and tells nothing while
// quiet.
class StreamSession::Observer final : public LoadObserver {
 public:
  explicit Observer(LoadObserver& front) : front_(front) {}

  void LoadStarted(const std::string& logPath, std::uint64_t fileSize) override {
    front_.LoadStarted(logPath, fileSize);
  }
  void SourceCall(std::string_view text) override { front_.SourceCall(text); }
  bool WriteReport() override { return front_.WriteReport(); }
  void BeaconDecoded(long long k, const SnapshotRecord& rec) override {
    front_.BeaconDecoded(k, rec);
  }
  void LetEventsRun(std::uint64_t bytesRead, std::uint64_t fileSize) override {
    front_.LetEventsRun(bytesRead, fileSize);
  }
  bool StopRequested() override { return front_.StopRequested(); }
  void Problem(std::string_view message) override {
    if (!quiet_) front_.Problem(message);
  }
  void LoadEnded(const LoadResult& result) override { front_.LoadEnded(result); }

  // Tells no more problems: a session that could not start says why itself.
  void Quiet(bool quiet) { quiet_ = quiet; }

 private:
  LoadObserver& front_;
  bool quiet_ = false;
};

StreamSession::StreamSession(BeaconLoader& loader, LoadObserver& observer)
    : loader_(loader), front_(observer) {}

StreamSession::~StreamSession() {
  if (running_) Finish();
}

const std::string& StreamSession::ReportPath() const {
  static const std::string kNone;
  return report_ ? report_->Path() : kNone;
}

StreamSession::StartFailure StreamSession::Start(const StreamOutputs& outputs) {
  if (running_ || loader_.Loading()) {
    error_ = "another load is running";
    return StartFailure::kBusy;
  }
  outputs_ = outputs;
  error_.clear();
  result_ = {};
  bytesTaken_ = 0;
  csv_.reset();
  try {
    observer_ = std::make_unique<Observer>(front_);
    report_ = std::make_unique<JournalReport>(outputs_.decimalSep);
    if (!outputs_.reportPath.empty()) report_->SetOutputPath(outputs_.reportPath);
    LoadSinks sinks;
    if (outputs_.report) sinks.report = report_.get();
    if (!outputs_.csvPath.empty()) {
      csv_ = std::make_unique<CsvSink>(CsvSink::Kind::kJournal, outputs_.csvPath);
      sinks.more.push_back(csv_.get());
    }
    for (BeaconSink* sink : outputs_.more) sinks.more.push_back(sink);
    FileId recordingId;
    if (!outputs_.recordingPath.empty()) {
      if (!recording_.Open(outputs_.recordingPath, JournalFile::Mode::kNewFile)) {
        error_ = recording_.Error();
        return Abandon(recording_.Exists() ? StartFailure::kNameTaken : StartFailure::kFailed);
      }
      recordingId = recording_.Id();
    }
    const std::string& name =
        outputs_.recordingPath.empty() ? outputs_.streamName : outputs_.recordingPath;
    // The outputs are created as the stream begins; a failure is said once,
    // by the front end, from Error().
    observer_->Quiet(true);
    loader_.BeginStream(name, recordingId, *observer_, sinks);
    observer_->Quiet(false);
    if (!loader_.StreamCanGoOn()) throw std::bad_alloc();
    // An output that could not be created ends the stream at once.
    const auto giveUp = [this](const std::string& error, bool nameTaken) {
      error_ = error;
      observer_->Quiet(true);
      loader_.EndStream();
      return Abandon(nameTaken ? StartFailure::kNameTaken : StartFailure::kFailed);
    };
    if (csv_ && !csv_->Error().empty()) return giveUp(csv_->Error(), csv_->NameTaken());
    if (!report_->Error().empty()) return giveUp(report_->Error(), report_->NameTaken());
    // The CSV's header goes out at once: a reader sees the columns before
    // the first beacon.
    if (csv_ && !csv_->Flush()) return giveUp(csv_->Error(), false);
  } catch (const std::bad_alloc&) {
    if (loader_.Loading()) {
      observer_->Quiet(true);  // its "out of memory after 0 beacons" says less than this
      loader_.EndStream();
    }
    error_ = "out of memory before the session started; nothing was written";
    return Abandon(StartFailure::kOutOfMemory);
  }
  running_ = true;
  return StartFailure::kNone;
}

StreamSession::StartFailure StreamSession::Abandon(StartFailure why) {
  if (report_) report_->RemoveCreated();
  if (csv_) csv_->RemoveCreated();
  recording_.RemoveCreated();
  return why;
}

bool StreamSession::Take(const std::uint8_t* data, std::size_t n) {
  if (!running_ || result_.recordingFailed || result_.outOfMemory) return false;
  if (recording_.IsOpen()) {
    recording_.Append(std::string_view(reinterpret_cast<const char*>(data), n));
    if (!recording_.Flush()) {
      error_ = recording_.Error();
      result_.recordingFailed = true;
      return false;
    }
  }
  bytesTaken_ += n;
  // Decoded, then every output flushed; an output that fails is told once by
  // the loader and written no more.
  if (!loader_.FeedStream(data, n)) {  // out of memory: told when the load ends
    result_.outOfMemory = true;
    return false;
  }
  return true;
}

bool StreamSession::ConnectionLost() {
  static constexpr std::uint8_t kFend[] = {FEND};
  return !running_ || !loader_.StreamInFrame() || Take(kFend, 1);
}

StreamSession::Result StreamSession::Finish() {
  if (!running_) return result_;
  running_ = false;
  result_.load = loader_.EndStream();
  result_.bytesTaken = bytesTaken_;
  for (const LoadResult::Output& o : result_.load.outputs) result_.csvFailed |= o.failed;
  if (recording_.IsOpen() && !recording_.Close()) {
    if (!result_.recordingFailed) {
      error_ = recording_.Error();
      result_.recordingCloseFailed = true;
    }
    result_.recordingFailed = true;
  }
  return result_;
}

void StreamSession::RemoveCreated() {
  if (running_) return;
  if (report_) report_->RemoveCreated();
  recording_.RemoveCreated();
}

}  // namespace ze4
