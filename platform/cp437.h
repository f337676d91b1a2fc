// Code page 437, the character set of the text screen, shown as Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlink {

// The glyph of a screen character. The control codes 1-31 and 127 have
// glyphs of their own on the PC screen; 0 shows blank. So no byte maps to
// a control character.
char32_t Cp437ToUnicode(uint8_t ch);

// An ASCII character that stands in for the glyph on a terminal without
// UTF-8: lines become "-", "|" and "+", blocks "#", shades "." ":" "%";
// other characters above 127 become "?".
char AsciiStandIn(uint8_t ch);

void AppendUtf8(std::string& out, char32_t codePoint);

// The screen character that stands in for a character without a glyph on
// the screen (CJK, emoji, most of Unicode) and for a byte that is not part
// of valid UTF-8: the small square.
constexpr uint8_t kNoGlyph = 0xFE;

// The screen character showing a Unicode character, or kNoGlyph. The
// control characters 0-31 and 127 keep their codes: the writer decides what
// they do (they show as the glyphs that share their codes).
uint8_t UnicodeToCp437(char32_t codePoint);

// How a character that is unsafe to show (see IsUnsafeToShow) appears on
// the screen and in the log: a question mark.
constexpr uint8_t kUnsafeShown = '?';

// Text in UTF-8 (a file name, a message that carries one) as screen
// characters, one per character, so one cell each. A letter followed by
// combining accents takes the one glyph of the accented letter when the
// screen has it. Invalid UTF-8 (overlong forms, surrogates, stray or cut
// sequences) gives one kNoGlyph per byte that cannot start a character;
// a C1, bidirectional, zero-width or separator character gives
// kUnsafeShown.
std::string Utf8ToCp437(std::string_view text);

// A text of code page 437 characters as UTF-8.
std::string Cp437ToUtf8(std::string_view text);

// The character that starts at text[pos] and its length in bytes. A byte
// that starts no valid UTF-8 character (a stray continuation byte, an
// overlong form, a surrogate, a code point past U+10FFFF, a character cut
// short) gives length 1 and valid false, with the byte itself as c.
struct Utf8Char {
  char32_t c;
  size_t length;
  bool valid;
};
Utf8Char DecodeUtf8At(std::string_view text, size_t pos);

// Characters that a terminal does not show as themselves but obeys: C0
// controls and DEL, C1 controls (U+0080 to U+009F; as raw bytes they are
// what an 8-bit terminal reads as C1), the bidirectional controls that
// reorder what follows (U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069), the zero-width characters (U+200B to U+200D, U+FEFF) and the
// line and paragraph separators (U+2028, U+2029). A received name holds
// none of them, and whatever shows a name shows them escaped.
bool IsUnsafeToShow(char32_t c);

}  // namespace quorlink
