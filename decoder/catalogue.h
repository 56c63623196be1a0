// Channel catalogue: name, unit and subsystem group of every channel 0..95.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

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

// One subsystem group: a frame of the window and a section of the report.
// This table is the one place that says which channels form a group; the
// report, the CSV header and the window's layout all read it.
struct ChannelGroup {
  int first;                      // first channel
  int last;                       // last channel, inclusive
  std::string_view frameCaption;  // caption of the window frame it sits in
  std::string_view subheading;    // subheading inside that frame, or empty
  std::string_view reportHeader;  // section header line of the report
  // Where the window shows the group, as plain numbers (the window turns them
  // into widgets): the frame's number N of FrameN, and inside that frame the
  // top of the subheading (0 when there is none) and of the first channel
  // row, in twips (1/1440 inch).
  int frame;
  int subheadingTop;
  int firstRowTop;
};

inline constexpr int kLastErrorFirst = 93;

// The groups in report order.
std::span<const ChannelGroup> ChannelGroups();

}  // namespace ze4
