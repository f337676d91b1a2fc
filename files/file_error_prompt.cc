#include <cstdio>

#include "display/box.h"
#include "files/file_error.h"
#include "files/guarded_file.h"

namespace quorlink {

namespace {

constexpr int kYellow = 14, kWhite = 15, kRed = 4, kLightCyan = 11, kBlack = 0;

void WriteIn(TextScreen& s, int colour, std::string_view text) {
  SetTextColor(s, colour);
  WriteText(s, text);
}

void DrawPrompt(Console& c, int code) {
  ExplodeShadowBox(c, 13, 15, 17, 60, 0x4E, 11);
  TextScreen& s = c.screen;
  SetTextColor(s, kYellow);
  SetTextBackground(s, kRed);
  MoveCursor(s, 18, 15);
  WriteText(s, "\aError: ");
  WriteIn(s, kWhite, FileErrorMessage(code));
  WriteLineEnd(s);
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

bool FileErrorPrompt(FileServices& fs, int code) {
  if (code == kFileOk || fs.ignoreFileErrors) {
    fs.lastFileOpOk = true;
    return true;
  }
  Console* c = fs.console;
  if (c == nullptr || c->keyboard == nullptr || !c->keyboard->Present()) {
    // Nobody could answer the box: report the error and abort.
    std::fprintf(stderr, "quorlink: Error: %s\n", FileErrorMessage(code).c_str());
    std::fflush(stderr);
    fs.lastFileOpOk = false;
    return true;
  }
  ScreenCells saved = c->screen.video;
  DrawPrompt(*c, code);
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
