// A text output written in large pieces: a file that replaces its destination
// only once complete, or standard output. Text is gathered in a buffer; full
// buffers are written by a background thread while the next one fills, so
// formatting and disk writes overlap. The first failure is remembered with its
// reason and stops further writes.
//
// A regular-file destination (existing or not) is written to a temporary
// file in the same folder and put in place of NAME by Close(), so a reader
// sees either the previous file or the complete new one, never a part. The
// temporary has no name while it is written (O_TMPFILE) wherever the file
// system allows, so that it cannot outlive the process however that ends; it
// is named ".NAME.PID.XXXXXX.tmp" only for the instant before the rename, or
// for the whole write where unnamed files are not supported. Such a named
// temporary whose process is gone (killed outright) is removed by the next
// output to NAME. A symbolic link on NAME is followed: the file it points at
// is replaced and the link stays. A replaced file keeps its permission bits
// and group, and its owner where the program may set it (running as root);
// one the user may not write is not replaced; a new file gets 0666 less the
// umask. Standard output ("-") and destinations that exist and are not
// regular files (/dev/null, a pipe, a device) are written directly.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "background_writer.h"
#include "direct_output.h"
#include "file_id.h"

namespace ze4 {

class OutputFile {
 public:
  OutputFile() = default;
  // Discards whatever is still open: an output never closed never replaces
  // the previous file.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path for writing ("-" is standard output). Nothing at path changes
  // until Close() succeeds. When path is the file `protect` names (the log
  // being read, under this or any other name) nothing is created and Open
  // fails. False on failure; Error() says why.
  bool Open(const std::string& path, const FileId& protect = {});

  // Write the temporary under its name from the start, as where the file
  // system has no unnamed files (set before Open; tests use it).
  void SetNamedTemporary(bool named) { namedTemporary_ = named; }

  // Write on the calling thread, with no writer thread and one buffer (set
  // before Open): for an output written in one piece (a picture), or whose
  // own threads write it through WriteNow (the report's workers), where a
  // writer thread would only wait.
  void SetWrittenByCaller(bool byCaller) { byCaller_ = byCaller; }

  // Queues text. False once any write has failed.
  bool Write(std::string_view text);

  // Room for n more characters (n at most kMaxReserve): fill them, then
  // Commit how many were used. Null once any write has failed.
  static constexpr std::size_t kMaxReserve = 64 * 1024;
  char* Reserve(std::size_t n);
  void Commit(std::size_t used) { fill_ += used; }

  // Writes data at once, from the calling thread, after everything queued.
  // One thread at a time may call it, and meanwhile no other thread calls
  // anything but Failed and Error. False once any write has failed.
  bool WriteNow(const char* data, std::size_t size);

  // Writes out everything queued, short of putting the file in place: Close
  // or Discard follow. False once any write has failed.
  bool Complete();

  // Writes out everything queued, closes, and puts the new file in place of
  // the previous one. False when any write, the close or the rename failed:
  // then the temporary file is removed and the previous file is untouched.
  bool Close();

  // Drops everything written: the temporary file is removed and the previous
  // file stays exactly as it was. Standard output that is a regular file is
  // cut back to where this output began in it; what went to a pipe or a
  // device cannot be taken back. Nothing happens when not open.
  void Discard();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  bool Failed() const;
  // "cannot write <path>: <reason>" (or create, replace) for the first
  // failure; empty when none.
  std::string Error() const;

 private:
  bool OpenDirect(const FileId& protect);             // an existing non-regular file
  bool OpenReplacement(const struct stat* existing);  // a temporary beside the final file
  bool OpenTemporary();                               // an unnamed temporary, else a named one
  bool NameTemporary();           // gives an unnamed temporary its name, before the rename
  void StopWriter(bool discard);  // writes out (or drops) what is queued and joins
  void DropFile();                // closes and removes the temporary, if any
  void HandOver();                // passes the filled buffer to the writer thread
  void SetError(const char* verb, int err) { writer_.SetError(verb, err); }
  void SetError(const char* verb, const std::string& reason) { writer_.SetError(verb, reason); }

  static constexpr std::size_t kBufferSize = 1 << 20;
  std::string path_;             // as given, for messages
  std::string finalPath_;        // the file the temporary replaces (links followed)
  std::string folder_;           // finalPath_'s folder, with its '/' ("" for the current one)
  std::string tempPath_;         // the temporary's name; empty while it has none
  bool replacing_ = false;       // written to a temporary that Close puts in place
  bool namedTemporary_ = false;  // SetNamedTemporary
  bool byCaller_ = false;        // SetWrittenByCaller
  int fd_ = -1;                  // where the writer writes
  UniqueFd ownedFd_;             // fd_ when it is ours to close (not standard output)
  WriteWay way_;                 // how fd_ is written
  bool takeBack_ = false;        // standard output is a regular file: Discard cuts it back
  off_t takeBackTo_ = 0;         // to this size
  bool takeBackAppending_ = false;

  // Allocated when a file opens, released when it closes.
  std::unique_ptr<char[]> filling_;  // being filled by the caller
  std::size_t fill_ = 0;
  std::unique_ptr<char[]> pending_;  // handed over, being written (none when byCaller_)
  BackgroundWriter writer_;
};

// Removes the named temporaries of outputs to `name` in `folder` (with its
// '/', "" for the current folder) whose process is gone: what a run killed
// outright leaves behind. Those of running processes stay.
void RemoveLeftoverTemporaries(const std::string& folder, const std::string& name);

}  // namespace ze4
