// The beacon's telemetry layout: frame positions to snapshot fields.
#pragma once

#include "framing.h"
#include "store.h"

namespace ze4 {

// Fills every field of rec from the frame buffer (positions 18..145).
// Positions the frame did not reach read 0.
void DecodeBeacon(const FrameBuffer& frame, SnapshotRecord& rec);

}  // namespace ze4
