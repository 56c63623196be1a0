/*
 * Checks a run's outputs before any is written. Every file, inputs first, goes into one RunFiles,
 * where each Add is checked against all the files added before it, and the first refusal is
 * returned. Standard output is added before standard error and the named outputs, so they are
 * compared against it. PlanFileRun also picks each log's report path; PlanStreamRun also refuses
 * any output name that already exists.
 */
#include "output_plan.h"

#include <sys/stat.h>

#include <utility>

#include "run_files.h"
#include "tlm_report.h"

namespace ze4 {

std::string AddArchive(RunFiles& files, const std::string& archive) {
  // The archive and the files SQLite keeps beside it while it is open.
  const std::pair<const char*, const char*> parts[] = {{"", "the archive"},
                                                       {"-wal", "the archive's write-ahead log"},
                                                       {"-shm", "the archive's shared memory file"},
                                                       {"-journal", "the archive's journal"}};
  // Returns at the first of the four names refused; empty when all were added.
  for (const auto& [suffix, what] : parts) {
    if (std::string refusal = files.Add(RunFile::Named(archive + suffix, what, false));
        !refusal.empty()) {
      return refusal;
    }
  }
  return {};
}

std::optional<std::string> PlanFileRun(const FileRunPlan& plan,
                                       std::vector<std::string>& reportPaths) {
  RunFiles files;
  for (const std::string& log : plan.logs) files.AddInput(RunFile::Named(log, "the log", true));
  // Standard output carries the report when that goes to "-", else the CSV when that does, else
  // the summary lines.
  const char* onStandardOutput = plan.reportPath == "-" ? "the report"
                                 : plan.csvPath == "-"  ? "the CSV"
                                                        : "the summary";
  if (auto refusal = files.Add(RunFile::Standard(1, onStandardOutput)); !refusal.empty())
    return refusal;
  if (auto refusal = AddStandardError(files)) return refusal;
  if (plan.archivePath) {
    if (auto refusal = AddArchive(files, *plan.archivePath); !refusal.empty()) return refusal;
  }
  for (const auto& [path, what] :
       {std::pair{plan.reportPath, "the report"}, std::pair{plan.csvPath, "the CSV"}}) {
    // Outputs on "-" were already checked as standard output.
    if (!path || *path == "-") continue;
    if (auto refusal = files.Add(RunFile::Named(*path, what, false)); !refusal.empty())
      return refusal;
  }
  if (plan.noReport || plan.reportPath) {
    // Every log gets the same entry: the given path, or empty when only noReport is set.
    reportPaths.assign(plan.logs.size(), plan.reportPath.value_or(""));
    return std::nullopt;
  }
  for (const std::string& log : plan.logs) {
    // Any clash, with a log, an output or an earlier report, moves the report to the log's name
    // plus ".tlm". Logs a.kss and a.log both derive a.tlm, so the second gets a.log.tlm; Add still
    // checks the moved path.
    RunFile report = RunFile::Named(ReportPathFor(log), "the report of " + log, false);
    // As the window does when the report would be the log itself.
    if (files.ClashWith(report) != nullptr)
      report = RunFile::Named(log + ".tlm", report.what, false);
    reportPaths.push_back(report.path);
    if (auto refusal = files.Add(std::move(report)); !refusal.empty()) return refusal;
  }
  return std::nullopt;
}

std::optional<std::string> PlanStreamRun(bool fromStandardInput, const StreamOutputs& outputs) {
  RunFiles files;
  if (fromStandardInput) files.AddInput(RunFile::Standard(0, "the log"));
  // The report takes standard output only when a report is written at all.
  const char* onStandardOutput = outputs.report && outputs.reportPath == "-" ? "the report"
                                 : outputs.csvPath == "-"                    ? "the CSV"
                                                                             : "the summary";
  // A refusal is kept here rather than returned, and the loop below returns it; standard error and
  // the archive are checked only while none is held.
  std::string refusal = files.Add(RunFile::Standard(1, onStandardOutput));
  if (refusal.empty()) {
    if (auto messages = AddStandardError(files)) return messages;
  }
  if (refusal.empty() && !outputs.archivePath.empty())
    refusal = AddArchive(files, outputs.archivePath);
  // The report beside the recording (or standard input's stand-in name), as
  // the session names it.
  const std::string reportPath =
      !outputs.report ? ""
      : !outputs.reportPath.empty()
          ? outputs.reportPath
          : ReportPathBesideLog(
                outputs.recordingPath.empty() ? outputs.streamName : outputs.recordingPath, {});
  // The paths refer to outputs and the local reportPath, both of which outlive the loops.
  const struct {
    const char* what;
    const std::string& path;
    bool pipeAllowed;  // an existing pipe or device is written as it is
  } named[] = {{"the recording", outputs.recordingPath, false},
               {"the report", reportPath, true},
               {"the CSV", outputs.csvPath, true}};
  for (const auto& o : named) {
    if (!refusal.empty()) return refusal;
    if (o.path.empty() || o.path == "-") continue;
    refusal = files.Add(RunFile::Named(o.path, o.what, false));
  }
  if (!refusal.empty()) return refusal;
  // A session never empties a file: every output is a new one.
  for (const auto& o : named) {
    if (o.path.empty() || o.path == "-") continue;
    struct stat st {};
    // lstat finds any existing name, a dangling link included, and stat then follows the link. So
    // /dev/null as the CSV passes, while a dangling link, or /dev/null as the recording, is
    // refused.
    if (::lstat(o.path.c_str(), &st) != 0) continue;  // a new name
    const bool pipeOrDevice =
        ::stat(o.path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
    if (o.pipeAllowed && pipeOrDevice) continue;
    return std::string(o.what) + " " + o.path + " exists already: a session writes only new files" +
           (o.pipeAllowed ? " (or standard output, a pipe or a device)" : "") +
           ", so that it never empties one";
  }
  return std::nullopt;
}

}  // namespace ze4
