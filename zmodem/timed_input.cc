#include "zmodem/timed_input.h"

namespace quorlink {

void CheckForEscape(Protocol& p) {
  if (p.wait->StopRequested()) throw TransferStopped{};
}

int16_t ReadTimedByte(Protocol& p, int32_t tenths) {
  Line& line = *p.line;
  for (;;) {
    CheckForEscape(p);
    if (!line.CarrierPresent()) return ZNOCARRIER;
    if (line.ByteAvailable()) return static_cast<int16_t>(line.ReadByte());
    // One tenth of the time-out is used up per wait, however early the
    // wait ends; a byte that ends the last wait stays for the next read.
    --tenths;
    p.wait->WaitForLine(line, 100);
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
