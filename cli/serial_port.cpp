#include "serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ze4 {

namespace {

struct Speed {
  int baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const Speed* FindSpeed(int baud) {
  const auto it = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                               [&](const Speed& s) { return s.baud == baud; });
  return it == std::end(kSpeeds) ? nullptr : it;
}

}  // namespace

bool SupportedBaud(int baud) { return FindSpeed(baud) != nullptr; }

bool SerialPort::Open(const std::string& device, int baud) {
  Close();
  error_.clear();
  const Speed* speed = FindSpeed(baud);
  if (speed == nullptr) {
    error_ = "unsupported speed " + std::to_string(baud) + " baud";
    return false;
  }
  // Not the controlling terminal of this process, and never blocking: every
  // wait is a poll that a stop can cut short.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error_ = errno == ENOTTY ? "not a serial device" : std::strerror(errno);
    ::close(fd);
    return false;
  }
  // One reader per device: two would each get part of the bytes, and each
  // record half the beacons. Another program holding the lock (or the
  // exclusive mode) keeps this one waiting, retrying, until it lets go.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error_ = errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::ioctl(fd, TIOCEXCL);
  saved_ = tio;  // given back at Close: a terminal is left as it was found
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed->code) != 0 || ::cfsetospeed(&tio, speed->code) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    error_ = std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::tcflush(fd, TCIFLUSH);  // nothing from before the session: a modem restarts frames anyway
  fd_ = fd;
  return true;
}

ReadResult SerialPort::Read(std::uint8_t* buffer, std::size_t size, std::size_t* got, int waitMs) {
  if (fd_ < 0) {
    *got = 0;
    error_ = "not open";
    return ReadResult::kFailed;
  }
  return ReadWithin(fd_, buffer, size, got, waitMs, ::read, &error_);
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);  // fails harmlessly when the device is gone
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace ze4
