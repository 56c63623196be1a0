// Writes pieces of bytes to a file descriptor on a thread of its own, one
// piece at a time, so that the caller gathers the next piece meanwhile. The
// first failure is remembered with its reason; nothing is written after it.
// When no thread can be started (the process is at its limit) every piece is
// written on the caller's thread instead: slower, but nothing is lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "direct_output.h"

namespace ze4 {

class BackgroundWriter {
 public:
  BackgroundWriter() = default;
  ~BackgroundWriter() { Stop(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Forgets the last output's failure; path names the output in messages.
  void Reset(std::string path);
  // Starts the thread that writes to fd (which stays the caller's to close),
  // the way `way` says (see WriteFully). Without `thread`, every piece is
  // written on the caller's thread, as when no thread can be started.
  void Start(int fd, WriteWay way = {}, bool thread = true);
  // Waits until the piece handed over last is written out.
  void WaitIdle();
  // Hands data[0, size) over, once the piece before it is written. The caller
  // leaves those bytes untouched until the next WaitIdle or Submit returns.
  void Submit(const char* data, std::size_t size);
  // Writes data[0, size) from the calling thread, which must have waited
  // for the writer to be idle; another piece may be handed over only after
  // this returns. Nothing is written after a failure or DropFromNowOn.
  void WriteHere(const char* data, std::size_t size);
  // Pieces handed over from now on are not written.
  void DropFromNowOn();
  // Waits for the piece being written, then ends the thread.
  void Stop();

  // "cannot <verb> <path>: <reason>", kept when it is the first failure.
  void SetError(const char* verb, int err);
  void SetError(const char* verb, const std::string& reason);
  // Lock-free: asked once per report block.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  std::string Error() const;

 private:
  void WriterLoop();
  void WriteAll(const char* data, std::size_t size);

  std::string path_;
  int fd_ = -1;
  WriteWay way_;
  bool onCaller_ = false;  // no thread: Submit writes at once

  // Shared with the writer thread, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const char* data_ = nullptr;  // the piece handed over
  std::size_t size_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  bool drop_ = false;
  std::string error_;
  std::atomic<bool> failed_{false};  // error_ is set
  std::thread writer_;
};

}  // namespace ze4
