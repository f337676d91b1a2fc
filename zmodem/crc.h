// The two block checks of the framing: CRC-16 (polynomial 0x1021, not
// reflected, fed in the augmented form) and the reflected CRC-32 of
// IEEE 802.3 (0xEDB88320). The caller keeps the running value.
#pragma once

#include <array>
#include <cstdint>

namespace quorlink {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint32_t crc = static_cast<uint32_t>(i) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

inline constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();
inline constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

constexpr uint16_t UpdateCrc16(uint8_t b, uint16_t crc) {
  return static_cast<uint16_t>((crc << 8) ^ kCrc16Table[crc >> 8] ^ b);
}

// The augmented CRC-16 is complete once two zero bytes have pushed the
// last data bits through.
constexpr uint16_t FinishCrc16(uint16_t crc) { return UpdateCrc16(0, UpdateCrc16(0, crc)); }

constexpr uint32_t UpdateCrc32(uint8_t b, uint32_t crc) {
  return kCrc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

// What a good CRC-32 run over data and its received check leaves.
constexpr uint32_t kCrc32Residue = 0xDEBB20E3;

}  // namespace quorlink
