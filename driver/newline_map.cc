/*
 * Turns an option value into a map and rewrites blocks of bytes by it. The result views either the
 * input or scratch, so it holds only while that buffer is unchanged.
 */
#include "driver/newline_map.h"

namespace quorlink {

std::optional<NewlineMap> NewlineMapNamed(std::string_view name) {
  if (name == "lfcrlf") return NewlineMap::kLfCrLf;
  if (name == "crlf") return NewlineMap::kCrCrLf;
  if (name == "igncr") return NewlineMap::kIgnoreCr;
  return std::nullopt;
}

std::span<const uint8_t> MapNewlines(NewlineMap map, std::span<const uint8_t> bytes,
                                     bool& lastWasCr, std::vector<uint8_t>& scratch) {
  // Returned uncopied, with lastWasCr left as it was.
  if (map == NewlineMap::kAsSent || bytes.empty()) return bytes;
  scratch.clear();
  scratch.reserve(bytes.size() + bytes.size() / 8);
  for (uint8_t b : bytes) {
    switch (map) {
      case NewlineMap::kLfCrLf:
        if (b == '\n' && !lastWasCr) scratch.push_back('\r');
        scratch.push_back(b);
        break;
      case NewlineMap::kCrCrLf:
        scratch.push_back(b);
        if (b == '\r') scratch.push_back('\n');
        break;
      case NewlineMap::kIgnoreCr:
        if (b != '\r') scratch.push_back(b);
        break;
      case NewlineMap::kAsSent:
        break;
    }
    // Tracks the input byte, not the output: LF LF becomes CR LF CR LF.
    lastWasCr = b == '\r';
  }
  return scratch;
}

}  // namespace quorlink
