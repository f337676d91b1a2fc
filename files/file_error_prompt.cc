#include <cstdio>

#include "display/box.h"
#include "display/screen_text.h"
#include "files/file_error.h"
#include "files/guarded_file.h"

namespace quorlink {

namespace {

constexpr int kYellow = 14, kWhite = 15, kRed = 4, kLightCyan = 11, kBlack = 0;
// The text runs from column 18 to 59 (counted from 1), inside the box's
// border at columns 16 and 61 with a blank on either side.
constexpr size_t kLineRoom = 42;
constexpr std::string_view kErrorLabel = "Error: ";

void WriteIn(TextScreen& s, int colour, std::string_view text) {
  SetTextColor(s, colour);
  WriteText(s, text);
}

// A name or path that came from elsewhere: every byte shows as its glyph,
// so that none rings, moves the cursor or breaks the box.
void WriteGlyphs(TextScreen& s, int colour, std::string_view text) {
  SetTextColor(s, colour);
  for (char c : text) PutRepeated(s, static_cast<uint8_t>(c), 1);
}

// Too long for its room: the beginning and the end with "..." between,
// so that a path keeps its file name and a name its extension.
std::string Shortened(std::string_view text, size_t room) {
  if (text.size() <= room) return std::string(text);
  size_t head = (room - 3) / 2;
  size_t tail = room - 3 - head;
  return std::string(text.substr(0, head)) + "..." + std::string(text.substr(text.size() - tail));
}

void DrawPrompt(Console& c, FileAction action, const std::string& name, int err) {
  ExplodeShadowBox(c, 13, 15, 17, 60, 0x4E, 11);
  TextScreen& s = c.screen;
  SetTextBackground(s, kRed);
  MoveCursor(s, 18, 15);
  WriteText(s, "\a");
  std::string_view doing = FileActionText(action);
  WriteIn(s, kYellow, doing);
  WriteText(s, " ");
  WriteGlyphs(s, kWhite, Shortened(name, kLineRoom - doing.size() - 1));
  MoveCursor(s, 18, 16);
  WriteIn(s, kYellow, kErrorLabel);
  WriteIn(s, kWhite, Shortened(FileErrorReason(err), kLineRoom - kErrorLabel.size()));
  MoveCursor(s, 18, 17);
  WriteIn(s, kYellow, "Press ");
  WriteIn(s, kWhite, "R");
  WriteIn(s, kYellow, "etry the operation or ");
  WriteIn(s, kWhite, "ESC");
  WriteIn(s, kYellow, " to Abort.");
  SetTextColor(s, kLightCyan);
  SetTextBackground(s, kBlack);
}

// Other keys are ignored without a sound; the screen is shown before each wait.
int ReadAnswer(Console& c) {
  for (;;) {
    int key = WaitForKey(c);
    if (key == kKeyEsc || key == 'R' || key == 'r') return key;
  }
}

}  // namespace

bool FileErrorPrompt(FileServices& fs, FileAction action, const std::string& name, int err) {
  if (err == kFileOk || fs.ignoreFileErrors) {
    fs.lastFileOpOk = true;
    return true;
  }
  Console* c = fs.console;
  if (c == nullptr || c->keyboard == nullptr || !c->keyboard->Present()) {
    // Nobody could answer the box: report the error and abort.
    std::fprintf(stderr, "quorlink: %s\n", FileErrorText(action, name, err).c_str());
    std::fflush(stderr);
    fs.lastFileOpOk = false;
    return true;
  }
  ScreenCells saved = c->screen.video;
  DrawPrompt(*c, action, name, err);
  int key = ReadAnswer(*c);
  c->screen.video = saved;
  PresentScreen(*c, true);
  if (key == kKeyEsc) {
    fs.lastFileOpOk = false;
    return true;
  }
  return false;
}

}  // namespace quorlink
