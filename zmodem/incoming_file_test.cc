#include "zmodem/incoming_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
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

std::string Repeat(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(CleanIncomingNameTest, KeepsTheLastPartOfThePathAsSent) {
  struct Case {
    std::string sent, stored;
  } cases[] = {
      {"letter.tex", "letter.tex"},
      {"c:\\dl\\Letter.Text", "Letter.Text"},
      {"A:\\SUB\\FILE.TXT", "FILE.TXT"},
      {"a:\\sub\\file.txt", "file.txt"},
      {"dir/sub/file.txt", "file.txt"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"verylongname", "verylongname"},
      {"/etc/passwd", "passwd"},
      {"../../up.sh", "up.sh"},
      {"x:..\\a:b/c\\d.e", "d.e"},
      {"weird*?.[c]", "weird*?.[c]"},
      {".bashrc", ".bashrc"},
      {"My Photo 2024.JPEG", "My Photo 2024.JPEG"},
      {"report-2024-01.txt", "report-2024-01.txt"},
      {"日本語ファイル.txt", "日本語ファイル.txt"},
      // Bytes that are no UTF-8 stay as they came.
      {"\xff\xfe-\xc3.bin", "\xff\xfe-\xc3.bin"},
      // Nothing, or no file, after the last separator.
      {"", ""},
      {"dir/", ""},
      {"c:", ""},
      {"..", ".."},
      {"a/.", "."},
      {"x\\..", ".."},
      // Control bytes never reach a directory listing.
      {"bell\a\r\n.txt", "bell___.txt"},
      {"\x1b]2;PW\x07.\x1b[J", "_]2;PW_._[J"},
      {"del\x7f", "del_"},
      {"\x01\x1f ok", "__ ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanIncomingName(c.sent), c.stored) << c.sent;
}

TEST(CleanIncomingNameTest, LongNamesAreCutToTheLimitKeepingTheExtension) {
  const std::string a250 = std::string(250, 'a');
  struct Case {
    const char* what;
    std::string sent, stored;
  } cases[] = {
      {"at the limit", std::string(255, 'a'), std::string(255, 'a')},
      {"one over", std::string(256, 'a'), std::string(255, 'a')},
      {"with an extension", std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"},
      {"one over with an extension", std::string(252, 'a') + ".txt",
       std::string(251, 'a') + ".txt"},
      // A character across the cut goes whole.
      {"2-byte character across the cut", a250 + "é" + "bbb.txt", a250 + ".txt"},
      {"3-byte character across the cut", a250.substr(1) + "語" + "bbb.txt",
       a250.substr(1) + ".txt"},
      {"4-byte character across the cut", a250.substr(2) + "😀" + "bbb.txt",
       a250.substr(2) + ".txt"},
      {"2-byte character right before the cut", std::string(249, 'a') + "é" + "bbb.txt",
       std::string(249, 'a') + "é" + ".txt"},
      {"no extension, character across the cut", std::string(254, 'a') + "é",
       std::string(254, 'a')},
      {"all 3-byte characters", Repeat("日", 100), Repeat("日", 85)},
      {"all 2-byte characters and an extension", Repeat("é", 200) + ".txt",
       Repeat("é", 125) + ".txt"},
      // Broken UTF-8 is cut like single bytes.
      {"a character cut short", a250 + "\xe6\x97" + "bbb.txt", a250 + "\xe6.txt"},
      // Too long for an extension, or a leading dot: cut at the end.
      {"long extension", std::string(200, 'a') + "." + std::string(100, 'e'),
       std::string(200, 'a') + "." + std::string(54, 'e')},
      {"leading dot", "." + std::string(300, 'a'), "." + std::string(254, 'a')},
      {"dots inside, the last one counts", std::string(300, 'a') + ".tar.gz",
       std::string(300, 'a').substr(0, 252) + ".gz"},
      // Only the last part counts toward the limit.
      {"long path, short name", Repeat("dir/", 200) + "x.txt", "x.txt"},
      {"control bytes at the cut", std::string(300, '\x01') + ".txt",
       std::string(251, '_') + ".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string stored = CleanIncomingName(c.sent);
    EXPECT_EQ(stored, c.stored);
    EXPECT_LE(stored.size(), kNameLimit);
  }
}

TEST(CleanIncomingNameTest, CutPointNeverFallsInsideAValidCharacter) {
  struct Case {
    std::string text;
    size_t limit, cut;
  } cases[] = {
      {"abc", 5, 3},
      {"abc", 2, 2},
      {"aé", 2, 1},
      {"aé", 3, 3},
      {"é", 1, 0},
      {"語", 2, 0},
      {"😀", 3, 0},
      {"😀", 4, 4},
      // Not UTF-8: every byte stands alone.
      {"\xc3", 1, 1},
      {"\xc3"
       "a",
       1, 1},
      {"\x80\x80", 1, 1},
      {"\xe0\x80\x80", 2, 2},      // overlong
      {"\xed\xa0\x80", 2, 2},      // a surrogate
      {"\xf4\x90\x80\x80", 3, 3},  // past U+10FFFF
      {"\xc0\xaf", 1, 1},
      {"\xf8\x88\x80\x80\x80", 3, 3},
      // The limits of the valid forms.
      {"\xe0\xa0\x80", 2, 0},
      {"\xed\x9f\xbf", 2, 0},
      {"\xf4\x8f\xbf\xbf", 3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8CutPoint(c.text, c.limit), c.cut) << c.text;
}

TEST(DosIncomingNameTest, KeepsTheBareDosNameInUpperCase) {
  struct Case {
    std::string sent, stored;
  } cases[] = {
      {"letter.tex", "LETTER.TEX"},
      {"c:\\dl\\letter.text", "LETTER.TEX"},
      {"A:\\SUB\\FILE.TXT", "FILE.TXT"},
      {"a:\\sub\\file.txt", "FILE.TXT"},
      {"dir/sub/file.txt", "FILE.TXT"},
      {"archive.tar.gz", "ARCHIVE.TAR"},
      {"verylongname", "VERYLONG"},
      {"/etc/passwd", "PASSWD"},
      {"../../up.sh", "UP.SH"},
      {"x:..\\a:b/c\\d.e", "D.E"},
      {"weird*?.[c]", "WEIRD*?.[C]"},
      {".profile", ".PRO"},
      {"Mixed.Case", "MIXED.CAS"},
      {"", ""},
      {"dir/", ""},
      {"c:", ""},
      {"..", ".."},
      {"a/.", "."},
      {"report-2024-01.txt", "REPORT-2.TXT"},
      {"report-2024-02.txt", "REPORT-2.TXT"},
      // Control bytes are replaced here too; a character is never cut.
      {"bell\a.txt", "BELL_.TXT"},
      {"\x1b[2J", "_[2J"},
      {"日本語ファイル.txt", "日本.TXT"},
      {"ab.日本", "AB.日"},
      {std::string(300, 'n'), "NNNNNNNN"},
  };
  for (const auto& c : cases) EXPECT_EQ(DosIncomingName(c.sent), c.stored) << c.sent;
}

TEST(CleanIncomingNameTest, RefusesNamesThatAreNoFile) {
  for (const char* name : {"", ".", "..", "...", " ", "   ", " . .", ". "})
    EXPECT_TRUE(IsRefusedName(name)) << name;
  for (const char* name : {".PRO", "A", "_", " a ", ".a.", "_-", ". _"})
    EXPECT_FALSE(IsRefusedName(name)) << name;
}

// Names that would reorder, hide or break the line they are shown on, and
// names a later command reads as options, with and without -8.
TEST(CleanIncomingNameTest, NoNameStoredCanMisleadATerminalOrACommand) {
  struct Case {
    std::string sent, stored, storedDos;
  } cases[] = {
      {"invoice\u202efdp.sh", "invoice_fdp.sh", "INVOICE_.SH"},
      {"\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069", "___________",
       "________"},
      {"zero\u200bwidth\u200c\u200d\ufeff.txt", "zero_width___.txt", "ZERO_WID.TXT"},
      {"line\u2028para\u2029.txt", "line_para_.txt", "LINE_PAR.TXT"},
      // C1 controls in UTF-8, and as raw bytes an 8-bit terminal obeys.
      {"c1\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f.txt", "c1____.txt", "C1____.TXT"},
      {"raw\x80\x85\x9b\x9f.bin", "raw____.bin", "RAW____.BIN"},
      // Their neighbours are harmless and kept: U+00A0, U+200A, U+2010,
      // U+2027, U+202F, U+2065, U+206A, U+FEFE; raw bytes from 0xA0 on;
      // 0x80-0x9F inside a valid character (an em dash is E2 80 94).
      {"\u00a0\u200a\u2010\u2027\u202f\u2065\u206a\ufefe",
       "\u00a0\u200a\u2010\u2027\u202f\u2065\u206a\ufefe", "\u00a0\u200a\u2010"},
      {"raw\xa0\xff.bin", "raw\xa0\xff.bin", "RAW\xa0\xff.BIN"},
      {"a\u2014b.txt", "a\u2014b.txt", "A\u2014B.TXT"},
      // A character cut short: its lead byte stays, a stray 0x80 does not.
      {"\xe2\x80.txt", "\xe2_.txt", "\xe2_.TXT"},
      // A leading "-", and only there, gets a "_" before it.
      {"-rf", "_-rf", "_-RF"},
      {"--help", "_--help", "_--HELP"},
      {"-", "_-", "_-"},
      {"dir/-x.txt", "_-x.txt", "_-X.TXT"},
      {"a-b -c", "a-b -c", "A-B -C"},
      {"\u202e-x", "_-x", "_-X"},
      {"-" + std::string(300, 'n'), "_-" + std::string(253, 'n'), "_-NNNNNN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanIncomingName(c.sent), c.stored) << c.sent;
    EXPECT_EQ(DosIncomingName(c.sent), c.storedDos) << c.sent;
  }
}

TEST(ParseFileInformationTest, ReadsEveryField) {
  FileInformation info = Parse(
      "dl/Report.txt\0"
      "12345 5534613356 100644 0 3 50000\0"s);
  EXPECT_EQ(info.sentName, "dl/Report.txt");
  EXPECT_EQ(info.size, 12345);
  EXPECT_EQ(info.dateDigits, "5534613356");
  EXPECT_EQ(info.modeDigits, "100644");
  EXPECT_EQ(info.filesLeft, 3);
  EXPECT_EQ(info.bytesLeft, 50000);
}

TEST(ParseFileInformationTest, TimeAndModeAreOctalAndZeroMeansUnknown) {
  struct Case {
    std::string fields;
    std::optional<int64_t> time;
    uint32_t mode;
  } cases[] = {
      {"5 014621750453 0100755 0 1 5", 1715982635, 0100755},  // an odd second stays odd
      {"5 14621750453 100755 0 1 5", 1715982635, 0100755},    // no leading zeros
      {"5 017 644", 15, 0644},
      {"5 036441453400 0104755", 4102444800,
       0104755},  // 2100; set-user-id is the receiver's to drop
      {"5 0 0 0 1 5", std::nullopt, 0},
      {"5", std::nullopt, 0},
      {"5 9 8 0 1 5", std::nullopt, 0},                             // digits, but not octal ones
      {"5 01777777777777777777777 077777777777", std::nullopt, 0},  // beyond 63 and 32 bits
  };
  for (const auto& c : cases) {
    FileInformation info = Parse("a\0"s + c.fields + '\0');
    EXPECT_EQ(SentTime(info), c.time) << c.fields;
    EXPECT_EQ(SentMode(info), c.mode) << c.fields;
  }
}

TEST(ParseFileInformationTest, ShortInformationCountsAsOneFileBatch) {
  struct Case {
    std::string text;
    int32_t size;
    const char* date;
    int32_t filesLeft, bytesLeft;
  } cases[] = {
      // Ends after a field: the rest counts as absent.
      {"a\0"
       "100\0"s,
       100, "", 1, 100},
      {"a\0"
       "100 0777\0"s,
       100, "0777", 1, 100},
      {"a\0"
       "100 0777 644\0"s,
       100, "0777", 1, 100},
      {"a\0"
       "100 0777 644 0 5\0"s,
       100, "0777", 1, 100},
      // A zero among the batch figures, or bytes left equal to the size.
      {"a\0"
       "100 1 644 0 0 900\0"s,
       100, "1", 1, 100},
      {"a\0"
       "100 1 644 0 4 0\0"s,
       100, "1", 1, 100},
      {"a\0"
       "100 1 644 0 4 100\0"s,
       100, "1", 1, 100},
      {"a\0"
       "100 1 644 0 4 900\0"s,
       100, "1", 4, 900},
      // Nothing but a name; nothing at all.
      {"a\0\0"s, 0, "", 1, 0},
      {"\0\0"s, 0, "", 1, 0},
      // Something other than a space after the mode stops the reading.
      {"a\0"
       "7 1 644x0 4 900\0"s,
       7, "1", 1, 7},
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

TEST(ParseFileInformationTest, SizesBeyond32BitsAreKept) {
  // 3 GiB is a file the line can carry, 4 GiB is not; a size that does
  // not fit even 64 bits stays the largest number.
  EXPECT_EQ(Parse("a\0"
                  "3221225472 0 0 0 1 3221225472\0"s)
                .size,
            3221225472);
  EXPECT_EQ(Parse("a\0"
                  "4294967296\0"s)
                .size,
            4294967296);
  EXPECT_EQ(Parse("a\0"
                  "5 0 0 0 2 6442450944\0"s)
                .bytesLeft,
            6442450944);
  EXPECT_GT(Parse("a\0"
                  "99999999999999999999999999\0"s)
                .size,
            int64_t{1} << 40);
}

TEST(ParseFileInformationTest, NulInSizeOrDateEndsTheInformation) {
  // Leftovers behind the NUL look like more fields; they are not read.
  FileInformation info = Parse(
      "a\0"
      "250\0"
      "99 644 0 9 99999\0"s);
  EXPECT_EQ(info.size, 250);
  EXPECT_EQ(info.dateDigits, "");
  EXPECT_EQ(info.bytesLeft, 250);

  info = Parse(
      "a\0"
      "250 0123\0"
      "644 0 9 99999\0"s);
  EXPECT_EQ(info.dateDigits, "0123");
  EXPECT_EQ(info.filesLeft, 1);
  EXPECT_EQ(info.bytesLeft, 250);
}

TEST(ParseFileInformationTest, StaysInsideTheBuffer) {
  // A name that fills the whole buffer, no NUL anywhere.
  Buffer full(std::string(kSubpacketMax, 'n'));
  FileInformation info = ParseFileInformation(full.bytes);
  EXPECT_EQ(info.sentName, std::string(kSubpacketMax, 'n'));
  EXPECT_EQ(CleanIncomingName(info.sentName), std::string(kNameLimit, 'n'));
  EXPECT_EQ(info.size, 0);

  // Digits running up to the last byte.
  std::string text = "a\0"s + std::string(kSubpacketMax - 2, '1');
  Buffer digits(text);
  info = ParseFileInformation(digits.bytes);
  EXPECT_EQ(info.filesLeft, 1);

  std::string dateToEnd =
      "a\0"
      "5 "s +
      std::string(kSubpacketMax - 4, '3');
  Buffer date(dateToEnd);
  info = ParseFileInformation(date.bytes);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.dateDigits.size(), kSubpacketMax - 4u);
}

}  // namespace
}  // namespace quorlink
