/*
 * Builds the report and CSV sinks for one log load on this stack frame and hands them, with the
 * front end's sinks, to the loader.
 */
#include "file_session.h"

#include <optional>

#include "csv.h"
#include "tlm_report.h"

namespace ze4 {

LoadResult LoadLogFile(BeaconLoader& loader, const std::string& path, LoadObserver& observer,
                       const FileOutputs& outputs) {
  TlmReport report(outputs.decimalSep);
  if (!outputs.reportPath.empty()) report.SetOutputPath(outputs.reportPath);
  std::optional<CsvSink> csv;
  LoadSinks sinks;
  if (outputs.report) sinks.report = &report;
  // The CSV lives in an optional, so it exists only when asked for, and it is fed before the front
  // end's sinks.
  if (!outputs.csvPath.empty())
    sinks.more.push_back(&csv.emplace(CsvSink::Kind::kReplaceWhenComplete, outputs.csvPath));
  for (BeaconSink* sink : outputs.more) sinks.more.push_back(sink);
  return loader.LoadBeaconLog(path, observer, sinks);
}

}  // namespace ze4
