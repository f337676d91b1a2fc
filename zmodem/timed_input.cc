#include "zmodem/timed_input.h"

namespace quorlink {

void CheckForEscape(Link& link) {
  if (link.wait->StopRequested()) throw TransferStopped{};
}

int16_t ReadTimedByte(Link& link, int32_t tenths) {
  Line& line = *link.line;
  for (;;) {
    CheckForEscape(link);
    if (!line.CarrierPresent()) return ZNOCARRIER;
    if (line.ByteAvailable()) return static_cast<int16_t>(line.ReadByte());
    // One tenth of the time-out is used up per wait, however early the
    // wait ends; a byte that ends the last wait stays for the next read.
    --tenths;
    link.wait->WaitForLine(line, 100);
    if (tenths <= 0) return ZTIMEOUT;
  }
}

int16_t ReadByteDefault(Link& link) { return ReadTimedByte(link, link.readTimeout); }

int16_t ReadNoParityByte(Link& link) {
  for (;;) {
    int16_t c = ReadByteDefault(link);
    if (c < 0) return c;
    c &= 0x7F;
    if (c != XON && c != XOFF) return c;
  }
}

}  // namespace quorlink
