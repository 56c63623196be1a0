/*
 * Builds the label and unit of every channel. Channels 0..39 are five side panels of eight rows
 * each, all taken from kPanelChannels. Channels from 40 on are read one for one from
 * kOtherChannels. DefaultCatalogue fills one table on its first call and hands out that same table
 * afterwards.
 */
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
// kOtherChannels holds 56 rows for channels 40..95, so adding or dropping a row without changing
// kChannelCount fails to compile instead of letting InitChannelCatalogue read past the array.
static_assert(40 + sizeof(kOtherChannels) / sizeof(kOtherChannels[0]) == kChannelCount);

// clang-format on

}  // namespace

void InitChannelCatalogue(ChannelCatalogue& catalogue) {
  for (int ch = 0; ch < 40; ++ch) {
    // ch % 8 is the row within a panel: channel 19 is row 3 of the third panel, "Magmeter A axis".
    catalogue[ch].Label = kPanelChannels[ch % 8].label;
    catalogue[ch].Unit = kPanelChannels[ch % 8].unit;
  }
  for (int ch = 40; ch < kChannelCount; ++ch) {
    catalogue[ch].Label = kOtherChannels[ch - 40].label;
    catalogue[ch].Unit = kOtherChannels[ch - 40].unit;
  }
}

const ChannelCatalogue& DefaultCatalogue() {
  // The function-local static is initialised once, on the first call, and C++ makes that
  // initialisation thread-safe; the lambda lets the table be filled and still be const.
  static const ChannelCatalogue catalogue = [] {
    ChannelCatalogue c;
    InitChannelCatalogue(c);
    return c;
  }();
  return catalogue;
}

}  // namespace ze4
