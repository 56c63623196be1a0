// The timeline as the archive keeps it between runs: every entry, boot and
// pass packed into bytes (small varints, clocks and ids as steps from the
// entry before), so that opening a large archive reads a few bytes a beacon
// instead of working the order out again from every beacon row. It is a
// cache: the tables hold everything it says, and a timeline whose key no
// longer matches the tables is built again from them.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "archive.h"

namespace ze4 {

// What the timeline was built from: the largest beacon id, reception row and
// source id (rows are only ever added), the pass gap, and the generation
// (every commit of an import counts one).
using TimelineKey = std::array<long long, 5>;

// The bytes kept for a timeline built from the tables as `key` says.
std::string EncodeTimeline(const TimelineKey& key, const Timeline& timeline);
// The timeline kept in bytes, when they are whole and were built for `key`;
// false otherwise (damaged, cut short, or another key), t then unspecified.
// The clock offset is not kept: the caller sets it.
bool DecodeTimeline(std::string_view bytes, const TimelineKey& key, Timeline& t);
// The same, handing each entry with its index to `each` in timeline order
// instead of keeping them all; false, possibly after some entries, when the
// bytes were not built for `key` (damaged bytes give none).
bool ForEachTimelineEntry(std::string_view bytes, const TimelineKey& key,
                          const std::function<void(std::size_t, const Timeline::Entry&)>& each);

}  // namespace ze4
