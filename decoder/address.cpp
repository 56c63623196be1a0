#include "address.h"

namespace ze4 {

std::string AddressText(const FrameBuffer& frame, int firstPos) {
  char chars[6];
  for (int i = 0; i < 6; ++i) chars[i] = static_cast<char>(frame.At(firstPos + i) >> 1);
  int begin = 0;
  int end = 6;
  while (begin < end && chars[begin] == ' ') ++begin;
  while (end > begin && chars[end - 1] == ' ') --end;
  std::string text(chars + begin, chars + end);
  const int ssid = (frame.At(firstPos + 6) & 0x1E) / 2;
  if (ssid > 0) {
    text += '-';
    text += std::to_string(ssid);
  }
  return text;
}

bool IsBeacon(std::string_view destination, std::string_view source, long long positions) {
  return source == kSpacecraftCall && destination == kSpacecraftCall &&
         positions >= kMinBeaconPositions;
}

}  // namespace ze4
