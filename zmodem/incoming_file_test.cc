#include "zmodem/incoming_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quorlink {
namespace {

// A subpacket buffer holding the text, the rest filled with a byte that
// would be read as digits if the parser ran past a NUL.
struct Buffer {
  explicit Buffer(std::string_view text, uint8_t fill = 0) {
    std::memset(bytes, fill, sizeof bytes);
    std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes));
  }
  uint8_t bytes[kSubpacketMax];
};

FileInformation Parse(std::string_view text, uint8_t fill = 0) {
  Buffer b(text, fill);
  return ParseFileInformation(b.bytes);
}

using namespace std::string_literals;

TEST(CleanIncomingNameTest, KeepsTheBareDosNameInUpperCase) {
  struct Case {
    const char* sent;
    const char* stored;
  } cases[] = {
      {"letter.tex", "LETTER.TEX"},        {"c:\\dl\\letter.text", "LETTER.TEX"},
      {"A:\\SUB\\FILE.TXT", "FILE.TXT"},   {"a:\\sub\\file.txt", "FILE.TXT"},
      {"dir/sub/file.txt", "FILE.TXT"},    {"archive.tar.gz", "ARCHIVE.TAR"},
      {"verylongname", "VERYLONG"},        {"/etc/passwd", "PASSWD"},
      {"../../up.sh", "UP.SH"},            {"x:..\\a:b/c\\d.e", "D.E"},
      {"weird*?.[c]", "WEIRD*?.[C]"},      {".profile", ".PRO"},
      {"Mixed.Case", "MIXED.CAS"},         {"", ""},
      {"dir/", ""},                        {"c:", ""},
      {"..", ".."},                        {"a/.", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanIncomingName(c.sent), c.stored) << c.sent;
}

TEST(CleanIncomingNameTest, RefusesNamesThatAreNoFile) {
  for (const char* name : {"", ".", ".."}) EXPECT_TRUE(IsRefusedName(name)) << name;
  for (const char* name : {"...", ".PRO", "A"}) EXPECT_FALSE(IsRefusedName(name)) << name;
}

TEST(ParseFileInformationTest, ReadsEveryField) {
  FileInformation info = Parse("dl/report.txt\0" "12345 5534613356 100644 0 3 50000\0"s);
  EXPECT_EQ(info.name, "REPORT.TXT");
  EXPECT_EQ(info.size, 12345);
  EXPECT_EQ(info.dateDigits, "5534613356");
  EXPECT_EQ(info.filesLeft, 3);
  EXPECT_EQ(info.bytesLeft, 50000);
}

TEST(ParseFileInformationTest, ShortInformationCountsAsOneFileBatch) {
  struct Case {
    std::string text;
    int32_t size;
    const char* date;
    int32_t filesLeft, bytesLeft;
  } cases[] = {
      // Ends after a field: the rest counts as absent.
      {"a\0" "100\0"s, 100, "", 1, 100},
      {"a\0" "100 0777\0"s, 100, "0777", 1, 100},
      {"a\0" "100 0777 644\0"s, 100, "0777", 1, 100},
      {"a\0" "100 0777 644 0 5\0"s, 100, "0777", 1, 100},
      // A zero among the batch figures, or bytes left equal to the size.
      {"a\0" "100 1 644 0 0 900\0"s, 100, "1", 1, 100},
      {"a\0" "100 1 644 0 4 0\0"s, 100, "1", 1, 100},
      {"a\0" "100 1 644 0 4 100\0"s, 100, "1", 1, 100},
      {"a\0" "100 1 644 0 4 900\0"s, 100, "1", 4, 900},
      // Nothing but a name; nothing at all.
      {"a\0\0"s, 0, "", 1, 0},
      {"\0\0"s, 0, "", 1, 0},
      // Something other than a space after the mode stops the reading.
      {"a\0" "7 1 644x0 4 900\0"s, 7, "1", 1, 7},
  };
  for (const auto& c : cases) {
    // The buffer behind the information is full of digits and blanks:
    // none of them may be read.
    for (uint8_t fill : {uint8_t{0}, uint8_t{'7'}}) {
      FileInformation info = Parse(c.text, fill);
      SCOPED_TRACE(testing::Message() << '"' << c.text.substr(2) << "\" fill " << int(fill));
      EXPECT_EQ(info.size, c.size);
      EXPECT_EQ(info.dateDigits, c.date);
      EXPECT_EQ(info.filesLeft, c.filesLeft);
      EXPECT_EQ(info.bytesLeft, c.bytesLeft);
    }
  }
}

TEST(ParseFileInformationTest, NulInSizeOrDateEndsTheInformation) {
  // Leftovers behind the NUL look like more fields; they are not read.
  FileInformation info = Parse("a\0" "250\0" "99 644 0 9 99999\0"s);
  EXPECT_EQ(info.size, 250);
  EXPECT_EQ(info.dateDigits, "");
  EXPECT_EQ(info.bytesLeft, 250);

  info = Parse("a\0" "250 0123\0" "644 0 9 99999\0"s);
  EXPECT_EQ(info.dateDigits, "0123");
  EXPECT_EQ(info.filesLeft, 1);
  EXPECT_EQ(info.bytesLeft, 250);
}

TEST(ParseFileInformationTest, StaysInsideTheBuffer) {
  // A name that fills the whole buffer, no NUL anywhere.
  Buffer full(std::string(kSubpacketMax, 'n'));
  FileInformation info = ParseFileInformation(full.bytes);
  EXPECT_EQ(info.name, "NNNNNNNN");
  EXPECT_EQ(info.size, 0);

  // Digits running up to the last byte.
  std::string text = "a\0"s + std::string(kSubpacketMax - 2, '1');
  Buffer digits(text);
  info = ParseFileInformation(digits.bytes);
  EXPECT_EQ(info.filesLeft, 1);

  std::string dateToEnd = "a\0" "5 "s + std::string(kSubpacketMax - 4, '3');
  Buffer date(dateToEnd);
  info = ParseFileInformation(date.bytes);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.dateDigits.size(), kSubpacketMax - 4u);
}

}  // namespace
}  // namespace quorlink
