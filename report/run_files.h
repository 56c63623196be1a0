// The files of one ze4-tlm run, for the check made before anything is
// written: no output may land on a file the run reads (a log, standard input)
// or on another output. Standard output is an output of every run, whatever
// goes there (the report, the CSV or only the summary lines), and so is
// standard error (the messages); the two may be one file. Files are
// compared by identity where they exist, so that links and other names of a
// file count, and by full path where they do not. Devices (a terminal,
// /dev/null) never clash: any number of outputs may go there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "file_id.h"

namespace ze4 {

struct RunFile {
  std::string path;  // as given; empty for standard input and output
  std::string what;  // "the log", "the CSV", "the report of a.kss", "the summary"...
  bool input = false;
  FileId id;
  std::string normal;  // the full path; empty for standard input and output
  bool device = false;
  int stream = -1;  // standard input, output or error: 0, 1 or 2

  // A file given by name.
  static RunFile Named(std::string path, std::string what, bool input);
  // Standard input (fd 0, an input), output or error (fd 1 or 2, an output
  // carrying `what`), as the descriptor stands.
  static RunFile Standard(int fd, std::string what);

  bool SameAs(const RunFile& other) const;
};

class RunFiles;

// Adds standard error (every message) to the files of a run. A refusal when
// it lands on a file of the run; empty when it is a file the run reads, where
// any word would change the log: then nothing may be said (the exit status
// tells). nullopt when it clashes with nothing.
std::optional<std::string> AddStandardError(RunFiles& files);

class RunFiles {
 public:
  // The file already added that f would land on (or read from), or null.
  const RunFile* ClashWith(const RunFile& f) const;
  // Adds a file the run reads (two logs may be one file).
  void AddInput(RunFile f);
  // Adds an output when it clashes with nothing; otherwise returns the message that
  // refuses it, naming both files ("refusing to write the CSV to a.kss: it
  // is the log a.kss"; the summary lines are "the summary" to standard output).
  std::string Add(RunFile f);

 private:
  std::vector<RunFile> files_;
};

}  // namespace ze4
