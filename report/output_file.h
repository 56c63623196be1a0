// A text output written in large pieces: a file created (or replaced), or
// standard output. Remembers the first failure with its reason and refuses
// further writes after it.
#pragma once

#include <string>
#include <string_view>

#include "../decoder/loader.h"

namespace ze4 {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path for writing ("-" is standard output). An existing file is
  // replaced, unless it is the file `protect` names (the log being read): then
  // nothing is touched and Open fails. False on failure; Error() says why.
  bool Open(const std::string& path, const FileId& protect = {});

  // Queues text; the queue is written out when it grows large.
  bool Write(std::string_view text);
  // The queue to fill directly (call Written() afterwards).
  std::string& Buffer() { return buffer_; }
  bool Written();

  // Writes out the queue and closes. False when any write failed.
  bool Close();

  bool IsOpen() const { return fd_ >= 0; }
  bool Failed() const { return !error_.empty(); }
  const std::string& Path() const { return path_; }
  // "cannot write <path>: <reason>" for the first failure; empty when none.
  const std::string& Error() const { return error_; }

 private:
  bool Flush();
  bool Fail(const char* verb, int err);

  std::string path_;
  std::string error_;
  std::string buffer_;
  int fd_ = -1;
  bool ownsFd_ = false;
};

}  // namespace ze4
