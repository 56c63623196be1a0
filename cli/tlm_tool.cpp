#include "tlm_tool.h"

#include <filesystem>
#include <optional>
#include <ostream>

#include "decoder/conversions.h"
#include "decoder/loader.h"
#include "report/csv.h"
#include "report/output_file.h"
#include "report/tlm_report.h"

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
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Numbers in the report use the decimal separator of the locale (LC_ALL, else\n"
    "LC_NUMERIC, else LANG); the CSV always uses '.'.\n"
    "Exit status: 0 all logs read and outputs written, 1 a log could not be read or an\n"
    "output could not be written, 2 usage error.\n";

struct Options {
  std::vector<std::string> logs;
  std::optional<std::string> reportPath;  // -o
  std::optional<std::string> csvPath;     // --csv
  bool noReport = false;
};

// Streams each decoded beacon into the CSV and passes messages to err.
class ToolObserver final : public LoadObserver {
 public:
  // csv: where rows go (null: no CSV), opened at csvPath once the log opened.
  ToolObserver(std::ostream& err, OutputFile* csv, std::string csvPath, bool report)
      : err_(err), csv_(csv), csvPath_(std::move(csvPath)), report_(report) {}

  bool WriteTLMFileChecked() override { return report_; }
  void LoadStarted(const std::string& /*logPath*/, std::uint64_t /*fileSize*/) override {
    if (csv_ != nullptr && !csv_->IsOpen()) {
      if (!csv_->Open(csvPath_) || !csv_->Write(CsvHeader())) Problem(csv_->Error());
    }
  }
  void BeaconDecoded(long long k, const SnapshotRecord& rec) override {
    if (csv_ == nullptr || csv_->Failed() || !csv_->IsOpen()) return;
    row_.clear();
    AppendCsvRow(k, rec, row_);
    if (!csv_->Write(row_)) Problem(csv_->Error());
  }
  void Problem(std::string_view message) override { err_ << "ze4-tlm: " << message << '\n'; }

 private:
  std::ostream& err_;
  OutputFile* csv_;
  std::string csvPath_;
  std::string row_;
  bool report_;
};

// Parses args; on a usage error returns the message.
std::optional<std::string> Parse(const std::vector<std::string>& args, Options& opt, bool& help,
                                 bool& version) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsEnded && (a == "-o" || a == "--csv")) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return "option " + a + " needs a path";
      (a == "-o" ? opt.reportPath : opt.csvPath) = args[++i];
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
    } else {
      opt.logs.push_back(a);
    }
  }
  if (help || version) return std::nullopt;
  if (opt.logs.empty()) return std::string("no log given");
  if (opt.reportPath && opt.noReport) return std::string("-o and --no-report exclude each other");
  if (opt.reportPath && opt.logs.size() > 1) return std::string("-o takes one log only");
  if (opt.csvPath && opt.logs.size() > 1) return std::string("--csv takes one log only");
  if (opt.reportPath && opt.csvPath && *opt.reportPath == *opt.csvPath) {
    return "the report and the CSV cannot both go to " + *opt.csvPath;
  }
  return std::nullopt;
}

// True when output names one of the logs: the same text, the same normalised
// path, or the same file on disk through another name or a link.
bool NamesALog(const std::string& output, const std::vector<std::string>& logs) {
  if (output == "-") return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path outNorm = fs::weakly_canonical(fs::absolute(output, ec), ec);
  const FileId outId = FileIdOf(output);
  for (const std::string& log : logs) {
    if (log == output || outId.SameFileAs(FileIdOf(log))) return true;
    std::error_code ec2;
    const fs::path logNorm = fs::weakly_canonical(fs::absolute(log, ec2), ec2);
    if (!ec && !ec2 && outNorm == logNorm) return true;
  }
  return false;
}

}  // namespace

int RunTlmTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options opt;
  bool help = false;
  bool version = false;
  if (auto problem = Parse(args, opt, help, version)) {
    err << "ze4-tlm: " << *problem << "\nTry 'ze4-tlm --help' for more information.\n";
    return kToolUsage;
  }
  if (help) {
    out << kUsage;
    return kToolOk;
  }
  if (version) {
    out << "ze4-tlm " << kVersion << '\n';
    return kToolOk;
  }
  for (const auto* output : {&opt.reportPath, &opt.csvPath}) {
    if (*output && NamesALog(**output, opt.logs)) {
      err << "ze4-tlm: refusing to write " << **output << ": it is one of the logs being read\n";
      return kToolUsage;
    }
  }

  const bool stdoutTaken = opt.reportPath == "-" || opt.csvPath == "-";
  std::ostream& summary = stdoutTaken ? err : out;
  const char decimalSep = LocaleDecimalSeparator();
  BeaconLoader loader;
  loader.SetRetainSnapshots(false);
  int status = kToolOk;

  for (const std::string& log : opt.logs) {
    OutputFile csv;
    ToolObserver observer(err, opt.csvPath ? &csv : nullptr, opt.csvPath.value_or(""),
                          !opt.noReport);
    TlmReport report(decimalSep);
    report.SetOutputPath(opt.reportPath);

    const LoadResult result = loader.LoadBeaconLog(log, observer, opt.noReport ? nullptr : &report);
    bool ok = result.Ok();
    if (csv.IsOpen() && !csv.Close()) {
      observer.Problem(csv.Error());
      ok = false;
    } else if (csv.Failed()) {
      ok = false;
    }
    if (!ok) status = kToolFailed;
    if (!result.logOpened) continue;

    summary << log << ": " << result.beacons << (result.beacons == 1 ? " beacon" : " beacons");
    if (result.reportStarted && !result.reportFailed) {
      summary << ", report "
              << (result.reportPath == "-" ? "to standard output" : result.reportPath);
    } else if (result.reportFailed) {
      summary << ", report failed";
    } else {
      summary << ", no report";
    }
    if (opt.csvPath && !csv.Failed()) {
      summary << ", CSV " << (*opt.csvPath == "-" ? "to standard output" : *opt.csvPath);
    }
    summary << '\n';
  }
  summary.flush();
  return status;
}

}  // namespace ze4
