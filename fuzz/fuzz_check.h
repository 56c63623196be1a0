// What the fuzz targets share: the check that stops on a broken contract, and
// the shape every report block and CSV row has.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store.h"
#include "tlm_report.h"

// A broken contract: print why and abort, so that libFuzzer saves the input.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace ze4::fuzz {

// The number of lines of text, each of which must end with CR LF.
inline std::size_t CrLfLines(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
      ++lines;
    } else if (text[i] == '\r') {
      FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
    }
  }
  return lines;
}

// Every report block has the same number of lines, the last one ended.
inline void CheckBlock(std::string_view block) {
  static const std::size_t lines = [] {
    std::string empty;
    FormatReportBlock(SnapshotRecord{}, '.', empty);
    return CrLfLines(empty);
  }();
  FUZZ_CHECK(block.size() >= 2 && block.substr(block.size() - 2) == "\r\n");
  FUZZ_CHECK(CrLfLines(block) == lines);
}

}  // namespace ze4::fuzz
