#include "display/status_log.h"

#include <gtest/gtest.h>

#include <string>

namespace quorlink {
namespace {

using namespace std::string_literals;

// Whatever the far end sends, what reaches the log is printable text that
// no terminal reads as a command; printable UTF-8 stays as it was.
TEST(PrintableTextTest, PassesPrintableUtf8AndMasksEverythingElse) {
  struct Case {
    std::string sent, shown;
  } cases[] = {
      {"REPORT.TXT", "REPORT.TXT"},
      {"", ""},
      {"bell\a.txt", "bell.txt"},
      {"a\r\nb\tc\x1b[2J", "a??b?c?[2J"},
      {"del\x7f", "del?"},
      {"\0x"s, "?x"},
      // Printable UTF-8: accents, CJK, an emoji, U+00A0 just past the C1 range.
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0"},
      // C1 controls encoded in UTF-8: CSI (U+009B), OSC (U+009D), U+0080, U+009F.
      {"\xc2\x9b"
       "2J",
       "?2J"},
      {"\xc2\x9d"
       "2;title\xc2\x9c",
       "?2;title?"},
      {"\xc2\x80\xc2\x9f", "??"},
      // Raw C1 bytes, as an 8-bit terminal reads them.
      {"\x9b"
       "2J\x9d"
       "0;x\x07",
       "?2J?0;x"},
      {"\x80\x8f\x9f", "???"},
      // Invalid UTF-8, one "?" for each bad byte.
      {"\xff\xfe", "??"},
      {"\xc3", "?"},                 // cut off at the end
      {"\xc3(", "?("},               // continuation missing
      {"\xe6\x97", "??"},            // cut off in the middle
      {"\xc0\xaf", "??"},            // overlong "/"
      {"\xe0\x80\xaf", "???"},       // overlong "/" in three bytes
      {"\xed\xa0\x80", "???"},       // a surrogate half
      {"\xf4\x90\x80\x80", "????"},  // past U+10FFFF
      {"\xf5\x80\x80\x80", "????"},
      {"x\xa0y", "x?y"},  // a lone continuation byte
      // CP437 names as DOS writes them (box drawing, accents) are no UTF-8.
      {"\x82t\x82.txt", "?t?.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.sent), c.shown) << c.sent;
}

}  // namespace
}  // namespace quorlink
