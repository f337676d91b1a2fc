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
      // Characters that reorder the rest of the line, hide, or break it.
      {"invoice\u202efdp.sh", "invoice?fdp.sh"},
      {"\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069", "???????????"},
      {"zero\u200b\u200c\u200d\ufeff", "zero????"},
      {"line\u2028para\u2029", "line?para?"},
      // Their neighbours show as themselves.
      {"\u200a\u2010\u2027\u202f\u2065\u206a\ufefe", "\u200a\u2010\u2027\u202f\u2065\u206a\ufefe"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.sent), c.shown) << c.sent;
}

// A result line names the file as stored; the name the sender offered
// follows when it differs, and stands alone when it was refused. Printed,
// neither can carry what steers the terminal.
TEST(ResultTextTest, NamesTheStoredFileAndWhatWasOffered) {
  using Kind = FileOutcome::Kind;
  using Skip = FileOutcome::Skip;
  struct Case {
    Kind kind;
    Skip skip;
    std::string name, offered, logged;
  } cases[] = {
      {Kind::kReceived, Skip::kNone, "a.txt", "a.txt", "quorlink: a.txt: received, 3 bytes"},
      {Kind::kSent, Skip::kNone, "a.txt", "", "quorlink: a.txt: sent, 3 bytes"},
      {Kind::kReceived, Skip::kNone, "_-rf", "-rf",
       "quorlink: _-rf (sent as \"-rf\"): received, 3 bytes"},
      {Kind::kReceived, Skip::kNone, "invoice_fdp.sh", "invoice\u202efdp.sh",
       "quorlink: invoice_fdp.sh (sent as \"invoice?fdp.sh\"): received, 3 bytes"},
      {Kind::kSkipped, Skip::kExistsUnasked, "FILE.TXT", "dir/file.txt",
       "quorlink: FILE.TXT (sent as \"dir/file.txt\"): skipped (exists, nobody asked); -EO, -EA "
       "or -ES decide"},
      {Kind::kFailed, Skip::kNone, "c1__", "c1\xc2\x85\x85",
       "quorlink: c1__ (sent as \"c1??\"): "
       "failed (transfer stopped)"},
      {Kind::kSkipped, Skip::kNameRefused, "   ", "   ",
       "quorlink: \"   \": skipped (name refused)"},
      {Kind::kSkipped, Skip::kNameRefused, "", "", "quorlink: \"\": skipped (name refused)"},
      {Kind::kSkipped, Skip::kNameRefused, ".", "a/.", "quorlink: \"a/.\": skipped (name refused)"},
      // A sent name from the disk shows escaped the same way.
      {Kind::kSent, Skip::kNone, "dir/\u2067evil\u2069\x1b[2J", "",
       "quorlink: dir/?evil??[2J: sent, 3 bytes"},
  };
  for (const Case& c : cases) {
    FileOutcome o;
    o.kind = c.kind;
    o.skip = c.skip;
    o.name = c.name;
    o.offeredName = c.offered;
    o.size = 3;
    EXPECT_EQ(LogText(ResultText(o)), c.logged) << c.name;
  }
}

}  // namespace
}  // namespace quorlink
