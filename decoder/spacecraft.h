// The spacecraft this program decodes, in one place: its callsign, its
// channels grouped by subsystem, and the few channels a one-line summary of
// a beacon shows. Everything else about the mission (the field map, the
// conversions, the names and units) follows from the beacon's layout; how
// the groups are drawn is the window's business.
#pragma once

#include <span>
#include <string_view>

namespace ze4 {

// Source and destination of every beacon, and the first part of a recording's name.
inline constexpr std::string_view kSpacecraftCall = "Q7KZ";

// One subsystem group: a frame of the window and a section of the report.
// This table is the one place that says which channels form a group; the
// report, the CSV header and the window's layout all read it.
struct ChannelGroup {
  int first;                      // first channel
  int last;                       // last channel, inclusive
  std::string_view frameCaption;  // caption of the window frame it sits in
  std::string_view subheading;    // subheading inside that frame, or empty
  std::string_view reportHeader;  // section header line of the report
};

inline constexpr int kLastErrorFirst = 93;

// The groups in report order.
// clang-format off
inline constexpr ChannelGroup kChannelGroups[] = {
    {0, 7, "-Y Axis", "", "------   JP5 SIDE PANEL  -Y AXIS   ------"},
    {8, 15, "-X Axis", "", "------   JP6 SIDE PANEL  -X AXIS   ------"},
    {16, 23, "+Y Axis", "", "------   JP7 SIDE PANEL  +Y AXIS   ------"},
    {24, 31, "+X Axis", "", "------   JP8 SIDE PANEL  +X AXIS   ------"},
    {32, 39, "-Z Axis", "", "------   JP9 SIDE PANEL  -Z AXIS   ------"},
    {40, 46, "CDH", "Data", "------   CDH DAQ  ----------------------"},
    {47, 57, "Power", "", "------   POWER   --------------------"},
    {58, 63, "Battery", "Batt A", "------   BATTERY A   ----------------"},
    {64, 69, "Battery", "Batt B", "------   BATTERY B   ----------------"},
    {70, 73, "CDH", "Status", "------   CDH   ----------------------"},
    {74, 77, "Comm", "", "------   COMM   ---------------------"},
    {78, 82, "Payload", "", "------   PAYLOAD   -----------------"},
    {83, 86, "Timers", "", "------   TIMERS   ------------------"},
    {93, 95, "Last Error in the Log", "", "------   LAST ERROR IN LOG  --------"},
    {87, 92, "I2C Statistics", "", "------   I2C STATISTICS-------------"},
};
// clang-format on
constexpr std::span<const ChannelGroup> ChannelGroups() { return kChannelGroups; }

// A value in a one-line summary of a beacon: the text before it and its channel.
struct SummaryChannel {
  std::string_view lead;
  int channel;
};
// The bus voltage and both batteries' voltage and temperature, as a live
// session prints each beacon: "VSUM 4.05 V  Batt A 4.18 V 20.00 C  Batt B ...".
inline constexpr SummaryChannel kSummaryChannels[] = {
    {"  VSUM ", 46}, {"  Batt A ", 60}, {" ", 61}, {"  Batt B ", 66}, {" ", 67},
};

}  // namespace ze4
