// What the tool's transports to a modem have in common: a read that waits a
// little and says what happened. The KISS TCP client and the serial port
// both answer with it, so one loop records and decodes what either brings.
#pragma once

namespace ze4 {

enum class ReadResult {
  kData,     // bytes were stored
  kIdle,     // nothing arrived within the wait; still attached
  kClosed,   // the far end closed (the modem program ended)
  kFailed,   // the link broke (the transport's Error() says how)
  kStopped,  // a stop was requested
};

}  // namespace ze4
