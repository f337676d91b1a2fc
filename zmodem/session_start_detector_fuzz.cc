// Arbitrary output from the far side, fed to the session-start detector
// whole and again cut into blocks with pauses between some of them. The
// first byte chooses the cuts. Whatever the cuts, the same start is found
// at the same place, no byte is lost, doubled or reordered, and the bytes
// taken as the header read as a header again on their own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zmodem/session_start_detector.h"

namespace quorlink {
namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Outcome {
  SessionStartKind start = SessionStartKind::kNone;
  std::vector<uint8_t> shown;
  size_t sessionFrom = 0;  // offset in the input where the session's bytes begin
};

Outcome Run(std::span<const uint8_t> input, uint8_t cuts) {
  SessionStartDetector detector;
  Outcome o;
  uint32_t state = cuts * 2654435761u + 1;
  size_t at = 0;
  while (at < input.size()) {
    size_t n = input.size() - at;
    bool pause = false;
    if (cuts != 0) {
      state = state * 1103515245u + 12345u;
      n = std::min<size_t>(n, 1 + (state >> 16) % 24);
      pause = (state >> 8) % 4 == 0;
    }
    std::span<const uint8_t> block = input.subspan(at, n);
    DetectorOutput out = detector.Feed(block);
    o.shown.insert(o.shown.end(), out.show.begin(), out.show.end());
    Check(out.show.size() <= n + 26);
    if (out.start != SessionStartKind::kNone) {
      Check(out.session.data() >= block.data() &&
            out.session.data() + out.session.size() == block.data() + n);
      o.start = out.start;
      o.sessionFrom = static_cast<size_t>(out.session.data() - input.data());
      return o;
    }
    Check(out.session.empty());
    if (pause) {
      std::span<const uint8_t> released = detector.Flush();
      o.shown.insert(o.shown.end(), released.begin(), released.end());
      Check(!detector.holding());
    }
    at += n;
  }
  std::span<const uint8_t> released = detector.Flush();
  o.shown.insert(o.shown.end(), released.begin(), released.end());
  o.sessionFrom = input.size();
  return o;
}

// The end of the header proper: just past its CR, before the LF and XON
// that may be taken with it.
size_t HeaderEnd(std::span<const uint8_t> input, size_t sessionFrom) {
  size_t end = sessionFrom;
  if (end > 0 && (input[end - 1] & 0x7F) == 0x11) --end;
  if (end > 0 && (input[end - 1] & 0x7F) == 0x0A) --end;
  Check(end > 0 && (input[end - 1] & 0x7F) == 0x0D);
  return end;
}

void RunAll(const uint8_t* data, size_t size) {
  if (size < 1) return;
  std::span<const uint8_t> input(data + 1, size - 1);
  Outcome whole = Run(input, 0);
  Outcome cut = Run(input, data[0] | 1);

  Check(whole.start == cut.start);
  if (whole.start == SessionStartKind::kNone) {
    Check(whole.shown.size() == input.size() &&
          std::equal(whole.shown.begin(), whole.shown.end(), input.begin()));
    Check(cut.shown == whole.shown);
    return;
  }
  // What was shown is what came before the header, exactly.
  Check(std::equal(whole.shown.begin(), whole.shown.end(), input.begin()));
  size_t end = HeaderEnd(input, whole.sessionFrom);
  Check(HeaderEnd(input, cut.sessionFrom) == end);
  size_t headerLength = end - whole.shown.size();
  Check(headerLength >= 19);
  // With pauses the shown bytes may run into the header, never past it.
  Check(cut.shown.size() >= whole.shown.size() && cut.shown.size() < end);
  Check(std::equal(cut.shown.begin(), cut.shown.end(), input.begin()));

  // The header alone is a header again, with nothing to show.
  Outcome again = Run(input.subspan(whole.shown.size(), headerLength), 0);
  Check(again.start == whole.start && again.shown.empty());
}

}  // namespace
}  // namespace quorlink

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorlink::RunAll(data, size);
  return 0;
}
