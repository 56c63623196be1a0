/*
 * BackgroundWriter hands pieces of bytes, one at a time, to a writer thread through data_, size_
 * and busy_ under mutex_ and cv_. Submit waits for busy_ to clear before handing over, and
 * WriterLoop writes outside the lock, then clears busy_ and wakes the waiters. SetError keeps only
 * the first failure, after which writes are skipped. Without a thread, Submit writes on the
 * caller's thread.
 */
#include "background_writer.h"

#include <system_error>
#include <utility>

namespace ze4 {

void BackgroundWriter::Reset(std::string path) {
  // Ends any running writer thread first, so none reads path_ or error_ while they change.
  Stop();
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
  error_.clear();
  failed_.store(false, std::memory_order_release);
}

void BackgroundWriter::Start(int fd, WriteWay way, bool thread) {
  Stop();
  fd_ = fd;
  way_ = way;
  busy_ = false;
  stop_ = false;
  drop_ = false;
  onCaller_ = !thread;
  if (onCaller_) return;
  try {
    writer_ = std::thread(&BackgroundWriter::WriterLoop, this);
  } catch (const std::system_error&) {
    // Thread creation failed: every piece is written on the caller's thread instead.
    onCaller_ = true;
  }
}

void BackgroundWriter::WaitIdle() {
  if (onCaller_) return;
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return !busy_; });
}

void BackgroundWriter::Submit(const char* data, std::size_t size) {
  if (onCaller_) {
    WriteHere(data, size);
    return;
  }
  std::unique_lock lock(mutex_);
  // Only one piece is pending, since data_ holds a single pointer.
  cv_.wait(lock, [this] { return !busy_; });
  data_ = data;
  size_ = size;
  busy_ = true;
  cv_.notify_all();
}

void BackgroundWriter::WriteHere(const char* data, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (!error_.empty() || drop_) return;
  }
  WriteAll(data, size);
}

void BackgroundWriter::DropFromNowOn() {
  std::lock_guard lock(mutex_);
  drop_ = true;
}

void BackgroundWriter::Stop() {
  if (!writer_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  cv_.notify_all();
  writer_.join();
}

void BackgroundWriter::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return busy_ || stop_; });
    // Stop waits for busy_ to clear before setting stop_, so a handed-over piece is written before
    // the loop ends.
    if (!busy_) return;  // stopping, nothing left
    // A failed or dropped output writes nothing more.
    const bool skip = !error_.empty() || drop_;
    // WriteAll may call SetError, which locks mutex_, so the lock must be released here.
    lock.unlock();
    if (!skip) WriteAll(data_, size_);
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

void BackgroundWriter::WriteAll(const char* data, std::size_t size) {
  if (const int failure = WriteFully(fd_, way_, data, size); failure != 0) {
    SetError("write", WriteFailureText(failure));
  }
}

void BackgroundWriter::SetError(const char* verb, int err) {
  SetError(verb, WriteFailureText(err));
}

void BackgroundWriter::SetError(const char* verb, const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (!error_.empty()) return;
  error_ = std::string("cannot ") + verb + " " + path_ + ": " + reason;
  // Release pairs with the acquire in Failed, so a true there shows the error_ text.
  failed_.store(true, std::memory_order_release);
}

std::string BackgroundWriter::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace ze4
