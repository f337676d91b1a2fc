#include "driver/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlink {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(UsageTest, TwentyFourLinesWithBoxDrawingRulesAndNoFinalLineEnd) {
  const std::string text = UsageText();
  const std::string line = "\u2500";
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(lines[0], " Ostrevane ZMODEM 1.0 ");
  EXPECT_EQ(lines[1], Repeat(line, 42));
  EXPECT_EQ(lines[8], Repeat(line, 37));
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[17], "");
  EXPECT_EQ(lines[18], "Examples:" + std::string(28, ' ') + "Explanation:");
  EXPECT_EQ(lines[19], Repeat(line, 9) + std::string(28, ' ') + Repeat(line, 12));
  // The example column starts at the same place on every example line.
  for (int i = 20; i < 24; ++i) EXPECT_EQ(lines[i].find_first_not_of(' ', 36), 37u) << i;
  EXPECT_EQ(lines[23], "Quorlink rz -CD                      Receive file(s), enable carrier detect.");
  // Nothing but the line ends is a control character.
  for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
}

}  // namespace
}  // namespace quorlink
