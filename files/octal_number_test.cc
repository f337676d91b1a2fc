#include "files/octal_number.h"

#include <gtest/gtest.h>

namespace quorlink {
namespace {

TEST(OctalNumberTest, TextAndValueBothWays) {
  struct Case {
    uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {8, "010"},
      {762517230, "05534613356"},    // 1994-03-01 10:20:30 UTC
      {1715982635, "014621750453"},  // 2024-05-17 21:50:35 UTC, an odd second
      {0100755, "0100755"},
      {INT64_MAX, "0777777777777777777777"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OctalText(c.value), c.text) << c.value;
    EXPECT_EQ(OctalValue(c.text), c.value) << c.text;
  }
  EXPECT_EQ(OctalText(UINT64_MAX), "01777777777777777777777");
}

TEST(OctalNumberTest, FieldsThatHoldNoOctalNumber) {
  EXPECT_EQ(OctalValue("755"), 0755u);  // no leading zero needed
  EXPECT_EQ(OctalValue("0000000000000000000000000017"), 15u);
  EXPECT_FALSE(OctalValue(""));
  EXPECT_FALSE(OctalValue("8"));
  EXPECT_FALSE(OctalValue("0644 "));
  EXPECT_FALSE(OctalValue("1000000000000000000000"));  // 2^63
  EXPECT_FALSE(OctalValue("17777777777777777777777777"));
}

}  // namespace
}  // namespace quorlink
