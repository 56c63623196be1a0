// Journals: outputs of a live session that must survive its interruption.
// A journal is always a new file (or a pipe or device): a session never
// empties a file that was there before it.
// Text is gathered in memory and written out whole at each Flush(), so a
// session stopped at any point (a signal, a crash, a power-off after the data
// reached the disk) leaves complete blocks only: every beacon received up to
// the last flush, and never half of one. Unlike OutputFile, a journal is
// written in place, never under a temporary name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "background_writer.h"
#include "file_id.h"
#include "loader.h"
#include "tlm_report.h"

namespace ze4 {

class JournalFile {
 public:
  enum class Mode {
    // A file this call creates: an existing name (a dangling link included)
    // is never touched, and Open fails with Exists() true.
    kNewFile,
    // The same, but an existing pipe or device (a FIFO, /dev/null) is written
    // as it is: writing to it empties nothing.
    kNewFileOrPipe,
  };

  JournalFile() = default;
  ~JournalFile() { Close(); }
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Opens path for writing ("-" is standard output). The file `protect`
  // names (under any name) is never opened. False on failure; Error() says
  // why. The journal's buffers are taken here, so that appending never
  // needs memory once it is open.
  bool Open(const std::string& path, Mode mode, const FileId& protect = {});
  // Queues bytes; they are written at the next Write or Flush, or earlier
  // when the queue is full.
  void Append(std::string_view bytes);
  // Room for n more bytes at the end of the queue (n at most kMaxReserve),
  // to format into: fill them, then Commit how many were used.
  static constexpr std::size_t kMaxReserve = 64 * 1024;
  char* Reserve(std::size_t n);
  void Commit(std::size_t used) { pending_.size += used; }
  std::size_t PendingSize() const { return pending_.size; }
  // Starts writing what is queued (whole, in one piece) on the writer thread
  // and returns: the next piece is gathered while this one is written.
  void Write();
  // Writes out everything queued and waits until it is written. False once
  // any write has failed; nothing is written after a failure, and a file
  // this journal created is cut back to the end of the last Flush that
  // succeeded, so that it holds whole pieces only.
  bool Flush();
  // Flushes and closes. False when any write or the close failed.
  bool Close();
  // Closes and removes the file when this journal created it and it is
  // still there under its name: what a session that could not start made.
  void RemoveCreated();

  bool IsOpen() const { return fd_ >= 0; }
  bool Failed() const;
  bool Exists() const { return exists_; }  // Open found the name taken
  FileId Id() const { return id_; }
  const std::string& Path() const { return path_; }
  // "cannot write <path>: <reason>" for the first failure; empty when none.
  std::string Error() const;

 private:
  void SetError(const char* verb, int err) { writer_.SetError(verb, err); }
  void SetError(const char* verb, const std::string& reason) { writer_.SetError(verb, reason); }

  // A byte buffer of fixed capacity, never zero-filled.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  // The queue is written out when it reaches this size, and always has room
  // for kMaxReserve more.
  static constexpr std::size_t kQueueBytes = 1024 * 1024;
  static constexpr std::size_t kCapacity = kQueueBytes + kMaxReserve;

  std::string path_;
  Buffer pending_;  // gathered by the caller
  FileId id_;
  int fd_ = -1;                   // where the writer writes
  UniqueFd ownedFd_;              // fd_ when it is ours to close (not standard output)
  WriteWay way_;                  // how fd_ is written
  std::uint64_t handedOver_ = 0;  // bytes handed to the writer so far
  std::uint64_t flushed_ = 0;     // of them, written when the last Flush succeeded
  bool cutBack_ = false;          // cut back to flushed_ after a failure
  bool exists_ = false;
  bool created_ = false;  // Open created the file

  Buffer writing_;  // handed over, being written
  BackgroundWriter writer_;
};

// The ".tlm" report of a live session as a journal: the same banner and
// blocks as TlmReport, each beacon's block written out whole at the next flush
// (the loader flushes after every piece of the stream).
class JournalReport final : public BeaconSink {
 public:
  explicit JournalReport(char decimalSep) : decimalSep_(decimalSep) {}

  // Write to this path instead of the one derived from the log; "-" is
  // standard output.
  void SetOutputPath(std::string path) { outputPath_ = std::move(path); }

  bool Begin(const std::string& logPath, const FileId& logId) override;
  bool Take(long long /*k*/, const SnapshotRecord& rec) override;
  bool Flush() override;
  bool Close() override;
  // A journal keeps what it holds: every block written stays, the file is closed.
  void Discard() override { file_.Close(); }
  // The report's name was taken when it was to be created.
  bool NameTaken() const { return file_.Exists(); }
  // Removes the report when its session could not start (see JournalFile).
  void RemoveCreated() { file_.RemoveCreated(); }
  const std::string& Path() const override { return path_; }
  const std::string& Error() const override { return error_; }

 private:
  bool Failed();  // takes the file's error; always false
  static constexpr std::size_t kWriteAt = 1024 * 1024;
  char decimalSep_;
  std::string outputPath_;
  std::string path_;
  std::string error_;
  JournalFile file_;
  std::unique_ptr<ReportBlockFormatter> formatter_;  // made with the file
};

}  // namespace ze4
