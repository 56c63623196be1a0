// Beacons whose information field holds printable characters only, for
// modem programs that take packets as text lines ("Q7KZ>Q7KZ:<info>"), such
// as direwolf's gen_packets: they turn the line into an AX.25 frame and then
// into audio, which is how the live tests put beacons on the air.
#pragma once

#include <cstdint>
#include <string>

#include "genlog.h"

namespace ze4::gen {

// A 128-byte information field for beacon number index, every byte between
// ' ' and '~' except '<' (which the text form uses for "<0xNN>" escapes).
// Based on BeaconInfo(seed, index), each byte folded into that range; the
// sequence number bytes (positions 19, 20) count up with index, so that the
// beacons of one run have distinct sequence numbers (index below 94 * 94).
Bytes PrintableBeaconInfo(std::uint64_t seed, std::uint32_t index);

// The text line of one beacon: "Q7KZ>Q7KZ:" and the information field.
std::string PacketLine(const Bytes& info);

}  // namespace ze4::gen
