/*
 * Asks in a box over the status window whether to receive files, and returns the answer. The
 * screen cells are copied before the box is drawn and handed to CloseBox afterwards, so both
 * answers leave the loop by break and share that last step.
 */
#include "display/receive_prompt.h"

#include <string>

#include "display/box.h"
#include "display/box_keys.h"
#include "display/screen_text.h"
#include "platform/keyboard.h"

namespace quorlink {

namespace {

constexpr int kTop = 13, kLeft = 11, kBottom = 18, kRight = 68;
constexpr int kTextColumn = kLeft + 3;  // from 1
constexpr size_t kRoom = kRight - kLeft - 4;

// A path too long for the box keeps its beginning and its end, in screen
// characters (one a cell).
std::string ShownPath(std::string_view path) {
  std::string cells = ScreenChars(path);
  if (cells.size() <= kRoom) return cells;
  // The dots take 3 of the 53 cells, which leaves 25 for the head and 25 for the tail.
  const size_t head = (kRoom - 3) / 2, tail = kRoom - 3 - head;
  return cells.substr(0, head) + "..." + cells.substr(cells.size() - tail);
}

}  // namespace

bool AskToReceive(StatusDisplay& d, std::string_view directory) {
  Console& console = *d.console;
  TextScreen& s = console.screen;
  const ScreenCells saved = s.video;
  const bool colour = ColourMode(d);

  ExplodeShadowBox(console, kTop, kLeft, kBottom, kRight, colour ? 0x1F : 0x70, 11);
  SetTextColor(s, colour ? 15 : 0);
  SetTextBackground(s, colour ? 1 : 7);
  MoveCursor(s, kTextColumn, kTop + 2);
  WriteText(s, "The far side wants to send files into");
  MoveCursor(s, kTextColumn, kTop + 3);
  SetTextColor(s, colour ? 14 : 0);
  // Written as glyphs, so that a control character in the path cannot move the cursor within the
  // box.
  PutGlyphs(s, ShownPath(directory));
  SetTextColor(s, colour ? 15 : 0);
  MoveCursor(s, kTextColumn, kTop + 4);
  WriteText(s, "Receive them?");
  MoveCursor(s, kTextColumn, kTop + 5);
  WriteText(s, "Enter receives, Esc refuses.");

  BoxKeys keys(console);
  bool receive = false;
  for (;;) {
    int key = keys.Next();
    if (key == '\r' || key == '\n') {
      receive = true;
      break;
    }
    if (key == kKeyEsc) break;  // a stop request included
  }
  CloseBox(d, saved);
  return receive;
}

}  // namespace quorlink
