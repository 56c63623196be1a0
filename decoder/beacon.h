// The beacon's telemetry layout: frame positions to snapshot fields.
#pragma once

#include "framing.h"
#include "store.h"

namespace ze4 {

// Fills every field of rec from the frame buffer (positions 18..145).
// Positions the frame did not reach read 0.
void DecodeBeacon(const FrameBuffer& frame, SnapshotRecord& rec);

// The record DecodeBeacon fills from a frame holding these payload bytes.
SnapshotRecord DecodeBeacon(const BeaconPayload& payload);

// The fields DecodeBeacon fills besides the channel values and the payload
// (SeqNo, RtcTime, the error log's date, code and address), from the payload
// alone: for the report, whose numbers come from a table by byte.
void DecodeBeaconFields(const BeaconPayload& payload, SnapshotRecord& rec);

// The value DecodeBeacon writes to Values[channel] (channel 0..92), worked out
// alone; 0 for any other channel number.
double DecodeChannel(const BeaconPayload& payload, int channel);

// Where the value of a channel (0..92) comes from: the payload offset of its
// lowest byte, and how it is worked out. Two channels with one `formula`
// work out equal values from equal bytes; most take that one byte alone
// (`oneByte`), so it tells all their values apart.
struct ChannelSource {
  int payloadOffset = 0;
  int formula = 0;  // 0 .. kFormulaCount - 1
  bool oneByte = false;
  int width = 0;  // bytes the value is worked out from; 0 for one that is always 0
};
inline constexpr int kFormulaCount = 16;
// The source of channel; {} for any other channel number.
ChannelSource SourceOfChannel(int channel);

// The SeqNo DecodeBeacon writes, worked out alone.
double DecodeSeqNo(const BeaconPayload& payload);

}  // namespace ze4
