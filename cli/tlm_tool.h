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
// which case the summary goes to err. interrupted (when set) is asked during
// every load and between logs: once it says true, the running load ends, its
// report and CSV are discarded (earlier files stay as they were) and no
// further log is read.
int RunTlmTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const std::function<bool()>& interrupted = {});

}  // namespace ze4
