// The tool's transport to a modem on a serial device or a pseudo-terminal: a
// hardware TNC on /dev/ttyUSB0, or a software modem's KISS pseudo-terminal
// (direwolf -p). POSIX termios, raw mode, 8 data bits, no parity, one stop
// bit, no flow control. Like the TCP client it hands over whatever bytes
// arrive and knows nothing of frames; every wait ends soon after a stop is
// requested.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport.h"

namespace ze4 {

// The line speed when none is given.
inline constexpr int kDefaultBaud = 9600;

// True for the line speeds the port can be set to (50 .. 4000000 baud, the
// standard steps).
bool SupportedBaud(int baud);

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens device (the path as given) for this program alone and sets it raw,
  // 8N1, at baud. False with the system's reason in Error() when it is
  // missing, cannot be opened, is not a terminal device or is in use by
  // another program. Close gives the device its earlier settings back.
  bool Open(const std::string& device, int baud);
  // Waits up to waitMs for bytes and reads what is there, at most size. A
  // device that went away (unplugged, the modem program that made the
  // pseudo-terminal ended) is kFailed, with the reason.
  ReadResult Read(std::uint8_t* buffer, std::size_t size, std::size_t* got, int waitMs);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The reason of the last failure, e.g. "No such file or directory".
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  termios saved_{};  // the device's settings before Open
  std::string error_;
};

}  // namespace ze4
