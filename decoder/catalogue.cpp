#include "catalogue.h"

namespace ze4 {

namespace {

struct NamedUnit {
  const char* label;
  const char* unit;
};

// clang-format off
// The eight rows every side panel repeats.
constexpr NamedUnit kPanelChannels[8] = {
    {"Solar Panel Volts", "V"}, {"Solar Panel Curr", "mA"}, {"Magnetorquer Curr", "mA"},
    {"Magmeter A axis", "mT"},  {"Magmeter B axis", "mT"},  {"internal Temp", "C"},
    {"external Temp", "C"},     {"3 Volt SP", "V"},
};

// Channels 40..95 in order.
constexpr NamedUnit kOtherChannels[] = {
    {"RF Amp A Curr", "mA"},     {"RF Amp B Curr", "mA"},    {"CDH RegPow 3V", "V"},
    {"RF Amp Temp", "C"},        {"Comm A 3V", "V"},         {"Comm B 3V", "V"},
    {"VSUM", "V"},               {"CDH Curr", "mA"},         {"SP A Curr", "mA"},
    {"SP B Curr", "mA"},         {"Comm A Curr", "mA"},      {"Comm B Curr", "mA"},
    {"Payload Curr", "mA"},      {"CDH Power Temp", "C"},    {"Comm A Temp", "C"},
    {"Comm B Temp", "C"},        {"3V Side Panel A", "V"},   {"3V Side Panel B", "V"},
    {"Protection Byte", ""},     {"Status Byte", ""},        {"Voltage", "V"},
    {"Temperature", "C"},        {"Current", "mA"},          {"accum. Curr", "mA"},
    {"Protection Byte", ""},     {"Status Byte", ""},        {"voltage", "V"},
    {"Temperature", "C"},        {"Current", "mA"},          {"accum. Curr", "mA"},
    {"Status Byte", ""},         {"Current State", ""},      {"Reset Count", ""},
    {"Payload Control", ""},     {"Status", ""},             {"CAL", ""},
    {"POW", ""},                 {"RSSI", ""},               {"Status", ""},
    {"CAM Current", "mA"},       {"Processor Temp", "C"},    {"3V PL Voltage", "V"},
    {"5V PL Voltage", "V"},      {"left in norm OpS", "s"},  {"Sensor Snapshot", ""},
    {"ADCS Snapshot", ""},       {"Beacon rate", ""},        {"Accepted", ""},
    {"Rejected", ""},            {"Total Read", ""},         {"Total Sent", ""},
    {"Resent", ""},              {"HW Failures", ""},        {"Date", ""},
    {"Error Code", ""},          {"Error Address", ""},
};
static_assert(40 + sizeof(kOtherChannels) / sizeof(kOtherChannels[0]) == kChannelCount);

constexpr ChannelGroup kGroups[] = {
    {0, 7, "-Y Axis", "", "------   JP5 SIDE PANEL  -Y AXIS   ------", 1, 0, 360},
    {8, 15, "-X Axis", "", "------   JP6 SIDE PANEL  -X AXIS   ------", 2, 0, 360},
    {16, 23, "+Y Axis", "", "------   JP7 SIDE PANEL  +Y AXIS   ------", 3, 0, 360},
    {24, 31, "+X Axis", "", "------   JP8 SIDE PANEL  +X AXIS   ------", 4, 0, 360},
    {32, 39, "-Z Axis", "", "------   JP9 SIDE PANEL  -Z AXIS   ------", 5, 0, 360},
    {40, 46, "CDH", "Data", "------   CDH DAQ  ----------------------", 7, 360, 600},
    {47, 57, "Power", "", "------   POWER   --------------------", 6, 0, 480},
    {58, 63, "Battery", "Batt A", "------   BATTERY A   ----------------", 9, 360, 720},
    {64, 69, "Battery", "Batt B", "------   BATTERY B   ----------------", 9, 2400, 2760},
    {70, 73, "CDH", "Status", "------   CDH   ----------------------", 7, 2400, 2760},
    {74, 77, "Comm", "", "------   COMM   ---------------------", 8, 0, 360},
    {78, 82, "Payload", "", "------   PAYLOAD   -----------------", 10, 0, 360},
    {83, 86, "Timers", "", "------   TIMERS   ------------------", 12, 0, 360},
    {93, 95, "Last Error in the Log", "", "------   LAST ERROR IN LOG  --------", 13, 0, 360},
    {87, 92, "I2C Statistics", "", "------   I2C STATISTICS-------------", 14, 0, 360},
};

// clang-format on

}  // namespace

void InitChannelCatalogue(ChannelCatalogue& catalogue) {
  for (int ch = 0; ch < 40; ++ch) {
    catalogue[ch].Label = kPanelChannels[ch % 8].label;
    catalogue[ch].Unit = kPanelChannels[ch % 8].unit;
  }
  for (int ch = 40; ch < kChannelCount; ++ch) {
    catalogue[ch].Label = kOtherChannels[ch - 40].label;
    catalogue[ch].Unit = kOtherChannels[ch - 40].unit;
  }
}

const ChannelCatalogue& DefaultCatalogue() {
  static const ChannelCatalogue catalogue = [] {
    ChannelCatalogue c;
    InitChannelCatalogue(c);
    return c;
  }();
  return catalogue;
}

std::span<const ChannelGroup> ChannelGroups() { return kGroups; }

}  // namespace ze4
