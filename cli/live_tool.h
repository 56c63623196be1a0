// ze4-tlm on a stream instead of log files: a live session on a modem's KISS
// TCP port (--kiss HOST:PORT) or serial device (--serial DEVICE), or a log
// read from standard input ("-"). The bytes received are recorded to a log as
// they arrive and decoded by the same loader as a file, so the session's
// report is the report of its recording.
#pragma once

#include <ctime>
#include <iosfwd>
#include <string>
#include <vector>

namespace ze4 {

// True when args ask for a stream: --kiss, --serial, or "-" as the log.
bool IsStreamCommand(const std::vector<std::string>& args);

// Runs a live session or a standard-input load (args without the program
// name). Summary to out (to err when a stream output goes to standard output),
// messages to err; one line per beacon on standard error when it is a terminal
// (unless --quiet). Ends at the end of standard input, or on SIGINT/SIGTERM,
// closing every output cleanly. Exit status as RunTlmTool's; a live session
// ended by a signal exits 0.
int RunStreamTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The options' lines of the help text.
inline constexpr const char* kStreamUsage =
    "Live decoding and pipelines:\n"
    "  ze4-tlm --kiss HOST:PORT [--record LOG] [-o REPORT|-] [--csv FILE] [--quiet]\n"
    "                 connect to a modem's KISS TCP port (e.g. localhost:8001, [::1]:8001),\n"
    "                 record what arrives to LOG (default Q7KZ-YYYYMMDDTHHMMSSZ.kss, UTC)\n"
    "                 and decode it until SIGINT, SIGTERM or SIGHUP; reconnects when the\n"
    "                 connection drops. The report follows from LOG's name.\n"
    "  ze4-tlm --serial DEVICE [--baud N] [--record LOG] [-o REPORT|-] [--csv FILE] [--quiet]\n"
    "                 the same with a modem on a serial device or pseudo-terminal (e.g.\n"
    "                 /dev/ttyUSB0, the one direwolf -p makes): raw, 8N1, N baud (default\n"
    "                 9600); reopens it when it fails or goes away.\n"
    "  ze4-tlm - -o REPORT|--no-report [--record LOG] [--csv FILE]\n"
    "                 read a log from standard input until it ends.\n"
    "  --quiet        no line per beacon on a terminal\n"
    "A session writes only new files: its recording, report and CSV must not exist\n"
    "(the report and CSV may be standard output, a pipe or a device).\n";

}  // namespace ze4
