// Writing the status window's texts and numbers at the cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_screen.h"

namespace quorlink {

constexpr uint8_t kLightShade = 176;  // empty bar cells, the backdrop
constexpr uint8_t kFullBlock = 219;   // frames, bars, filled bar cells

void SetColours(TextScreen& s, int fg, int bg);

// Writes at the cursor in the current attribute and moves the cursor on,
// like the console, with two differences: a control character other than
// BEL is shown as its glyph (a CR or LF in a name that came over the line
// must not move the cursor or scroll the window), and nothing wraps past the
// window's right edge. BEL rings the bell and takes no cell.
void PutText(TextScreen& s, std::string_view text);
void PutRepeated(TextScreen& s, uint8_t ch, int count);

// Text that came from the file system or the far end (a name, a path) is
// UTF-8: as screen characters it is one per character (see Utf8ToCp437),
// cut here to at most maxCells, so that widths count cells, not bytes.
std::string ScreenChars(std::string_view utf8, size_t maxCells = std::string_view::npos);

// Writes screen characters at the cursor, each as its glyph, a BEL, CR or
// LF too: nothing rings, moves the cursor or scrolls. Cut at the window's edge.
void PutGlyphs(TextScreen& s, std::string_view screenChars);
void PutNumber(TextScreen& s, int64_t value);
void PutTextAt(TextScreen& s, int column, int row, std::string_view text);

// Too long for its room: the beginning and the end with the marker between,
// so that a path keeps its file name, a name its extension and an address
// its port. On screen characters, one per cell.
std::string Shortened(std::string_view screenChars, size_t room, std::string_view marker = "...");

// A value field: the text at the column and row, then blanks to its width.
void PutField(TextScreen& s, int column, int row, int width, std::string_view text);

// The decimal digits of a value, with "-" before a negative one.
class Digits {
 public:
  explicit Digits(int64_t value);
  std::string_view text() const { return {buffer_, length_}; }

 private:
  char buffer_[24];
  size_t length_;
};

// A number with at least two digits: "0" before values below 10.
void PutTwoDigits(TextScreen& s, int64_t value);

}  // namespace quorlink
