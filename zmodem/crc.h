// The two block checks of the framing: CRC-16 (polynomial 0x1021, not
// reflected, fed in the augmented form) and the reflected CRC-32 of
// IEEE 802.3 (0xEDB88320). The caller keeps the running value.
#pragma once

#include <array>
#include <cstddef>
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

// Block forms of the two updates, eight bytes a step (the same values as
// feeding UpdateCrc16 or UpdateCrc32 byte by byte). Each step looks up
// eight tables whose indexes do not wait on one another, where the byte
// form waits on the last lookup for every byte.

// CRC-16 table k holds i * x^(8k) mod the polynomial, for k = 2 to 9 (row
// k - 2): a byte that eight more bytes will follow into the register.
constexpr std::array<std::array<uint16_t, 256>, 8> MakeCrc16Slices() {
  std::array<std::array<uint16_t, 256>, 8> slices{};
  slices[0] = MakeCrc16Table();
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) {
      uint16_t v = slices[k - 1][i];
      slices[k][i] = static_cast<uint16_t>((v << 8) ^ slices[0][v >> 8]);
    }
  }
  return slices;
}

// CRC-32 table k: the register after table 0's entry went through k more
// zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Slices() {
  std::array<std::array<uint32_t, 256>, 8> slices{};
  slices[0] = MakeCrc32Table();
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) {
      uint32_t v = slices[k - 1][i];
      slices[k][i] = (v >> 8) ^ slices[0][v & 0xFF];
    }
  }
  return slices;
}

inline constexpr std::array<std::array<uint16_t, 256>, 8> kCrc16Slices = MakeCrc16Slices();
inline constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Slices = MakeCrc32Slices();

constexpr uint16_t UpdateCrc16Block(const uint8_t* data, size_t length, uint16_t crc) {
  const auto& t = kCrc16Slices;
  for (; length >= 8; data += 8, length -= 8) {
    // The register moves past all eight bytes (x^64), each byte by the
    // bytes behind it; the last two land below x^16 unreduced.
    crc = static_cast<uint16_t>(t[7][crc >> 8] ^ t[6][crc & 0xFF] ^ t[5][data[0]] ^ t[4][data[1]] ^
                                t[3][data[2]] ^ t[2][data[3]] ^ t[1][data[4]] ^ t[0][data[5]] ^
                                (data[6] << 8) ^ data[7]);
  }
  for (; length > 0; ++data, --length) crc = UpdateCrc16(*data, crc);
  return crc;
}

constexpr uint32_t UpdateCrc32Block(const uint8_t* data, size_t length, uint32_t crc) {
  const auto& t = kCrc32Slices;
  for (; length >= 8; data += 8, length -= 8) {
    uint32_t low = crc ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                          uint32_t{data[3]} << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; length > 0; ++data, --length) crc = UpdateCrc32(*data, crc);
  return crc;
}

// What a good CRC-32 run over data and its received check leaves.
constexpr uint32_t kCrc32Residue = 0xDEBB20E3;

}  // namespace quorlink
