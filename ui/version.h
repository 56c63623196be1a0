// The program's version and release date, as the Info dialog and --version show them.
#pragma once

#include "ze4_version.h"

namespace ze4::ui {

inline constexpr const char* kProgramName = "ze4-decoder";
inline constexpr const char* kVersion = ZE4_VERSION;  // from the project's version in CMake
inline constexpr const char* kReleaseDate = "27.09.2012";

}  // namespace ze4::ui
