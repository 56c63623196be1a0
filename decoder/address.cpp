/*
 * Reads the address fields of a frame. Each of the six call bytes holds its character shifted left
 * one bit, and the seventh byte holds the SSID. AddressText formats the trimmed call plus "-SSID".
 * Both IsBeacon overloads require the spacecraft call as source and destination, with SSID 0, and
 * at least kMinBeaconPositions positions.
 */
#include "address.h"

namespace ze4 {

namespace {

// The six characters of the address at firstPos, spaces around them removed.
std::string_view TrimmedCall(const FrameBuffer& frame, int firstPos, char (&chars)[6]) {
  for (int i = 0; i < 6; ++i) chars[i] = static_cast<char>(frame.At(firstPos + i) >> 1);
  int begin = 0;
  int end = 6;
  while (begin < end && chars[begin] == ' ') ++begin;
  while (end > begin && chars[end - 1] == ' ') --end;
  // The view points into the caller's chars array, so it is valid only while that array lives.
  return std::string_view(chars + begin, static_cast<std::size_t>(end - begin));
}

// The mask keeps bits 1–4, giving SSIDs 0–15; for example, 0x6A & 0x1E = 0x0A, divided by 2 gives
// 5.
int Ssid(const FrameBuffer& frame, int firstPos) { return (frame.At(firstPos + 6) & 0x1E) / 2; }

// The address reads "Q7KZ": the call alone, with SSID 0.
bool IsSpacecraft(const FrameBuffer& frame, int firstPos) {
  char chars[6];
  return Ssid(frame, firstPos) == 0 && TrimmedCall(frame, firstPos, chars) == kSpacecraftCall;
}

}  // namespace

std::string_view AddressText(const FrameBuffer& frame, int firstPos, AddressChars& out) {
  char chars[6];
  const std::string_view call = TrimmedCall(frame, firstPos, chars);
  call.copy(out.data(), call.size());
  std::size_t size = call.size();
  const int ssid = Ssid(frame, firstPos);
  if (ssid > 0) {
    out[size++] = '-';
    // An SSID never exceeds 15, so two digits at most: 12 writes '1', then '2'.
    if (ssid >= 10) out[size++] = '1';
    out[size++] = static_cast<char>('0' + ssid % 10);
  }
  return std::string_view(out.data(), size);
}

std::string AddressText(const FrameBuffer& frame, int firstPos) {
  AddressChars chars;
  return std::string(AddressText(frame, firstPos, chars));
}

bool IsBeacon(std::string_view destination, std::string_view source, long long positions) {
  return source == kSpacecraftCall && destination == kSpacecraftCall &&
         positions >= kMinBeaconPositions;
}

bool IsBeacon(const FrameBuffer& frame, long long positions) {
  return positions >= kMinBeaconPositions && IsSpacecraft(frame, kSourcePos) &&
         IsSpacecraft(frame, kDestinationPos);
}

}  // namespace ze4
