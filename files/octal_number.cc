#include "files/octal_number.h"

namespace quorlink {

std::string OctalText(uint64_t value) {
  // Built from the right; 64 bits take at most 22 octal digits.
  char digits[24];
  char* p = digits + sizeof digits;
  while (value != 0) {
    *--p = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  *--p = '0';
  return std::string(p, digits + sizeof digits);
}

std::optional<uint64_t> OctalValue(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr uint64_t kLargest = INT64_MAX;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '7') return std::nullopt;
    if (value > (kLargest >> 3)) return std::nullopt;
    value = value << 3 | static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace quorlink
