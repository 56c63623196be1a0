// ze4-tlm --check: reads logs or an archive against a limits file and prints
// the excursions, storing and writing nothing.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "channel_limits.h"

namespace ze4 {

inline constexpr int kToolRedLimit = 3;  // exit status: a red limit tripped

extern const char* const kCheckUsage;

// An excursion's line: channel, level, first and last beacon, then times
// (already tab-joined, for an archive's runs) when given, count, worst value;
// tab-separated, no newline.
std::string ExcursionLine(const Excursion& e, std::string_view times = {});

// Whether args ask for a check run (--check before any "--").
bool IsCheckCommand(const std::vector<std::string>& args);

// The check run: one line per excursion on out, tab-separated; messages to
// err. Returns 1 when a log or the archive could not be read, else 3 when a
// red limit tripped, else 0 (2 on a usage error).
int RunCheckTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ze4
