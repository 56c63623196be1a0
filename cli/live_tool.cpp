#include "live_tool.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "address.h"
#include "archive_tool.h"
#include "catalogue.h"
#include "channel_limits.h"
#include "check_tool.h"
#include "conversions.h"
#include "direct_output.h"
#include "file_id.h"
#include "framing.h"
#include "kiss_client.h"
#include "loader.h"
#include "output_plan.h"
#include "serial_port.h"
#include "stop_request.h"
#include "stream_session.h"
#include "tlm_tool.h"

namespace ze4 {

namespace {

struct StreamOptions {
  std::optional<KissEndpoint> kiss;       // --kiss
  std::optional<std::string> serial;      // --serial; neither: standard input
  std::optional<int> baud;                // --baud
  std::optional<std::string> recordPath;  // --record
  std::optional<std::string> reportPath;  // -o
  std::optional<std::string> csvPath;     // --csv
  bool noReport = false;
  bool quiet = false;
  ArchiveArgs archive;                    // --archive, --station, --clock-offset
  std::optional<std::string> limitsPath;  // --limits
  bool check = false;                     // --check: excursions only, nothing written

  // A live session on a modem, by network or serial port.
  bool Live() const { return kiss || serial; }
  const char* LiveOption() const { return kiss ? "--kiss" : "--serial"; }
};

std::optional<std::string> Parse(const std::vector<std::string>& args, StreamOptions& opt) {
  bool stdinLog = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string> problem;
    if (!optionsEnded && TakeArchiveOption(args, i, opt.archive, problem)) {
      if (problem) return problem;
    } else if (!optionsEnded && a == "--limits") {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return std::string("option --limits needs a path");
      if (opt.limitsPath) return std::string("option --limits given twice");
      opt.limitsPath = args[++i];
    } else if (!optionsEnded && a == "--check") {
      if (opt.check) return std::string("option --check given twice");
      opt.check = true;
    } else if (!optionsEnded && (a == "--kiss" || a == "--serial" || a == "--baud" ||
                                 a == "--record" || a == "-o" || a == "--csv")) {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return "option " + a +
               (a == "--kiss"     ? " needs HOST:PORT"
                : a == "--serial" ? " needs a device"
                : a == "--baud"   ? " needs a speed"
                                  : " needs a path");
      const std::string& value = args[++i];
      if (a == "--serial") {
        if (opt.serial) return std::string("--serial given twice");
        opt.serial = value;  // the path whole, colons and all
        continue;
      }
      if (a == "--baud") {
        if (opt.baud) return std::string("--baud given twice");
        int baud = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), baud);
        if (ec != std::errc() || end != value.data() + value.size() || !SupportedBaud(baud))
          return "--baud " + value + ": not a serial line speed (e.g. 1200, 9600, 19200, 115200)";
        opt.baud = baud;
        continue;
      }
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
      return opt.Live() || stdinLog
                 ? "no log file goes with " + std::string(opt.Live() ? opt.LiveOption() : "-") +
                       ": " + a
                 : "a log file and - cannot be read in one run";
    }
  }
  if (opt.kiss && opt.serial) return std::string("--kiss and --serial exclude each other");
  if (opt.check) {
    if (!opt.limitsPath) return std::string("--check needs --limits FILE");
    if (!opt.Live())
      return std::string("--check reads logs as files, an archive or a live session");
    if (opt.recordPath || opt.reportPath || opt.csvPath || opt.noReport || opt.archive.Any()) {
      return std::string(
          "--check only reads: it takes no --record, -o, --csv, --no-report or archive");
    }
    opt.noReport = true;
  }
  if (auto problem = CheckArchiveArgs(opt.archive, true)) return problem;
  if (opt.archive.path && !opt.Live()) {
    return std::string(
        "--archive takes logs as files (it recognises a log by its bytes), not standard input");
  }
  if (opt.Live() && stdinLog) return std::string(opt.LiveOption()) + " and - exclude each other";
  if (opt.baud && !opt.serial) return std::string("--baud goes with --serial");
  if (opt.reportPath && opt.noReport) return std::string("-o and --no-report exclude each other");
  if (!opt.Live() && !opt.reportPath && !opt.noReport && !opt.recordPath)
    return std::string("a log from standard input needs -o REPORT (or --no-report)");
  if (opt.recordPath && *opt.recordPath == "-")
    return std::string("--record needs a file, not standard output");
  if (opt.reportPath == "-" && opt.csvPath == "-")
    return std::string("the report and the CSV cannot both go to standard output");
  return std::nullopt;
}

// The beacon line an operator watches on the terminal: number, sequence
// number, clock and the spacecraft's summary channels.
std::string BeaconLine(long long k, const SnapshotRecord& rec, char sep) {
  std::string line;
  line.append("#").append(std::to_string(k));
  line.append("  Seq No: ").append(std::to_string(static_cast<long long>(rec.SeqNo)));
  line.append("  RTC: ").append(rec.RtcTime.View());
  for (const SummaryChannel& c : kSummaryChannels) {
    const auto ch = static_cast<std::size_t>(c.channel);
    char digits[32];
    const int n = FormatTwoDecimals(rec.Values[ch], sep, digits);
    line.append(c.lead).append(digits, static_cast<std::size_t>(n));
    line.append(" ").append(DefaultCatalogue()[ch].Unit);
  }
  return line;
}

// What the operator sees of a stream run: one line per beacon on a
// terminal, and every problem once.
class StreamObserver final : public LoadObserver {
 public:
  StreamObserver(std::ostream& err, bool beaconLines, char sep)
      : err_(err), beaconLines_(beaconLines), sep_(sep) {}

  bool WriteReport() override { return true; }  // the session's outputs decide
  // Checks every beacon against limits from now on, printing each excursion
  // to lines the moment it trips.
  void CheckLimits(const Limits& limits, std::ostream& lines) {
    checker_.emplace(limits, false);
    excursionLines_ = &lines;
  }
  bool RedTripped() const { return checker_ && checker_->RedTripped(); }
  void BeaconDecoded(long long k, const SnapshotRecord& rec) override {
    if (checker_ && checker_->Check(k, rec.Values)) {
      for (const Excursion& e : checker_->Tripped())
        *excursionLines_ << ExcursionLine(e) << std::endl;
    }
    if (!beaconLines_) return;
    try {
      err_ << BeaconLine(k, rec, sep_) << std::endl;
    } catch (const std::bad_alloc&) {
      // Only the line on the terminal is lost: the beacon is in the outputs.
    }
  }
  void Problem(std::string_view message) override { err_ << "ze4-tlm: " << message << '\n'; }

 private:
  std::ostream& err_;
  bool beaconLines_;
  char sep_;
  std::optional<LimitChecker> checker_;
  std::ostream* excursionLines_ = nullptr;
};

// One run of the tool on a stream: its options checked against the standard
// streams, the session that records and decodes, and the summary.
class StreamRun {
 public:
  StreamRun(const StreamOptions& opt, std::ostream& lines, std::ostream& err, bool terminal)
      : opt_(opt),
        lines_(lines),
        err_(err),
        observer_(err, terminal && !opt.quiet, LocaleDecimalSeparator()),
        session_(loader_, observer_) {
    loader_.SetRetainSnapshots(false);
  }

  // Checks the outputs against each other and the standard streams, then
  // starts the session; on failure returns the exit status, with the reason
  // told, and leaves no file it created.
  std::optional<int> Start();
  bool Take(const std::uint8_t* data, std::size_t n) {
    if (session_.Take(data, n)) return true;
    return CannotGoOn();
  }
  bool CloseCutFrame() {
    if (session_.ConnectionLost()) return true;
    return CannotGoOn();
  }
  // The session cannot go on: a recording that failed is told.
  bool CannotGoOn() {
    if (session_.RecordingFailed())
      err_ << "ze4-tlm: " << session_.Error() << "; the session ends here\n";
    return false;
  }
  // Standard input could not be read further: the session ends with what it
  // read, and fails.
  void ReadFailed(const std::string& message) {
    err_ << "ze4-tlm: " << message << '\n';
    readFailed_ = true;
  }
  // Ends the session and prints the summary. Returns whether every output
  // was written and the input read to its end.
  bool Finish(std::ostream& summary);
  bool RedTripped() const { return observer_.RedTripped(); }

  const std::string& RecordingPath() const { return recordingPath_; }
  std::uint8_t* Buffer() { return buffer_.get(); }
  static constexpr std::size_t kBufferBytes = 1024 * 1024;

 private:
  // The check made before anything is created: the refusal (empty: one that
  // may not be said, see AddStandardError), or nullopt.
  const StreamOptions& opt_;
  std::ostream& lines_;  // where excursions are printed: the summary's stream
  std::ostream& err_;
  std::string recordingPath_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // what is read, a piece at a time
  bool readFailed_ = false;
  StreamObserver observer_;
  BeaconLoader loader_;
  std::unique_ptr<Archive> archive_;
  std::optional<ArchiveImport> import_;
  StreamSession session_;
};

std::optional<int> StreamRun::Start() {
  if (opt_.limitsPath) {
    Limits limits;
    std::string error;
    if (!ReadLimitsFile(*opt_.limitsPath, limits, error)) {
      err_ << "ze4-tlm: " << error << "\nNothing was written.\n";
      return kToolUsage;
    }
    observer_.CheckLimits(limits, lines_);
  }
  // A check records nothing.
  recordingPath_ = opt_.recordPath              ? *opt_.recordPath
                   : opt_.Live() && !opt_.check ? RecordingNameFor(std::time(nullptr))
                                                : "";
  StreamOutputs outputs;
  outputs.recordingPath = recordingPath_;
  outputs.report = !opt_.noReport;
  outputs.reportPath = opt_.reportPath.value_or("");
  outputs.csvPath = opt_.csvPath.value_or("");
  outputs.decimalSep = LocaleDecimalSeparator();
  outputs.archivePath = opt_.archive.path.value_or("");
  if (!opt_.Live()) {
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
  if (const auto refusal = PlanStreamRun(!opt_.Live(), outputs)) {
    if (!refusal->empty()) err_ << "ze4-tlm: " << *refusal << "\nNothing was written.\n";
    return kToolUsage;
  }
  // Memory is taken before any file is made, so that running out of it
  // leaves nothing behind.
  buffer_.reset(new std::uint8_t[kBufferBytes]);
  if (opt_.archive.path) {
    archive_ = OpenRunArchive(opt_.archive, true, err_);
    if (!archive_) return kToolFailed;
    import_.emplace(*archive_, ArchiveImport::Settings{opt_.archive.station, true});
    outputs.more.push_back(&*import_);
  }
  using Failure = StreamSession::StartFailure;
  const Failure failure = session_.Start(outputs);
  if (failure == Failure::kNone) return std::nullopt;
  err_ << "ze4-tlm: " << session_.Error() << '\n';
  return failure == Failure::kNameTaken ? kToolUsage : kToolFailed;
}

bool StreamRun::Finish(std::ostream& summary) {
  const StreamSession::Result result = session_.Finish();
  bool ok = result.Ok() && !readFailed_;
  if (result.recordingCloseFailed) err_ << "ze4-tlm: " << session_.Error() << '\n';
  // Memory ran out, or the recording failed, before anything was decoded:
  // the empty recording would only stand in the way of the next session
  // under its name.
  std::string recordingName = !recordingPath_.empty() ? recordingPath_
                              : opt_.Live()           ? std::string("session (not recorded)")
                                                      : std::string("standard input");
  if (!recordingPath_.empty() &&
      (result.load.outOfMemory || result.outOfMemory || result.recordingFailed) &&
      result.load.bytesRead == 0) {
    session_.RemoveCreated();
    recordingName += " (removed: nothing was received)";
  }
  summary << recordingName << ": " << result.load.beacons
          << (result.load.beacons == 1 ? " beacon" : " beacons");
  const LoadResult& load = result.load;
  if (load.reportStarted && !load.reportFailed && !load.reportPath.empty()) {
    summary << ", report " << (load.reportPath == "-" ? "to standard output" : load.reportPath);
  } else {
    summary << (load.reportFailed ? ", report failed" : ", no report");
  }
  if (opt_.csvPath && !result.csvFailed)
    summary << ", CSV " << (*opt_.csvPath == "-" ? "to standard output" : *opt_.csvPath);
  if (import_) {
    const bool failed = !result.load.outputs.empty() && result.load.outputs.back().failed;
    summary << (failed ? ", archive failed" : ImportSummary(import_->Counts()));
    std::string error;
    if (!archive_->ImportsFinished() && !archive_->FinishImports(error)) {
      err_ << "ze4-tlm: " << error << '\n';
      ok = false;
    }
    ok = ok && !failed;
  }
  if (!(summary << std::endl)) {
    err_ << "ze4-tlm: cannot write the summary to standard "
         << (&summary == &err_ ? "error" : "output") << '\n';
    ok = false;
  }
  return ok;
}

// Reads standard input to its end (or a stop).
void ReadStandardInput(StreamRun& session) {
  std::uint64_t bytesRead = 0;
  while (!StopRequested()) {
    // Waits in short slices, so that a stop is seen even when its signal
    // came just before the wait.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, session.Buffer(), StreamRun::kBufferBytes);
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

// How a session tells what its transport does.
struct LinkWords {
  const char* attaching;  // "connecting to"
  const char* refused;    // "cannot connect to"
  const char* attached;   // "connected to"
  const char* closed;     // " closed the connection"
  const char* lost;       // "connection to "
  const char* again;      // "reconnecting"
};
constexpr LinkWords kNetworkWords{"connecting to",          "cannot connect to", "connected to",
                                  " closed the connection", "connection to ",    "reconnecting"};
constexpr LinkWords kSerialWords{"opening", "cannot open",
                                 "opened",  " was closed (the modem or its program ended)",
                                 "",        "reopening"};

// Attaches to the modem, records and decodes until a stop; attaches again
// with backoff when the link fails or closes. Any transport with Read,
// Error and Close will do: attach() opens it.
template <class Transport, class Attach>
void RunLive(StreamRun& session, Transport& link, Attach attach, const LinkWords& words,
             const std::string& where, std::ostream& err) {
  Backoff backoff;
  while (!StopRequested()) {
    err << "ze4-tlm: " << words.attaching << " " << where << std::endl;
    if (!attach()) {
      if (StopRequested()) return;
      const int delay = backoff.Next();
      err << "ze4-tlm: " << words.refused << " " << where << ": " << link.Error()
          << "; retrying in " << delay << " s" << std::endl;
      if (!Pause(delay)) return;
      continue;
    }
    err << "ze4-tlm: " << words.attached << " " << where;
    if (!session.RecordingPath().empty()) err << ", recording to " << session.RecordingPath();
    err << std::endl;
    ReadResult r;
    for (;;) {
      std::size_t got = 0;
      r = link.Read(session.Buffer(), StreamRun::kBufferBytes, &got, 1000);
      if (r == ReadResult::kData) {
        backoff.Reset();
        if (!session.Take(session.Buffer(), got)) return;
      } else if (r != ReadResult::kIdle) {
        break;  // a silent modem is no fault: only a closed or broken link ends this
      }
    }
    link.Close();
    if (!session.CloseCutFrame()) return;
    if (r == ReadResult::kStopped) return;
    const int delay = backoff.Next();
    if (r == ReadResult::kClosed) {
      err << "ze4-tlm: " << where << words.closed;
    } else {
      err << "ze4-tlm: " << words.lost << where << " lost: " << link.Error();
    }
    err << "; " << words.again << " in " << delay << " s" << std::endl;
    if (!Pause(delay)) return;
  }
}

}  // namespace

bool IsStreamCommand(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--kiss" || a == "--serial" || a == "-") return true;
    if (a == "--") return i + 1 < args.size() && args[i + 1] == "-" && args.size() == i + 2;
    if (a == "-o" || a == "--csv" || a == "--record" || a == "--baud" || a == "--limits" ||
        ArchiveOptionTakesValue(a)) {
      ++i;  // its value may be "-"
    }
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
  const bool stdoutTaken = opt.reportPath == "-" || opt.csvPath == "-";
  StreamRun session(opt, stdoutTaken ? err : out, err, terminal);
  if (auto status = session.Start()) return *status;
  if (opt.kiss) {
    KissClient client;
    constexpr int kConnectTimeoutMs = 10000;
    RunLive(
        session, client, [&] { return client.Connect(*opt.kiss, kConnectTimeoutMs); },
        kNetworkWords, opt.kiss->Text(), err);
  } else if (opt.serial) {
    SerialPort port;
    RunLive(
        session, port, [&] { return port.Open(*opt.serial, opt.baud.value_or(kDefaultBaud)); },
        kSerialWords, *opt.serial, err);
  } else {
    ReadStandardInput(session);
  }
  const int signal = StopSignal();
  if (signal != 0) {
    err << (terminal ? "\n" : "") << "ze4-tlm: " << SignalName(signal)
        << ": session ended, its files closed" << std::endl;
  }
  const bool ok = session.Finish(stdoutTaken ? err : out);
  if (!ok) return kToolFailed;
  const int done = session.RedTripped() ? kToolRedLimit : kToolOk;
  if (signal == 0) return done;
  // A live session has no end of its own: these signals are how it ends.
  // A log from standard input that a signal cut short was not read to its end.
  if (opt.Live() && (signal == SIGINT || signal == SIGTERM || signal == SIGHUP)) return done;
  return 128 + signal;
}

}  // namespace ze4
