#include "zmodem/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace quorlink {
namespace {

// Bit-at-a-time definitions straight from the polynomials, independent of
// the tables: CRC-16/XMODEM and the reflected CRC-32.
uint16_t BitwiseCrc16(const std::vector<uint8_t>& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

uint32_t BitwiseCrc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The sending side's recipes: augmented CRC-16 (two zero bytes fed last)
// and complemented CRC-32.
uint16_t SentCrc16(const std::vector<uint8_t>& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) crc = UpdateCrc16(b, crc);
  return UpdateCrc16(0, UpdateCrc16(0, crc));
}

uint32_t SentCrc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : data) crc = UpdateCrc32(b, crc);
  return ~crc;
}

const std::vector<uint8_t> kDigits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc, TablesHoldTheStandardEntries) {
  EXPECT_EQ(kCrc16Table[0], 0x0000);
  EXPECT_EQ(kCrc16Table[1], 0x1021);
  EXPECT_EQ(kCrc16Table[128], 0x9188);
  EXPECT_EQ(kCrc16Table[255], 0x1EF0);
  EXPECT_EQ(kCrc32Table[0], 0x00000000u);
  EXPECT_EQ(kCrc32Table[1], 0x77073096u);
  EXPECT_EQ(kCrc32Table[128], 0xEDB88320u);
  EXPECT_EQ(kCrc32Table[255], 0x2D02EF8Du);
  // Every entry is the CRC of its index alone.
  for (int i = 0; i < 256; ++i) {
    std::vector<uint8_t> one = {static_cast<uint8_t>(i)};
    EXPECT_EQ(SentCrc16(one), BitwiseCrc16(one)) << i;
    EXPECT_EQ(SentCrc32(one), BitwiseCrc32(one)) << i;
  }
}

TEST(Crc, CheckValuesAndResidues) {
  EXPECT_EQ(SentCrc16(kDigits), 0x31C3);
  EXPECT_EQ(SentCrc32(kDigits), 0xCBF43926u);

  // The receiving side feeds the received check and looks for 0 or the residue.
  uint16_t crc16 = 0;
  for (uint8_t b : kDigits) crc16 = UpdateCrc16(b, crc16);
  crc16 = UpdateCrc16(0xC3, UpdateCrc16(0x31, crc16));
  EXPECT_EQ(crc16, 0);

  uint32_t crc32 = 0xFFFFFFFF;
  for (uint8_t b : kDigits) crc32 = UpdateCrc32(b, crc32);
  for (uint8_t b : {0x26, 0x39, 0xF4, 0xCB}) crc32 = UpdateCrc32(b, crc32);
  EXPECT_EQ(crc32, kCrc32Residue);
}

TEST(Crc, UpdatesReduceAsDefined) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(UpdateCrc16(static_cast<uint8_t>(b), 0), b);
    uint32_t running = 0xABCDEF00u | static_cast<uint32_t>(b);
    EXPECT_EQ(UpdateCrc32(static_cast<uint8_t>(b), running), running >> 8);
  }
}

TEST(Crc, MatchesThePolynomialsOverRandomRuns) {
  std::mt19937 random(5);
  for (int length : {1, 2, 7, 64, 1024, 4099}) {
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    EXPECT_EQ(SentCrc16(data), BitwiseCrc16(data)) << length;
    EXPECT_EQ(SentCrc32(data), BitwiseCrc32(data)) << length;
  }
}

TEST(Crc, BlockUpdatesEqualTheByteUpdates) {
  // The sliced tables' first rows are the byte tables.
  EXPECT_EQ(kCrc16Slices[0], kCrc16Table);
  EXPECT_EQ(kCrc32Slices[0], kCrc32Table);
  // Check values through the block forms, from the usual starts.
  EXPECT_EQ(FinishCrc16(UpdateCrc16Block(kDigits.data(), kDigits.size(), 0)), 0x31C3);
  EXPECT_EQ(~UpdateCrc32Block(kDigits.data(), kDigits.size(), 0xFFFFFFFF), 0xCBF43926u);
  // Every length around the eight-byte step, from a running value that is
  // not the start, at every alignment of the data.
  std::mt19937 random(11);
  std::vector<uint8_t> data(1100);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (size_t offset : {0, 1, 3}) {
    for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 1024, 1031}) {
      const uint8_t* run = data.data() + offset;
      uint16_t crc16 = 0x5A3C;
      uint32_t crc32 = 0x12345678u;
      for (size_t i = 0; i < length; ++i) {
        crc16 = UpdateCrc16(run[i], crc16);
        crc32 = UpdateCrc32(run[i], crc32);
      }
      EXPECT_EQ(UpdateCrc16Block(run, length, 0x5A3C), crc16) << offset << " " << length;
      EXPECT_EQ(UpdateCrc32Block(run, length, 0x12345678u), crc32) << offset << " " << length;
    }
  }
  std::vector<uint8_t> whole(data.begin(), data.begin() + 1024);
  EXPECT_EQ(FinishCrc16(UpdateCrc16Block(whole.data(), whole.size(), 0)), BitwiseCrc16(whole));
  EXPECT_EQ(~UpdateCrc32Block(whole.data(), whole.size(), 0xFFFFFFFF), BitwiseCrc32(whole));
}

}  // namespace
}  // namespace quorlink
