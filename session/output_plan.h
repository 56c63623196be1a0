// The output plan of a run, checked before anything is written: no output
// may land on a file the run reads (a log, standard input), on another output,
// or on standard output or error while they carry something else. The tool's
// file and stream runs both plan here; the window checks its exports with the
// same RunFiles.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run_files.h"
#include "stream_session.h"

namespace ze4 {

// The outputs asked for on a file run of one or more logs.
struct FileRunPlan {
  std::vector<std::string> logs;
  std::optional<std::string> reportPath;   // one log only; "-" is standard output
  std::optional<std::string> csvPath;      // one log only; "-" is standard output
  std::optional<std::string> archivePath;  // the archive the logs are added to
  bool noReport = false;
};

// Adds the archive a run reads and writes, and the files SQLite keeps beside
// it, to files as outputs; the refusal when one is another file of the run.
std::string AddArchive(RunFiles& files, const std::string& archive);

// Decides the report path of every log so that no output names a log of the
// run or another output (standard output and error included): a report that
// would be a log goes to the log's full name plus ".tlm", as the window's.
// On a clash returns the message naming both files (empty: nothing may be
// said, see AddStandardError). reportPaths gets one path per log (empty: no
// report).
std::optional<std::string> PlanFileRun(const FileRunPlan& plan,
                                       std::vector<std::string>& reportPaths);

// Checks the outputs of a stream session against each other, the log read
// from standard input (fromStandardInput) and standard output and error; a
// session writes only new files (or, for the report and CSV, standard output,
// a pipe or a device), so that it never empties one. nullopt when it may go
// ahead; otherwise the refusal (empty: nothing may be said).
std::optional<std::string> PlanStreamRun(bool fromStandardInput, const StreamOutputs& outputs);

}  // namespace ze4
