#include "zmodem/timed_input.h"

namespace quorlink {

void CheckForEscape(Link& link) {
  if (link.wait->StopRequested()) throw TransferStopped{};
}

LineByte ReadTimedByte(Link& link, int32_t tenths) {
  Line& line = *link.line;
  for (;;) {
    CheckForEscape(link);
    if (!line.CarrierPresent()) return {LinkResult::kNoCarrier};
    if (line.ByteAvailable()) return {LinkResult::kOk, line.ReadByte()};
    // One tenth of the time-out is used up per wait, however early the
    // wait ends; a byte that ends the last wait stays for the next read.
    --tenths;
    link.wait->WaitForLine(line, 100);
    if (tenths <= 0) return {LinkResult::kTimeout};
  }
}

LineByte ReadByteDefault(Link& link) { return ReadTimedByte(link, link.readTimeout); }

LineByte ReadNoParityByte(Link& link) {
  for (;;) {
    LineByte c = ReadByteDefault(link);
    if (!c.ok()) return c;
    c.value &= 0x7F;
    if (c.value != XON && c.value != XOFF) return c;
  }
}

}  // namespace quorlink
