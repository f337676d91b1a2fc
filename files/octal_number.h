// The numbers that the file information carries in octal: a file's
// modification time (Unix seconds) and its mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlink {

// "0" followed by the digits without leading zeros: 0 gives "0", 0100644
// gives "0100644".
std::string OctalText(uint64_t value);

// The value of a field of digits "0" to "9" as the file information gives
// it; empty when there is none, when a digit is no octal one (8 or 9) or
// when the value takes more than 63 bits. Leading zeros count for nothing.
std::optional<uint64_t> OctalValue(std::string_view digits);

}  // namespace quorlink
