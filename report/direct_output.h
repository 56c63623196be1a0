// Outputs written in place rather than replaced: standard output, and
// existing files that are not regular files (a pipe, a FIFO, a terminal, a
// device). Each is opened so that waiting for a reader that takes nothing
// never holds up a stop (see stop_request.h).
#pragma once

#include <cstddef>
#include <string>

#include "file_id.h"

namespace ze4 {

struct DirectOutput {
  int fd = -1;          // where to write
  UniqueFd owned;       // fd, when it is this output's to close
  bool socket = false;  // written with send(), which can be told not to wait
  FileId id;            // the file written to
};

// Makes sure descriptors 0, 1 and 2 are open, before the program opens
// anything: one that was closed when the program started gets /dev/null, so
// that no file opened later takes its number and receives what is meant for
// standard output or error. Standard output that was closed is remembered:
// OpenStandardOutput then fails rather than write to nowhere.
void KeepStandardDescriptorsOpen();

// Standard output. A pipe or a terminal gets a non-blocking descriptor of its
// own, opened anew through /proc/self/fd/1, so that the descriptor the
// program shares with its shell keeps its flags; a regular file is written
// through descriptor 1 itself, at its offset. False, with the reason in
// *reason, when it cannot be written at all (closed, a pipe without reader).
bool OpenStandardOutput(DirectOutput& out, std::string* reason);

// The existing file at path that is not a regular file: opened without
// waiting (a FIFO without a reader fails at once) and written without
// blocking. Sockets cannot be opened by name. False with the reason in *reason.
bool OpenExistingOutput(const std::string& path, DirectOutput& out, std::string* reason);

// What WriteFully returns when it gave up because a stop was requested.
inline constexpr int kStoppedWhileWaiting = -1;

// Writes data[0, size) whole, to a descriptor opened by one of the above (or
// any other). Where the descriptor does not block (a pipe, a terminal, a
// socket) a full output is waited for in slices of 100 ms, until a stop is
// requested. 0 when written; otherwise an errno value or kStoppedWhileWaiting.
int WriteFully(int fd, bool socket, const char* data, std::size_t size);

// The reason text of a WriteFully failure.
std::string WriteFailureText(int code);

}  // namespace ze4
