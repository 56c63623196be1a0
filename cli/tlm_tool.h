// ze4-tlm, the batch tool: decodes logs with the same loader and report code
// as the window.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "ze4_version.h"

namespace ze4 {

// Exit statuses of ze4-tlm.
enum ToolStatus : int {
  kToolOk = 0,      // every log read, every output written
  kToolFailed = 1,  // a log could not be read (or changed while read), an output not written
  kToolUsage = 2,   // the command line was wrong, or an output would overwrite a log or
                    // another output of the run (then nothing is written)
};

// Runs the tool on args (without the program name). Summary lines go to out,
// messages to err; "-" outputs write to the process's standard output, in
// which case the summary goes to err. Once a stop is requested (see
// stop_request.h; StopSignals turns signals into one) a file run ends its
// load, discards its report and CSV (earlier files stay as they were) and
// reads no further log; a stream run closes its journals. A run that a
// signal ends returns 128 + that signal, except a live session ended by
// SIGINT, SIGTERM or SIGHUP, which is how it ends normally (0).
// interrupted (when set) is asked as well, during every load of a file run
// and between its logs: true ends it as a stop does.
int RunTlmTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const std::function<bool()>& interrupted = {});

}  // namespace ze4
