// Channel catalogue: name and unit of every channel 0..95 (their groups are
// in spacecraft.h).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "spacecraft.h"
#include "store.h"

namespace ze4 {

struct ChannelDef {
  std::string Label;
  std::string Unit;  // empty for status bytes, counters and the last-error fields
};

using ChannelCatalogue = std::array<ChannelDef, kChannelCount>;

// Fills all 96 entries. Refilling yields the same texts.
void InitChannelCatalogue(ChannelCatalogue& catalogue);

// The catalogue as InitChannelCatalogue fills it, built once.
const ChannelCatalogue& DefaultCatalogue();

}  // namespace ze4
