// A text output written in large pieces: a file created (or replaced), or
// standard output. Text is gathered in a buffer; full buffers are written by
// a background thread while the next one fills, so formatting and disk
// writes overlap. The first failure is remembered with its reason and stops
// further writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "../decoder/loader.h"

namespace ze4 {

class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path for writing ("-" is standard output). An existing file is
  // replaced, unless it is the file `protect` names (the log being read): then
  // nothing is touched and Open fails. False on failure; Error() says why.
  bool Open(const std::string& path, const FileId& protect = {});

  // Queues text. False once any write has failed.
  bool Write(std::string_view text);

  // Room for n more characters (n at most kMaxReserve): fill them, then
  // Commit how many were used. Null once any write has failed.
  static constexpr std::size_t kMaxReserve = 64 * 1024;
  char* Reserve(std::size_t n);
  void Commit(std::size_t used) { fill_ += used; }

  // Writes out everything queued and closes. False when any write failed.
  bool Close();

  bool IsOpen() const { return fd_ >= 0; }
  bool Failed();
  // "cannot write <path>: <reason>" for the first failure; empty when none.
  const std::string& Error();

 private:
  void HandOver();  // passes the filled buffer to the writer thread
  void WaitIdle();  // waits until the writer thread has nothing left
  void WriterLoop();
  bool WriteAll(const char* data, std::size_t size);  // on the writer thread
  void SetError(const char* verb, int err);

  static constexpr std::size_t kBufferSize = 1 << 20;
  std::string path_;
  int fd_ = -1;
  bool ownsFd_ = false;

  std::unique_ptr<char[]> filling_;  // being filled by the caller
  std::size_t fill_ = 0;

  // Shared with the writer thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::unique_ptr<char[]> pending_;  // handed over, being written
  std::size_t pendingSize_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::string error_;
  std::thread writer_;
};

}  // namespace ze4
