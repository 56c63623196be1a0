// Outputs written in place rather than replaced: standard output, and
// existing files that are not regular files (a pipe, a FIFO, a terminal, a
// device). Each is written so that waiting for a reader that takes nothing
// never holds up a stop (see stop_request.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "file_id.h"

namespace ze4 {

// How a descriptor is written without letting a stalled reader hold up a stop.
struct WriteWay {
  bool socket = false;  // with send(), told not to wait
  // A pipe or terminal that must stay blocking (it is shared, and could not
  // be opened anew): wait until it takes data, then write at most this much,
  // which it takes without blocking. 0: write as much as it takes.
  std::size_t waitChunk = 0;
};

struct DirectOutput {
  int fd = -1;             // where to write
  UniqueFd owned;          // fd, when it is this output's to close
  WriteWay way;            // how
  FileId id;               // the file written to
  bool regular = false;    // standard output that is a regular file
  off_t start = 0;         // where this output's bytes begin in it
  bool appending = false;  // and it is open for appending
};

// Makes sure descriptors 0, 1 and 2 are open, before the program opens
// anything: one that was closed when the program started gets /dev/null, so
// that no file opened later takes its number and receives what is meant for
// standard output or error. Which were closed is remembered (see below).
void KeepStandardDescriptorsOpen();
// True when descriptor fd (0, 1 or 2) was closed when the program started.
bool StandardStreamWasClosed(int fd);

// Standard output. A pipe or a terminal gets a non-blocking descriptor of its
// own, opened anew through /proc/self/fd/1, so that the descriptor the
// program shares with its shell keeps its flags (where that is refused, as
// for another user's pipe, descriptor 1 is written in pieces it can take);
// a regular file is written through descriptor 1 itself, at its offset.
// False, with the reason in *reason, when it cannot be written at all
// (closed when the program started, a pipe without reader).
bool OpenStandardOutput(DirectOutput& out, std::string* reason);

// The existing file at path that is not a regular file: opened without
// waiting (a FIFO without a reader fails at once) and written without
// blocking. Sockets cannot be opened by name. False with the reason in *reason.
bool OpenExistingOutput(const std::string& path, DirectOutput& out, std::string* reason);

// What WriteFully returns when it gave up because a stop was requested.
inline constexpr int kStoppedWhileWaiting = -1;

// Writes data[0, size) whole, to a descriptor opened by one of the above (or
// any other). Where the descriptor does not block or is written the way
// `way` says, a full output is waited for in slices of 100 ms, until a stop
// is requested. 0 when written; otherwise an errno value or
// kStoppedWhileWaiting.
int WriteFully(int fd, const WriteWay& way, const char* data, std::size_t size);

// The reason text of a WriteFully failure.
std::string WriteFailureText(int code);

}  // namespace ze4
