#include "tlm_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <optional>
#include <ostream>
#include <utility>

#include "archive_tool.h"
#include "check_tool.h"
#include "conversions.h"
#include "file_id.h"
#include "file_session.h"
#include "live_tool.h"
#include "loader.h"
#include "output_plan.h"
#include "stop_request.h"

namespace ze4 {

namespace {

constexpr const char* kUsage =
    "Usage: ze4-tlm [OPTIONS] LOG...\n"
    "Decode the ZE-4 (Q7KZ) telemetry beacons in KISS logs and write a .tlm report\n"
    "next to each log, as the ZE-4 Telemetry Decoder window does.\n"
    "\n"
    "Options:\n"
    "  -o PATH        write the report to PATH instead (one log only; - is stdout)\n"
    "  --no-report    write no report\n"
    "  --csv PATH     also write every snapshot as CSV to PATH (one log only; - is stdout)\n"
    "  --             what follows is a log, even when it starts with '-'\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Numbers in the report use the decimal separator of the locale (LC_ALL, else\n"
    "LC_NUMERIC, else LANG); the CSV always uses '.'.\n"
    "A report or CSV replaces an earlier file only once it is complete. A report\n"
    "that would have the name of a log or of another output of the run goes to the\n"
    "log's full name plus .tlm (a.txt -> a.txt.tlm).\n"
    "Exit status: 0 all logs read and outputs written, 1 a log could not be read or\n"
    "changed while read, or an output could not be written, 2 usage error (also an\n"
    "output that would overwrite a log or another output: nothing is written).\n"
    "Ended by a signal (SIGINT, SIGTERM, SIGHUP...): no partial output is left, earlier\n"
    "files stay, and the tool ends by that signal (status 128 + its number).\n";

// The options of a file run are the outputs it asks for: -o, --csv, --no-report.
using Options = FileRunPlan;

// Passes messages to err, holding back those a stop caused.
class ToolObserver final : public LoadObserver {
 public:
  // interrupted: asked after every block, as a stop request is.
  ToolObserver(std::ostream& err, const std::function<bool()>& interrupted)
      : err_(err), interrupted_(interrupted) {}

  // The run's report, when it has one, is written whole.
  bool WriteReport() override { return true; }
  bool StopRequested() override { return ze4::StopRequested() || (interrupted_ && interrupted_()); }
  // After a stop, a failure it caused (an output given up on) is held back:
  // the stop is told instead, unless the load went on to its end after all.
  void Problem(std::string_view message) override {
    if (ze4::StopRequested() || (interrupted_ && interrupted_())) {
      held_.emplace_back(message);
    } else {
      err_ << "ze4-tlm: " << message << '\n';
    }
  }
  // Tells what was held back.
  void TellHeld() {
    for (const std::string& message : std::exchange(held_, {})) {
      err_ << "ze4-tlm: " << message << '\n';
    }
  }

 private:
  std::ostream& err_;
  const std::function<bool()>& interrupted_;
  std::vector<std::string> held_;
};

// Parses args; on a usage error returns the message.
std::optional<std::string> Parse(const std::vector<std::string>& args, Options& opt,
                                 ArchiveArgs& archive, bool& help, bool& version) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string> problem;
    if (!optionsEnded && TakeArchiveOption(args, i, archive, problem)) {
      if (problem) return problem;
    } else if (!optionsEnded && (a == "-o" || a == "--csv")) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return "option " + a + " needs a path";
      std::optional<std::string>& target = a == "-o" ? opt.reportPath : opt.csvPath;
      if (target) return "option " + a + " given twice";
      target = args[++i];
    } else if (!optionsEnded && a == "--limits") {
      return std::string("--limits goes with --check, or with a live session");
    } else if (!optionsEnded && a == "--no-report") {
      opt.noReport = true;
    } else if (!optionsEnded && (a == "-h" || a == "--help")) {
      help = true;
    } else if (!optionsEnded && a == "--version") {
      version = true;
    } else if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else if (a.empty()) {
      return std::string("the log name is empty");
    } else {
      opt.logs.push_back(a);
    }
  }
  if (help || version) return std::nullopt;
  if (auto problem = CheckArchiveArgs(archive, !opt.logs.empty())) return problem;
  opt.archivePath = archive.path;
  if (opt.logs.empty() && archive.path) {  // the archive is the input
    if (opt.noReport)
      return std::string("--no-report: an archive's report is written only with -o");
    return std::nullopt;
  }
  if (opt.logs.empty()) return std::string("no log given");
  if (opt.reportPath && opt.noReport) return std::string("-o and --no-report exclude each other");
  if (opt.reportPath && opt.logs.size() > 1) return std::string("-o takes one log only");
  if (opt.csvPath && opt.logs.size() > 1) return std::string("--csv takes one log only");
  if (opt.reportPath == "-" && opt.csvPath == "-") {
    return std::string("the report and the CSV cannot both go to standard output");
  }
  return std::nullopt;
}

const char* Plural(long long n, const char* one, const char* many) { return n == 1 ? one : many; }

// "interrupted by SIGTERM", as the stop came.
std::string StopName() {
  return StopSignal() == 0 ? "interrupted" : "interrupted by " + SignalName(StopSignal());
}

// True when path is written in place and not as a file that replaces
// another: standard output that is not a regular file, an existing pipe or
// device.
bool WrittenInPlace(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  const int found = path == "-" ? ::fstat(STDOUT_FILENO, &st) : ::stat(path.c_str(), &st);
  return found == 0 && !S_ISREG(st.st_mode);
}

// The tool on log files (not a stream).
int RunFileTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const std::function<bool()>& interrupted);

}  // namespace

int RunTlmTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const std::function<bool()>& interrupted) {
  try {
    if (IsCheckCommand(args)) return RunCheckTool(args, out, err);
    if (IsStreamCommand(args)) return RunStreamTool(args, out, err);
    return RunFileTool(args, out, err, interrupted);
  } catch (const std::bad_alloc&) {
    // Outside a load (which tells it with the beacons it kept): every output
    // open was discarded on the way out.
    err << "ze4-tlm: out of memory" << std::endl;
    return kToolFailed;
  }
}

namespace {

int RunFileTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const std::function<bool()>& interrupted) {
  Options opt;
  ArchiveArgs archiveArgs;
  bool help = false;
  bool version = false;
  if (auto problem = Parse(args, opt, archiveArgs, help, version)) {
    err << "ze4-tlm: " << *problem << "\nTry 'ze4-tlm --help' for more information.\n";
    return kToolUsage;
  }
  if (help) {
    out << kUsage << '\n' << kStreamUsage << '\n' << kArchiveUsage << '\n' << kCheckUsage;
    return kToolOk;
  }
  if (version) {
    out << "ze4-tlm " << kVersion << '\n' << kLicenseNotice;
    return kToolOk;
  }
  if (opt.logs.empty()) return RunArchiveExport(archiveArgs, opt, out, err);
  std::vector<std::string> reportPaths;
  if (auto clash = PlanFileRun(opt, reportPaths)) {
    if (!clash->empty()) err << "ze4-tlm: " << *clash << "\nNothing was written.\n";
    return kToolUsage;
  }
  // The archive the logs are added to: opened (or created) before any log is read.
  std::unique_ptr<Archive> archive;
  if (archiveArgs.path) {
    archive = OpenRunArchive(archiveArgs, true, err);
    if (!archive) return kToolFailed;
  }

  const bool stdoutTaken = opt.reportPath == "-" || opt.csvPath == "-";
  std::ostream& summary = stdoutTaken ? err : out;
  const char decimalSep = LocaleDecimalSeparator();
  BeaconLoader loader;
  loader.SetRetainSnapshots(false);
  int status = kToolOk;
  bool archiveUsed = false;  // a log's beacons went into the archive
  // A log left unread or cut short by a stop. A stop that came after the
  // last log's outputs were put in place (too late to drop them) ends
  // nothing: the run is complete.
  bool stopped = false;

  for (std::size_t i = 0; i < opt.logs.size(); ++i) {
    const std::string& log = opt.logs[i];
    if (StopRequested() || (interrupted && interrupted())) {
      err << "ze4-tlm: " << StopName() << " before reading " << log
          << ": no report or CSV written for it or the logs after it\n";
      stopped = true;
      break;
    }
    ToolObserver observer(err, interrupted);
    FileOutputs outputs;
    outputs.report = !opt.noReport;
    outputs.reportPath = reportPaths[i];
    outputs.csvPath = opt.csvPath.value_or("");
    outputs.decimalSep = decimalSep;
    std::optional<ArchiveImport> import;
    if (archive) {
      outputs.more.push_back(
          &import.emplace(*archive, ArchiveImport::Settings{archiveArgs.station, false}));
    }
    const LoadResult result = LoadLogFile(loader, log, observer, outputs);
    // The outputs' outcomes, when the log opened (else there are none).
    const bool outputsTold = result.outputs.size() == (opt.csvPath ? 1U : 0U) + (import ? 1U : 0U);
    const bool csvWritten = outputsTold && opt.csvPath && result.outputs.front().written;
    const bool csvFailed = outputsTold && opt.csvPath && result.outputs.front().failed;
    const bool archiveFailed = import && (!outputsTold || result.outputs.back().failed);
    if (!result.Ok()) status = kToolFailed;
    if (result.stopped) {
      err << "ze4-tlm: " << StopName() << " while reading " << log
          << ": no report or CSV written for it; earlier files are unchanged";
      // What already went to a pipe, a terminal or a device cannot be taken back.
      if (WrittenInPlace(reportPaths[i]) || WrittenInPlace(opt.csvPath.value_or(""))) {
        err << ", what went to a pipe or device is cut short";
      }
      err << '\n';
      stopped = true;
      break;
    }
    observer.TellHeld();
    if (!result.logOpened) continue;

    summary << log << ": " << result.beacons << Plural(result.beacons, " beacon", " beacons");
    if (result.reportWritten) {
      summary << ", report "
              << (result.reportPath == "-" ? "to standard output" : result.reportPath);
    } else if (result.reportFailed) {
      summary << ", report failed";
    } else if (result.reportStarted) {
      summary << ", no report written";
    } else {
      summary << ", no report";
    }
    if (csvWritten) {
      summary << ", CSV " << (*opt.csvPath == "-" ? "to standard output" : *opt.csvPath);
    } else if (csvFailed) {
      summary << ", CSV failed";
    }
    if (import) {
      summary << (archiveFailed ? ", not added to the archive" : ImportSummary(import->Counts()));
      archiveUsed = archiveUsed || (!archiveFailed && import->Counts().beacons > 0);
    }
    summary << '\n';
  }
  // An archive this run created and failed to add anything to goes again.
  if (archive && archive->Created() && !archiveUsed && (status != kToolOk || stopped)) {
    const std::string path = archive->Path();
    const FileId id = archive->Id();
    archive.reset();
    if (FileIdOf(path).SameFileAs(id)) ::unlink(path.c_str());
  }
  // The boots the new beacons may have changed, written once for the run.
  if (archive && !archive->ImportsFinished()) {
    std::string error;
    if (!archive->FinishImports(error)) {
      err << "ze4-tlm: " << error << '\n';
      status = kToolFailed;
    }
  }
  if (!summary.flush()) {
    // The summary is what a script reads: not being able to write it is a failure.
    err << "ze4-tlm: cannot write the summary to standard "
        << (&summary == &err ? "error" : "output") << '\n';
    status = kToolFailed;
  }
  // Ended by a signal: main ends the process by it.
  if (stopped && StopSignal() != 0) return 128 + StopSignal();
  return status;
}

}  // namespace

}  // namespace ze4
