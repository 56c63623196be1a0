#include "stream_session.h"

#include <new>
#include <utility>

#include "csv.h"
#include "framing.h"

namespace ze4 {

// Passes every call on to the front end's observer and appends each beacon's
// row to the CSV on the way.
class StreamSession::Observer final : public LoadObserver {
 public:
  Observer(LoadObserver& front, JournalFile& csv, bool report)
      : front_(front), csv_(csv), report_(report) {
    // Taken now, so that decoding needs no memory for the rows once running.
    row_.reserve(16 * 1024);
  }

  void LoadStarted(const std::string& logPath, std::uint64_t fileSize) override {
    front_.LoadStarted(logPath, fileSize);
  }
  void SourceCall(std::string_view text) override { front_.SourceCall(text); }
  bool WriteReport() override { return report_ && front_.WriteReport(); }
  void BeaconDecoded(long long k, const SnapshotRecord& rec) override {
    if (csv_.IsOpen()) {
      row_.clear();
      AppendCsvRow(k, rec, row_);
      csv_.Append(row_);
      if (csv_.PendingSize() >= kCsvWriteAt) csv_.Write();  // overlaps with decoding
    }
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
  void Quiet() { quiet_ = true; }

 private:
  LoadObserver& front_;
  JournalFile& csv_;
  std::string row_;
  bool report_;
  bool quiet_ = false;
};

StreamSession::StreamSession(BeaconLoader& loader, LoadObserver& observer)
    : loader_(loader), front_(observer) {}

StreamSession::~StreamSession() {
  if (running_) Finish();
}

const std::string& StreamSession::ReportPath() const {
  static const std::string kNone;
  return report_ ? report_->ReportPath() : kNone;
}

StreamSession::StartFailure StreamSession::Start(const StreamOutputs& outputs) {
  if (running_ || loader_.Loading()) {
    error_ = "another load is running";
    return StartFailure::kBusy;
  }
  outputs_ = outputs;
  error_.clear();
  errorTold_ = false;
  result_ = {};
  bytesTaken_ = 0;
  csvTold_ = false;
  try {
    observer_ = std::make_unique<Observer>(front_, csv_, outputs_.report);
    report_ = std::make_unique<JournalReport>(outputs_.decimalSep);
    FileId recordingId;
    if (!outputs_.recordingPath.empty()) {
      if (!recording_.Open(outputs_.recordingPath, JournalFile::Mode::kNewFile)) {
        error_ = recording_.Error();
        return Abandon(recording_.Exists() ? StartFailure::kNameTaken : StartFailure::kFailed);
      }
      recordingId = recording_.Id();
    }
    if (!outputs_.csvPath.empty()) {
      if (!csv_.Open(outputs_.csvPath, JournalFile::Mode::kNewFileOrPipe, recordingId)) {
        error_ = csv_.Error();
        return Abandon(csv_.Exists() ? StartFailure::kNameTaken : StartFailure::kFailed);
      }
      csv_.Append(CsvHeader());
      if (!csv_.Flush()) {
        error_ = csv_.Error();
        return Abandon(StartFailure::kFailed);
      }
    }
    if (!outputs_.reportPath.empty()) report_->SetOutputPath(outputs_.reportPath);
    const std::string& name =
        outputs_.recordingPath.empty() ? outputs_.streamName : outputs_.recordingPath;
    loader_.BeginStream(name, recordingId, *observer_, outputs_.report ? report_.get() : nullptr);
    if (!loader_.StreamCanGoOn()) throw std::bad_alloc();
    if (!report_->Error().empty()) {  // told by the loader already
      error_ = report_->Error();
      errorTold_ = true;
      loader_.EndStream();
      return Abandon(report_->NameTaken() ? StartFailure::kNameTaken : StartFailure::kFailed);
    }
  } catch (const std::bad_alloc&) {
    if (loader_.Loading()) {
      observer_->Quiet();  // its "out of memory after 0 beacons" says less than this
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
  csv_.RemoveCreated();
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
  if (!loader_.FeedStream(data, n)) {  // out of memory: told when the load ends
    result_.outOfMemory = true;
    return false;
  }
  if (csv_.IsOpen() && !csv_.Flush() && !csvTold_) {
    observer_->Problem(csv_.Error());
    csvTold_ = true;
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
  if (csv_.IsOpen() && !csv_.Close() && !csvTold_) observer_->Problem(csv_.Error());
  result_.csvFailed = csv_.Failed();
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
