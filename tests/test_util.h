// Helpers shared by the core tests: temporary folders and small logs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "genlog.h"
#include "loader.h"

namespace ze4::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ze4-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}
inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names in a folder, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A log of n beacons (sequence numbers first..first+n-1), each in its own frame.
inline std::vector<std::uint8_t> BeaconLog(int n, std::uint32_t first = 0, std::uint64_t seed = 1) {
  std::vector<std::uint8_t> log;
  for (int i = 0; i < n; ++i) {
    auto frame = gen::KissFrame(gen::Ax25Frame(
        "Q7KZ", "Q7KZ", gen::BeaconInfo(seed, first + static_cast<std::uint32_t>(i))));
    log.insert(log.end(), frame.begin(), frame.end());
  }
  return log;
}

// Records what the loader tells its front end.
struct RecordingObserver : LoadObserver {
  bool reportChecked = true;
  std::vector<std::string> sources;
  std::vector<std::string> problems;
  long long decoded = 0;
  int ended = 0;
  std::function<bool(long long beaconsSoFar)> checkedAt;  // overrides reportChecked when set

  void SourceCall(std::string_view text) override { sources.emplace_back(text); }
  bool WriteReport() override { return checkedAt ? checkedAt(decoded) : reportChecked; }
  void BeaconDecoded(long long k, const SnapshotRecord&) override { decoded = k; }
  void Problem(std::string_view m) override { problems.emplace_back(m); }
  void LoadEnded(const LoadResult&) override { ++ended; }
};

}  // namespace ze4::testing
