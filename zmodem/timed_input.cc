#include "zmodem/timed_input.h"

namespace quorlink {

void CheckForEscape(Protocol& p) {
  if (p.wait->StopRequested()) throw TransferStopped{};
}

int16_t ReadTimedByte(Protocol& p, int32_t tenths) {
  SerialPort& port = *p.port;
  for (;;) {
    CheckForEscape(p);
    if (!CarrierPresent(port)) return ZNOCARRIER;
    if (ByteAvailable(port)) return static_cast<int16_t>(ReadByte(port));
    // One tenth of the time-out is used up per wait, however early the
    // wait ends; a byte that ends the last wait stays for the next read.
    --tenths;
    p.wait->WaitForLine(port, 100);
    if (tenths <= 0) return ZTIMEOUT;
  }
}

int16_t ReadByteDefault(Protocol& p) { return ReadTimedByte(p, p.readTimeout); }

int16_t ReadNoParityByte(Protocol& p) {
  for (;;) {
    int16_t c = ReadByteDefault(p);
    if (c < 0) return c;
    c &= 0x7F;
    if (c != XON && c != XOFF) return c;
  }
}

}  // namespace quorlink
