// ze4-tlm, the batch tool: decodes logs with the same loader and report code
// as the window.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ze4 {

inline constexpr const char* kVersion = "1.0.1";

// Exit statuses of ze4-tlm.
enum ToolStatus : int {
  kToolOk = 0,       // every log read, every output written
  kToolFailed = 1,   // a log could not be read or an output could not be written
  kToolUsage = 2,    // the command line was wrong
};

// Runs the tool on args (without the program name). Summary lines go to out,
// messages to err; "-" outputs write to the process's standard output, in
// which case the summary goes to err.
int RunTlmTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ze4
