#include "live_tool.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "address.h"
#include "catalogue.h"
#include "conversions.h"
#include "csv.h"
#include "direct_output.h"
#include "file_id.h"
#include "framing.h"
#include "journal.h"
#include "kiss_client.h"
#include "loader.h"
#include "run_files.h"
#include "stop_request.h"
#include "tlm_report.h"
#include "tlm_tool.h"

namespace ze4 {

namespace {

// Channels of the beacon line.
constexpr int kVsumChannel = 46;
constexpr int kBattAVolts = 60, kBattATemp = 61, kBattBVolts = 66, kBattBTemp = 67;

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
  if (opt.reportPath == "-" && opt.csvPath == "-")
    return std::string("the report and the CSV cannot both go to standard output");
  return std::nullopt;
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
      : err_(err), csv_(csv), report_(report), beaconLines_(beaconLines), sep_(sep) {
    // Taken now, so that decoding needs no memory for the rows once running.
    row_.reserve(16 * 1024);
  }

  bool WriteTLMFileChecked() override { return report_; }
  void BeaconDecoded(long long k, const SnapshotRecord& rec) override {
    if (csv_ != nullptr && csv_->IsOpen()) {
      row_.clear();
      AppendCsvRow(k, rec, row_);
      csv_->Append(row_);
      if (csv_->PendingSize() >= kCsvWriteAt) csv_->Write();  // overlaps with decoding
    }
    if (beaconLines_) {
      try {
        err_ << BeaconLine(k, rec, sep_) << std::endl;
      } catch (const std::bad_alloc&) {
        // Only the line on the terminal is lost: the beacon is in the outputs.
      }
    }
  }
  void Problem(std::string_view message) override {
    if (!quiet_) err_ << "ze4-tlm: " << message << '\n';
  }
  // Tells no more problems (a session that could not start says why itself).
  void Quiet() { quiet_ = true; }

 private:
  std::ostream& err_;
  bool quiet_ = false;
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

  // Checks the outputs against each other and the standard streams, then
  // creates the recording, the report and the CSV and starts the load; on
  // failure returns the exit status, with the reason told, and leaves no
  // file it created.
  std::optional<int> Start();
  // Records, decodes and flushes one received piece. False when the session
  // cannot go on: the recording failed (what it decodes must be what it
  // keeps) or memory ran out.
  bool Take(const std::uint8_t* data, std::size_t n);
  // A connection ended: a frame it cut off is closed, in the recording and
  // the decoder alike, so the next connection's bytes start a frame of their own.
  bool CloseCutFrame() {
    static constexpr std::uint8_t kFend[] = {FEND};
    return !loader_.StreamInFrame() || Take(kFend, 1);
  }
  // Standard input could not be read further: the session ends with what it
  // read, and fails.
  void ReadFailed(const std::string& message) {
    err_ << "ze4-tlm: " << message << '\n';
    readFailed_ = true;
  }
  // Ends the load and closes every output; prints the summary. Returns
  // whether every output was written and the input read to its end.
  bool Finish(std::ostream& summary);

  const std::string& RecordingPath() const { return recordingPath_; }
  std::uint8_t* Buffer() { return buffer_.get(); }
  static constexpr std::size_t kBufferBytes = 1024 * 1024;

 private:
  // The check made before anything is created: the refusal (empty: one that
  // may not be said, see AddStandardError), or nullopt.
  std::optional<std::string> CheckOutputs(const std::string& reportPath) const;
  // Removes every file this session created; returns the exit status.
  int Abandon(int status);

  const StreamOptions& opt_;
  std::ostream& err_;
  std::string recordingPath_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // what is read, a piece at a time
  JournalFile recording_;
  JournalReport report_;
  JournalFile csv_;
  bool csvTold_ = false;
  bool recordingFailed_ = false;
  bool readFailed_ = false;
  bool outOfMemory_ = false;
  StreamObserver observer_;
  BeaconLoader loader_;
};

std::optional<std::string> StreamSession::CheckOutputs(const std::string& reportPath) const {
  // No output may land on another, on the log read from standard input, or
  // on standard output or error.
  RunFiles files;
  if (!opt_.kiss) files.AddInput(RunFile::Standard(0, "the log"));
  const char* onStandardOutput = reportPath == "-"     ? "the report"
                                 : opt_.csvPath == "-" ? "the CSV"
                                                       : "the summary";
  std::string refusal = files.Add(RunFile::Standard(1, onStandardOutput));
  if (refusal.empty()) {
    if (auto messages = AddStandardError(files)) return messages;
  }
  const struct {
    const char* what;
    std::string path;
    bool pipeAllowed;  // an existing pipe or device is written as it is
  } outputs[] = {{"the recording", recordingPath_, false},
                 {"the report", reportPath, true},
                 {"the CSV", opt_.csvPath.value_or(""), true}};
  for (const auto& o : outputs) {
    if (!refusal.empty()) return refusal;
    if (o.path.empty() || o.path == "-") continue;
    refusal = files.Add(RunFile::Named(o.path, o.what, false));
  }
  if (!refusal.empty()) return refusal;
  // A session never empties a file: every output is a new one.
  for (const auto& o : outputs) {
    if (o.path.empty() || o.path == "-") continue;
    struct stat st {};
    if (::lstat(o.path.c_str(), &st) != 0) continue;  // a new name
    const bool pipeOrDevice =
        ::stat(o.path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
    if (o.pipeAllowed && pipeOrDevice) continue;
    return std::string(o.what) + " " + o.path + " exists already: a session writes only new files" +
           (o.pipeAllowed ? " (or standard output, a pipe or a device)" : "") +
           ", so that it never empties one";
  }
  return {};
}

std::optional<int> StreamSession::Start() {
  recordingPath_ = opt_.recordPath ? *opt_.recordPath
                   : opt_.kiss     ? RecordingNameFor(std::time(nullptr))
                                   : "";
  const std::string name = recordingPath_.empty() ? "-" : recordingPath_;
  std::string reportPath;
  if (!opt_.noReport)
    reportPath = opt_.reportPath ? *opt_.reportPath : ReportPathBesideLog(name, {});
  if (!opt_.kiss) {
    // A folder (or a closed descriptor) is no log: told before anything is made.
    struct stat st {};
    const int failure = ::fstat(STDIN_FILENO, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (failure != 0 || StandardStreamWasClosed(STDIN_FILENO)) {
      err_ << "ze4-tlm: cannot read standard input: "
           << (failure != 0 ? std::strerror(failure) : "it was closed when the program started")
           << '\n';
      return kToolFailed;
    }
  }
  if (const auto refusal = CheckOutputs(reportPath)) {
    if (!refusal->empty()) err_ << "ze4-tlm: " << *refusal << "\nNothing was written.\n";
    return kToolUsage;
  }
  // Memory is taken before any file is made, so that running out of it
  // leaves nothing behind.
  buffer_.reset(new std::uint8_t[kBufferBytes]);
  try {
    FileId recordingId;
    if (!recordingPath_.empty()) {
      if (!recording_.Open(recordingPath_, JournalFile::Mode::kNewFile)) {
        err_ << "ze4-tlm: " << recording_.Error() << '\n';
        return Abandon(recording_.Exists() ? kToolUsage : kToolFailed);
      }
      recordingId = recording_.Id();
    }
    if (opt_.csvPath) {
      if (!csv_.Open(*opt_.csvPath, JournalFile::Mode::kNewFileOrPipe, recordingId)) {
        err_ << "ze4-tlm: " << csv_.Error() << '\n';
        return Abandon(csv_.Exists() ? kToolUsage : kToolFailed);
      }
      csv_.Append(CsvHeader());
      if (!csv_.Flush()) {
        err_ << "ze4-tlm: " << csv_.Error() << '\n';
        return Abandon(kToolFailed);
      }
    }
    if (opt_.reportPath) report_.SetOutputPath(*opt_.reportPath);
    loader_.BeginStream(name, recordingId, observer_, opt_.noReport ? nullptr : &report_);
    if (!loader_.StreamCanGoOn()) throw std::bad_alloc();
    if (!opt_.noReport && !report_.Error().empty()) {  // told by the loader already
      loader_.EndStream();
      return Abandon(report_.NameTaken() ? kToolUsage : kToolFailed);
    }
  } catch (const std::bad_alloc&) {
    if (loader_.Loading()) {
      observer_.Quiet();  // its "out of memory after 0 beacons" says less than this
      loader_.EndStream();
    }
    err_ << "ze4-tlm: out of memory before the session started; nothing was written\n";
    return Abandon(kToolFailed);
  }
  return std::nullopt;
}

int StreamSession::Abandon(int status) {
  report_.RemoveCreated();
  csv_.RemoveCreated();
  recording_.RemoveCreated();
  return status;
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
  if (!loader_.FeedStream(data, n)) {  // out of memory: told when the load ends
    outOfMemory_ = true;
    return false;
  }
  if (csv_.IsOpen() && !csv_.Flush() && !csvTold_) {
    observer_.Problem(csv_.Error());
    csvTold_ = true;
  }
  return true;
}

bool StreamSession::Finish(std::ostream& summary) {
  const LoadResult result = loader_.EndStream();
  bool ok = result.Ok() && !recordingFailed_ && !readFailed_;
  if (csv_.IsOpen() && !csv_.Close() && !csvTold_) observer_.Problem(csv_.Error());
  if (csv_.Failed()) ok = false;
  const bool recorded = recording_.IsOpen() && recording_.Id().valid;
  if (recording_.IsOpen() && !recording_.Close()) {
    if (!recordingFailed_) err_ << "ze4-tlm: " << recording_.Error() << '\n';
    ok = false;
  }
  // Memory ran out, or the recording failed, before anything was decoded:
  // the empty recording would only stand in the way of the next session
  // under its name.
  std::string recordingName = recordingPath_.empty() ? "standard input" : recordingPath_;
  if (recorded && (result.outOfMemory || outOfMemory_ || recordingFailed_) &&
      result.bytesRead == 0) {
    recording_.RemoveCreated();
    recordingName += " (removed: nothing was received)";
  }
  summary << recordingName << ": " << result.beacons
          << (result.beacons == 1 ? " beacon" : " beacons");
  if (result.reportStarted && !result.reportFailed && !result.reportPath.empty()) {
    summary << ", report " << (result.reportPath == "-" ? "to standard output" : result.reportPath);
  } else {
    summary << (result.reportFailed ? ", report failed" : ", no report");
  }
  if (opt_.csvPath && !csv_.Failed())
    summary << ", CSV " << (*opt_.csvPath == "-" ? "to standard output" : *opt_.csvPath);
  if (!(summary << std::endl)) {
    err_ << "ze4-tlm: cannot write the summary to standard "
         << (&summary == &err_ ? "error" : "output") << '\n';
    ok = false;
  }
  return ok;
}

// Reads standard input to its end (or a stop).
void ReadStandardInput(StreamSession& session) {
  std::uint64_t bytesRead = 0;
  while (!StopRequested()) {
    // Waits in short slices, so that a stop is seen even when its signal
    // came just before the wait.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, session.Buffer(), StreamSession::kBufferBytes);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      session.ReadFailed("cannot read standard input after " + std::to_string(bytesRead) +
                         (bytesRead == 1 ? " byte: " : " bytes: ") + std::strerror(errno));
      return;
    }
    bytesRead += static_cast<std::uint64_t>(n);
    if (!session.Take(session.Buffer(), static_cast<std::size_t>(n))) return;
  }
}

// Connects, records and decodes until a stop; reconnects with backoff.
void RunConnection(StreamSession& session, const KissEndpoint& endpoint, std::ostream& err) {
  KissClient client;
  Backoff backoff;
  const std::string where = endpoint.Text();
  constexpr int kConnectTimeoutMs = 10000;
  while (!StopRequested()) {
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
      r = client.Read(session.Buffer(), StreamSession::kBufferBytes, &got, 1000);
      if (r == KissClient::ReadResult::kData) {
        backoff.Reset();
        if (!session.Take(session.Buffer(), got)) return;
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
  if (auto status = session.Start()) return *status;
  if (opt.kiss) {
    RunConnection(session, *opt.kiss, err);
  } else {
    ReadStandardInput(session);
  }
  const int signal = StopSignal();
  if (signal != 0) {
    err << (terminal ? "\n" : "") << "ze4-tlm: " << SignalName(signal)
        << ": session ended, its files closed" << std::endl;
  }
  const bool stdoutTaken = opt.reportPath == "-" || opt.csvPath == "-";
  const bool ok = session.Finish(stdoutTaken ? err : out);
  if (!ok) return kToolFailed;
  if (signal == 0) return kToolOk;
  // A live session has no end of its own: these signals are how it ends.
  // A log from standard input that a signal cut short was not read to its end.
  if (opt.kiss && (signal == SIGINT || signal == SIGTERM || signal == SIGHUP)) return kToolOk;
  return 128 + signal;
}

}  // namespace ze4
