// AX.25 addresses and the rule that picks the spacecraft's beacons.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "framing.h"
#include "spacecraft.h"

namespace ze4 {

inline constexpr int kDestinationPos = 2;     // positions 2..8
inline constexpr int kSourcePos = 9;          // positions 9..15
inline constexpr int kAddressPositions = 15;  // a frame needs these to hold both addresses
inline constexpr long long kMinBeaconPositions = 100;

// The longest callsign text: six characters, "-" and a two-digit SSID.
inline constexpr std::size_t kMaxAddressText = 9;
using AddressChars = std::array<char, kMaxAddressText>;

// Callsign text of the 7-byte address at firstPos: six characters shifted
// back by one bit, leading and trailing spaces removed, then "-" and the SSID
// ((a7 & 0x1E) / 2) when it is not 0. The shift leaves 7-bit characters;
// control characters (NUL included) are kept as they stand.
std::string AddressText(const FrameBuffer& frame, int firstPos);
// The same text written into out, without taking memory; the view points into out.
std::string_view AddressText(const FrameBuffer& frame, int firstPos, AddressChars& out);

// A beacon: destination and source exactly "Q7KZ" and at least 100 positions.
bool IsBeacon(std::string_view destination, std::string_view source, long long positions);
// The same rule decided on the frame's bytes, without making the texts.
bool IsBeacon(const FrameBuffer& frame, long long positions);

}  // namespace ze4
