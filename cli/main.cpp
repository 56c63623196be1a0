#include <unistd.h>

#include <iostream>
#include <new>

#include "direct_output.h"
#include "stop_request.h"
#include "tlm_tool.h"

namespace {

int Run(int argc, char** argv) {
  try {
    std::ios::sync_with_stdio(false);
    ze4::StopSignals signals(ze4::TerminatingSignals());
    return ze4::RunTlmTool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  } catch (const std::bad_alloc&) {  // before the run began: nothing was written
    static constexpr char kMessage[] = "ze4-tlm: out of memory\n";
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return ze4::kToolFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ze4::KeepStandardDescriptorsOpen();
  const int status = Run(argc, argv);
  std::cout.flush();
  // Outputs are cleaned up: end as the signal would have, so that the caller
  // sees the usual status (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
  const int signal = ze4::StopSignal();
  if (signal != 0 && status == 128 + signal) ze4::StopSignals::EndBy(signal);
  return status;
}
