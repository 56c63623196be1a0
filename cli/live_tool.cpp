#include "live_tool.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <utility>

#include "address.h"
#include "catalogue.h"
#include "conversions.h"
#include "csv.h"
#include "file_id.h"
#include "framing.h"
#include "journal.h"
#include "kiss_client.h"
#include "loader.h"
#include "tlm_report.h"
#include "tlm_tool.h"

namespace ze4 {

namespace {

// Channels of the beacon line.
constexpr int kVsumChannel = 46;
constexpr int kBattAVolts = 60, kBattATemp = 61, kBattBVolts = 66, kBattBTemp = 67;

volatile std::sig_atomic_t gStopSignal = 0;  // the signal that ends the session, 0 until then

extern "C" void OnSessionStopSignal(int sig) { gStopSignal = sig; }

// SIGINT and SIGTERM end the session at the next wait; SIGPIPE is ignored,
// so that a report to a closed pipe is a write error, not the end of the
// process. The earlier handlers come back when the session ends.
class StopSignals {
 public:
  StopSignals() {
    gStopSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = OnSessionStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a signal cuts a wait short
    // A signal the caller chose to ignore (a job started in the background)
    // stays ignored.
    for (auto [sig, old] : {std::pair{SIGINT, &oldInt_}, std::pair{SIGTERM, &oldTerm_}}) {
      ::sigaction(sig, nullptr, old);
      if (old->sa_handler != SIG_IGN) ::sigaction(sig, &sa, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &oldPipe_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldPipe_ {};
};

struct StreamOptions {
  std::optional<KissEndpoint> kiss;       // --kiss; none: standard input
  std::optional<std::string> recordPath;  // --record
  std::optional<std::string> reportPath;  // -o
  std::optional<std::string> csvPath;     // --csv
  bool noReport = false;
  bool quiet = false;
};

std::optional<std::string> Parse(const std::vector<std::string>& args, StreamOptions& opt) {
  bool stdinLog = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsEnded && (a == "--kiss" || a == "--record" || a == "-o" || a == "--csv")) {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return "option " + a + (a == "--kiss" ? " needs HOST:PORT" : " needs a path");
      const std::string& value = args[++i];
      if (a == "--kiss") {
        if (opt.kiss) return std::string("--kiss given twice");
        std::string why;
        opt.kiss = ParseKissEndpoint(value, &why);
        if (!opt.kiss) return "--kiss " + value + ": " + why;
        continue;
      }
      auto& target = a == "--record" ? opt.recordPath : a == "-o" ? opt.reportPath : opt.csvPath;
      if (target) return "option " + a + " given twice";
      target = value;
    } else if (!optionsEnded && a == "--no-report") {
      opt.noReport = true;
    } else if (!optionsEnded && a == "--quiet") {
      opt.quiet = true;
    } else if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (a == "-" && !stdinLog) {
      stdinLog = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else {
      return opt.kiss || stdinLog
                 ? "no log file goes with " + std::string(opt.kiss ? "--kiss" : "-") + ": " + a
                 : "a log file and - cannot be read in one run";
    }
  }
  if (opt.kiss && stdinLog) return std::string("--kiss and - exclude each other");
  if (opt.reportPath && opt.noReport) return std::string("-o and --no-report exclude each other");
  if (!opt.kiss && !opt.reportPath && !opt.noReport && !opt.recordPath)
    return std::string("a log from standard input needs -o REPORT (or --no-report)");
  if (opt.recordPath && *opt.recordPath == "-")
    return std::string("--record needs a file, not standard output");
  return std::nullopt;
}

// True when a and b name the same place: both standard output, the same file
// through any name or link, or the same normalised path.
bool SamePlace(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return a == b;
  return FileIdOf(a).SameFileAs(FileIdOf(b)) || NormalPath(a) == NormalPath(b);
}

// The beacon line an operator watches on the terminal: number, sequence
// number, clock, the bus voltage and the batteries.
std::string BeaconLine(long long k, const SnapshotRecord& rec, char sep) {
  std::string line;
  const auto value = [&](const char* name, int ch) {
    char digits[32];
    const int n = FormatTwoDecimals(rec.Values[static_cast<std::size_t>(ch)], sep, digits);
    line.append(name).append(digits, static_cast<std::size_t>(n));
    line.append(" ").append(DefaultCatalogue()[static_cast<std::size_t>(ch)].Unit);
  };
  line.append("#").append(std::to_string(k));
  line.append("  Seq No: ").append(std::to_string(static_cast<long long>(rec.SeqNo)));
  line.append("  RTC: ").append(rec.RtcTime.View());
  value("  VSUM ", kVsumChannel);
  value("  Batt A ", kBattAVolts);
  value(" ", kBattATemp);
  value("  Batt B ", kBattBVolts);
  value(" ", kBattBTemp);
  return line;
}

// CSV rows are handed to the writer in pieces of this size.
constexpr std::size_t kCsvWriteAt = 128 * 1024;

class StreamObserver final : public LoadObserver {
 public:
  StreamObserver(std::ostream& err, JournalFile* csv, bool report, bool beaconLines, char sep)
      : err_(err), csv_(csv), report_(report), beaconLines_(beaconLines), sep_(sep) {}

  bool WriteTLMFileChecked() override { return report_; }
  void BeaconDecoded(long long k, const SnapshotRecord& rec) override {
    if (csv_ != nullptr && csv_->IsOpen()) {
      row_.clear();
      AppendCsvRow(k, rec, row_);
      csv_->Append(row_);
      if (csv_->PendingSize() >= kCsvWriteAt) csv_->Write();  // overlaps with decoding
    }
    if (beaconLines_) err_ << BeaconLine(k, rec, sep_) << std::endl;
  }
  void Problem(std::string_view message) override { err_ << "ze4-tlm: " << message << '\n'; }

 private:
  std::ostream& err_;
  JournalFile* csv_;
  std::string row_;
  bool report_;
  bool beaconLines_;
  char sep_;
};

// One run: the outputs, the loader, and what each received piece goes through.
class StreamSession {
 public:
  StreamSession(const StreamOptions& opt, std::ostream& err, bool terminal)
      : opt_(opt),
        err_(err),
        report_(LocaleDecimalSeparator()),
        observer_(err, opt.csvPath ? &csv_ : nullptr, !opt.noReport, terminal && !opt.quiet,
                  LocaleDecimalSeparator()) {
    loader_.SetRetainSnapshots(false);
  }

  // Creates the recording, the report and the CSV and starts the load; on
  // failure returns the exit status, with the reason told.
  std::optional<int> Start();
  // Records, decodes and flushes one received piece. False when the recording
  // failed: the session cannot go on, since what it decodes must be what it keeps.
  bool Take(const std::uint8_t* data, std::size_t n);
  // A connection ended: a frame it cut off is closed, in the recording and
  // the decoder alike, so the next connection's bytes start a frame of their own.
  bool CloseCutFrame() {
    static constexpr std::uint8_t kFend[] = {FEND};
    return !loader_.StreamInFrame() || Take(kFend, 1);
  }
  // Ends the load and closes every output; prints the summary. Returns
  // whether every output was written.
  bool Finish(std::ostream& summary);

  const std::string& RecordingPath() const { return recordingPath_; }

 private:
  // A session that could not start removes the recording it had just
  // created (still empty); returns the exit status.
  int DropRecording();

  const StreamOptions& opt_;
  std::ostream& err_;
  std::string recordingPath_;
  JournalFile recording_;
  JournalReport report_;
  JournalFile csv_;
  bool csvTold_ = false;
  bool recordingFailed_ = false;
  StreamObserver observer_;
  BeaconLoader loader_;
};

std::optional<int> StreamSession::Start() {
  recordingPath_ = opt_.recordPath ? *opt_.recordPath
                   : opt_.kiss     ? RecordingNameFor(std::time(nullptr))
                                   : "";
  const std::string name = recordingPath_.empty() ? "-" : recordingPath_;
  std::string reportPath;
  if (!opt_.noReport)
    reportPath = opt_.reportPath ? *opt_.reportPath : ReportPathBesideLog(name, {});
  // No output may land on another, nor on the recording: checked before
  // anything is written.
  const struct {
    const char* what;
    std::string path;
  } outputs[] = {{"the recording", recordingPath_},
                 {"the report", reportPath},
                 {"the CSV", opt_.csvPath.value_or("")}};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = i + 1; j < 3; ++j) {
      if (outputs[i].path.empty() || outputs[j].path.empty()) continue;
      if (SamePlace(outputs[i].path, outputs[j].path)) {
        err_ << "ze4-tlm: " << outputs[i].what << " and " << outputs[j].what << " cannot both be "
             << outputs[j].path << '\n';
        return kToolUsage;
      }
    }
  }
  FileId recordingId;
  if (!recordingPath_.empty()) {
    if (!recording_.Open(recordingPath_, JournalFile::Mode::kCreateNew)) {
      if (recording_.Exists()) {
        err_ << "ze4-tlm: recording " << recordingPath_
             << " exists already; a recording never replaces a file\n";
        return kToolUsage;
      }
      err_ << "ze4-tlm: " << recording_.Error() << '\n';
      return kToolFailed;
    }
    recordingId = recording_.Id();
  }
  if (opt_.csvPath) {
    if (!csv_.Open(*opt_.csvPath, JournalFile::Mode::kReplace, recordingId)) {
      err_ << "ze4-tlm: " << csv_.Error() << '\n';
      return DropRecording();
    }
    csv_.Append(CsvHeader());
    if (!csv_.Flush()) {
      err_ << "ze4-tlm: " << csv_.Error() << '\n';
      return DropRecording();
    }
  }
  if (opt_.reportPath) report_.SetOutputPath(*opt_.reportPath);
  loader_.BeginStream(name, recordingId, observer_, opt_.noReport ? nullptr : &report_);
  if (!opt_.noReport && !report_.Error().empty()) {  // told by the loader already
    loader_.EndStream();
    return DropRecording();
  }
  return std::nullopt;
}

int StreamSession::DropRecording() {
  if (recording_.IsOpen()) {
    recording_.Close();
    ::unlink(recordingPath_.c_str());  // created empty by this run a moment ago
  }
  return kToolFailed;
}

bool StreamSession::Take(const std::uint8_t* data, std::size_t n) {
  if (recording_.IsOpen()) {
    recording_.Append(std::string_view(reinterpret_cast<const char*>(data), n));
    if (!recording_.Flush()) {
      err_ << "ze4-tlm: " << recording_.Error() << "; the session ends here\n";
      recordingFailed_ = true;
      return false;
    }
  }
  if (!loader_.FeedStream(data, n)) return false;  // out of memory: told when the load ends
  if (csv_.IsOpen() && !csv_.Flush() && !csvTold_) {
    observer_.Problem(csv_.Error());
    csvTold_ = true;
  }
  return true;
}

bool StreamSession::Finish(std::ostream& summary) {
  const LoadResult result = loader_.EndStream();
  bool ok = result.Ok() && !recordingFailed_;
  if (csv_.IsOpen() && !csv_.Close() && !csvTold_) observer_.Problem(csv_.Error());
  if (csv_.Failed()) ok = false;
  if (recording_.IsOpen() && !recording_.Close()) {
    err_ << "ze4-tlm: " << recording_.Error() << '\n';
    ok = false;
  }
  summary << (recordingPath_.empty() ? "standard input" : recordingPath_) << ": " << result.beacons
          << (result.beacons == 1 ? " beacon" : " beacons");
  if (result.reportStarted && !result.reportFailed) {
    summary << ", report " << (result.reportPath == "-" ? "to standard output" : result.reportPath);
  } else {
    summary << (result.reportFailed ? ", report failed" : ", no report");
  }
  if (opt_.csvPath && !csv_.Failed())
    summary << ", CSV " << (*opt_.csvPath == "-" ? "to standard output" : *opt_.csvPath);
  summary << std::endl;
  return ok;
}

// Reads standard input to its end (or a stop signal).
void ReadStandardInput(StreamSession& session, std::ostream& err) {
  std::vector<std::uint8_t> buffer(1024 * 1024);
  while (gStopSignal == 0) {
    // Waits in short slices, so that a stop signal is seen even when it came
    // just before the wait.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      err << "ze4-tlm: cannot read standard input: " << std::strerror(errno) << '\n';
      return;
    }
    if (!session.Take(buffer.data(), static_cast<std::size_t>(n))) return;
  }
}

// Connects, records and decodes until a stop signal; reconnects with backoff.
void RunConnection(StreamSession& session, const KissEndpoint& endpoint, std::ostream& err) {
  KissClient client(&gStopSignal);
  Backoff backoff;
  std::vector<std::uint8_t> buffer(1024 * 1024);
  const std::string where = endpoint.Text();
  constexpr int kConnectTimeoutMs = 10000;
  while (gStopSignal == 0) {
    err << "ze4-tlm: connecting to " << where << std::endl;
    if (!client.Connect(endpoint, kConnectTimeoutMs)) {
      if (client.Stopped()) return;
      const int delay = backoff.Next();
      err << "ze4-tlm: cannot connect to " << where << ": " << client.Error() << "; retrying in "
          << delay << " s" << std::endl;
      if (!client.Pause(delay)) return;
      continue;
    }
    err << "ze4-tlm: connected to " << where;
    if (!session.RecordingPath().empty()) err << ", recording to " << session.RecordingPath();
    err << std::endl;
    KissClient::ReadResult r;
    for (;;) {
      std::size_t got = 0;
      r = client.Read(buffer.data(), buffer.size(), &got, 1000);
      if (r == KissClient::ReadResult::kData) {
        backoff.Reset();
        if (!session.Take(buffer.data(), got)) return;
      } else if (r != KissClient::ReadResult::kIdle) {
        break;  // a silent modem is no fault: only a closed or broken connection ends this
      }
    }
    client.Disconnect();
    if (!session.CloseCutFrame()) return;
    if (r == KissClient::ReadResult::kStopped) return;
    const int delay = backoff.Next();
    if (r == KissClient::ReadResult::kClosed) {
      err << "ze4-tlm: " << where << " closed the connection";
    } else {
      err << "ze4-tlm: connection to " << where << " lost: " << client.Error();
    }
    err << "; reconnecting in " << delay << " s" << std::endl;
    if (!client.Pause(delay)) return;
  }
}

}  // namespace

std::string RecordingNameFor(std::time_t t) {
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(kSpacecraftCall) + "-" + text + ".kss";
}

bool IsStreamCommand(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--kiss" || a == "-") return true;
    if (a == "--") return i + 1 < args.size() && args[i + 1] == "-" && args.size() == i + 2;
    if (a == "-o" || a == "--csv" || a == "--record") ++i;  // its value may be "-"
  }
  return false;
}

int RunStreamTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  StreamOptions opt;
  if (auto problem = Parse(args, opt)) {
    err << "ze4-tlm: " << *problem << "\nTry 'ze4-tlm --help' for more information.\n";
    return kToolUsage;
  }
  const bool terminal = &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
  StreamSession session(opt, err, terminal);
  StopSignals signals;
  if (auto status = session.Start()) return *status;
  if (opt.kiss) {
    RunConnection(session, *opt.kiss, err);
  } else {
    ReadStandardInput(session, err);
  }
  if (gStopSignal != 0) {
    err << (terminal ? "\n" : "") << "ze4-tlm: " << (gStopSignal == SIGINT ? "SIGINT" : "SIGTERM")
        << ": session ended, its files closed" << std::endl;
  }
  const bool stdoutTaken = opt.reportPath == "-" || opt.csvPath == "-";
  const bool ok = session.Finish(stdoutTaken ? err : out);
  if (!ok) return kToolFailed;
  // A live session has no end of its own: a signal is how it ends. A log from
  // standard input that a signal cut short was not read to its end.
  if (!opt.kiss && gStopSignal != 0) return 128 + gStopSignal;
  return kToolOk;
}

}  // namespace ze4
