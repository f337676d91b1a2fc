// How term and wrap show a far side's line ends, for far sides that end
// their lines otherwise than the terminal expects ("--imap=", as picocom's
// option of that name).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorlink {

enum class NewlineMap {
  kAsSent,    // every byte as it came
  kLfCrLf,    // "lfcrlf": a bare LF shows as CR LF (a far side that sends LF only)
  kCrCrLf,    // "crlf": a CR shows as CR LF (a far side that sends CR only)
  kIgnoreCr,  // "igncr": CRs are left out
};

// The map a --imap= value names; nullopt for none.
std::optional<NewlineMap> NewlineMapNamed(std::string_view name);

// The bytes as the map shows them. A CR that ended the previous block is
// remembered in lastWasCr, so that CR LF split across two reads stays one
// line end.
std::span<const uint8_t> MapNewlines(NewlineMap map, std::span<const uint8_t> bytes,
                                     bool& lastWasCr, std::vector<uint8_t>& scratch);

}  // namespace quorlink
