// ze4-tlm's runs that name a mission archive (--archive): adding logs or a
// live session to it, and exporting it (report, CSV, InfluxDB lines, a
// summary, one channel's series).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "output_plan.h"

namespace ze4 {

// The archive options of a run.
struct ArchiveArgs {
  std::optional<std::string> path;        // --archive
  std::optional<std::string> station;     // --station
  std::optional<int> clockOffsetMinutes;  // --clock-offset HOURS
  std::optional<std::string> influxPath;  // --influx
  std::optional<std::string> from, to;    // --from, --to
  bool summary = false;                   // --summary
  std::optional<std::string> series;      // --series CHANNEL
  std::optional<long long> buckets;       // --buckets N
  bool Any() const {
    return path || station || clockOffsetMinutes || influxPath || from || to || summary || series ||
           buckets;
  }
};

extern const char* const kArchiveUsage;

// When args[i] is an archive option, reads it and its value into a and moves i
// to its last word. Returns whether it was one; problem gets what is wrong
// with it.
bool TakeArchiveOption(const std::vector<std::string>& args, std::size_t& i, ArchiveArgs& a,
                       std::optional<std::string>& problem);
// Whether option takes a value (for scanning a command line).
bool ArchiveOptionTakesValue(const std::string& option);

// What is wrong with the archive options together (nullopt: nothing).
// logsGiven: the run adds logs or a live session.
std::optional<std::string> CheckArchiveArgs(const ArchiveArgs& a, bool logsGiven);

// Opens the run's archive (created when a run adds to it) and sets its clock
// offset when asked. nullptr after telling err why.
std::unique_ptr<Archive> OpenRunArchive(const ArchiveArgs& a, bool adding, std::ostream& err);

// ", archive: 12 new, 3 already there, 0 conflicts" for one import.
std::string ImportSummary(const ImportCounts& counts);

// The run with the archive as its input: the outputs of plan (-o, --csv) and
// the archive options. Returns the exit status.
int RunArchiveExport(const ArchiveArgs& a, const FileRunPlan& plan, std::ostream& out,
                     std::ostream& err);

}  // namespace ze4
