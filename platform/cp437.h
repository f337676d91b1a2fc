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

// A text of code page 437 characters as UTF-8.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace quorlink
