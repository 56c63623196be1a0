// A file load: a log read from disk and decoded by the loader into its
// outputs, each of which replaces an earlier file only once complete. The
// tool's file runs and the window's File > Open both put their outputs
// together here, so that both write the same files the same way.
#pragma once

#include <string>
#include <vector>

#include "loader.h"

namespace ze4 {

// The outputs of one file load.
struct FileOutputs {
  // Whether a report is written at all; the observer's setting is asked too.
  bool report = true;
  // The report's path: empty for the name beside the log (never the log
  // itself), "-" for standard output.
  std::string reportPath;
  // The CSV's path: empty for none, "-" for standard output.
  std::string csvPath;
  char decimalSep = '.';
  // Outputs the front end owns (the archive), fed after the CSV.
  std::vector<BeaconSink*> more;
};

// Loads the log at path into loader's store, writing outputs; the result
// tells how each ended (LoadResult::outputs holds the CSV's).
LoadResult LoadLogFile(BeaconLoader& loader, const std::string& path, LoadObserver& observer,
                       const FileOutputs& outputs);

}  // namespace ze4
