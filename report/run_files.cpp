/*
 * Describes each file a run reads or writes, a named path or a standard stream, by its file
 * identity, normalised path and whether it is a character device. RunFiles keeps them in the order
 * added and refuses to add an output that is the same file as any earlier entry, returning a
 * message that names both. AddStandardError registers standard error the same way.
 */
#include "run_files.h"

#include <sys/stat.h>

#include <utility>

namespace ze4 {

namespace {

std::string Where(const RunFile& f) {
  if (!f.path.empty()) return f.path;
  return f.stream == 2 ? "standard error" : "standard output";
}

}  // namespace

RunFile RunFile::Named(std::string path, std::string what, bool input) {
  RunFile f;
  f.id = FileIdOf(path);
  f.normal = NormalPath(path);
  struct stat st {};
  // True only when stat succeeds and the path is a character device; SameAs never matches such a
  // file.
  f.device = ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  f.path = std::move(path);
  f.what = std::move(what);
  f.input = input;
  return f;
}

RunFile RunFile::Standard(int fd, std::string what) {
  RunFile f;
  f.what = std::move(what);
  f.input = fd == 0;
  f.stream = fd;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    f.id = FileIdOf(st);
    f.device = S_ISCHR(st.st_mode);
  }
  return f;
}

bool RunFile::SameAs(const RunFile& other) const {
  if (device || other.device) return false;
  // Standard output and error into one file (2>&1) is no clash.
  if (stream > 0 && other.stream > 0) return false;
  // File identity decides when both sides have one; normalised paths are compared only otherwise,
  // and an empty one never matches.
  if (id.valid && other.id.valid) return id.SameFileAs(other.id);
  if (normal.empty() || other.normal.empty()) return false;
  return normal == other.normal;
}

std::optional<std::string> AddStandardError(RunFiles& files) {
  RunFile messages = RunFile::Standard(2, "every message");
  // A clash with an input gives an empty string, distinct from nullopt (added) and from a refusal
  // message.
  if (const RunFile* other = files.ClashWith(messages); other != nullptr && other->input) {
    return std::string();
  }
  std::string refusal = files.Add(std::move(messages));
  if (refusal.empty()) return std::nullopt;
  return refusal;
}

const RunFile* RunFiles::ClashWith(const RunFile& f) const {
  for (const RunFile& other : files_)
    if (f.SameAs(other)) return &other;
  return nullptr;
}

// Appended without any clash check.
void RunFiles::AddInput(RunFile f) { files_.push_back(std::move(f)); }

std::string RunFiles::Add(RunFile f) {
  if (const RunFile* other = ClashWith(f)) {
    std::string why;
    if (other->input) {
      why = other->path.empty() ? "it is standard input, the log being read"
                                : "it is the log " + other->path;
    } else {
      why = other->what + " goes to " + Where(*other) + ", the same file";
    }
    // For example: "refusing to write X to out.tlm: Y goes to out.tlm, the same file".
    return "refusing to write " + f.what + " to " + Where(f) + ": " + why;
  }
  files_.push_back(std::move(f));
  return {};
}

}  // namespace ze4
