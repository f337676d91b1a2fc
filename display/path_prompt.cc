/*
 * Asks for paths in a box over the current screen until the user gives some or cancels. Each turn
 * of the loop draws the field from the editor's Render, waits for one key and hands it to the
 * editor; on Enter the text is split, and either becomes the result or leaves a message for the
 * next turn to draw. Every way out of the loop leads to the same closing steps, which undo the
 * keyboard setting and close the box.
 */
#include "display/path_prompt.h"

#include "display/box.h"
#include "display/box_keys.h"
#include "display/line_editor.h"
#include "display/screen_text.h"
#include "files/path_completion.h"
#include "platform/keyboard.h"

namespace quorlink {

namespace {

constexpr int kTop = 13, kLeft = 11, kBottom = 18, kRight = 68;
constexpr int kTextColumn = kLeft + 3;  // from 1
// 68 - 11 - 4 gives 53 cells, one of which the cursor takes when it stands at the end of the text.
constexpr int kFieldWidth = kRight - kLeft - 4;

// One cell per character, as the PC character set shows it (one it lacks as
// a small square), then blanks to the field's width.
void WriteField(TextScreen& s, const std::string& visible, int width) {
  const std::string cells = ScreenChars(visible, width);
  PutGlyphs(s, cells);
  // cells has one byte per screen cell, unlike the UTF-8 in visible, so its size tells how many
  // blanks are due; they wipe what a longer text left behind.
  const int used = static_cast<int>(cells.size());
  if (used < width) PutRepeated(s, ' ', width - used);
}

}  // namespace

std::optional<std::vector<std::string>> AskPathsToSend(StatusDisplay& d, std::string_view home) {
  Console& console = *d.console;
  TextScreen& s = console.screen;
  // Taken before the box is drawn, so that CloseBox gets the cells from under it.
  const ScreenCells saved = s.video;
  const bool colour = ColourMode(d);
  const int fg = colour ? 15 : 0, bg = colour ? 1 : 7;

  ExplodeShadowBox(console, kTop, kLeft, kBottom, kRight, colour ? 0x1F : 0x70, 11);
  SetTextColor(s, fg);
  SetTextBackground(s, bg);
  MoveCursor(s, kTextColumn, kTop + 2);
  WriteText(s, "The far side is ready to receive. Files to send:");
  MoveCursor(s, kTextColumn, kTop + 5);
  WriteText(s, "Enter sends, Tab completes, Esc cancels.");
  if (console.keyboard) console.keyboard->ReportEditingKeys(true);

  // Tab completes the path being typed from what is on disk.
  const std::string homeDir(home);
  auto completer = [&](std::string_view word) { return PathCompletions(word, homeDir); };
  LineEditor editor;
  editor.SetCompleter(completer);
  BoxKeys keys(console);
  std::optional<std::vector<std::string>> result;
  std::string problem;
  for (;;) {
    LineEditor::View view = editor.Render(kFieldWidth);
    MoveCursor(s, kTextColumn, kTop + 4);
    SetTextColor(s, problem.empty() ? fg : 14);
    WriteField(s, problem, kFieldWidth);
    SetTextColor(s, 0);
    SetTextBackground(s, 7);
    MoveCursor(s, kTextColumn, kTop + 3);
    WriteField(s, view.visible, kFieldWidth);
    SetTextColor(s, fg);
    SetTextBackground(s, bg);
    // Comes after both fields are written, so that the cursor is left at its editing place.
    MoveCursor(s, kTextColumn + view.cursorColumn, kTop + 3);
    NormalCursor(console);
    PresentScreen(console, true);

    int key = keys.Next();
    if (IsStopRequest(key)) break;
    LineEditor::State state = editor.Key(key);
    if (state == LineEditor::State::kCancelled) break;
    if (state == LineEditor::State::kAccepted) {
      SplitPaths split = SplitIntoPaths(editor.text(), home);
      if (split.error.empty() && !split.paths.empty()) {
        result = std::move(split.paths);
        break;
      }
      problem = split.error.empty() ? "Give at least one path." : split.error;
      // Enter has put the editor into kAccepted, where Key ignores everything, so a fresh one
      // takes over the text. Its cursor starts at the end, and it has no completer until the next
      // line sets one.
      editor = LineEditor(editor.text());
      editor.SetCompleter(completer);
    }
  }

  if (console.keyboard) console.keyboard->ReportEditingKeys(false);
  HideCursor(console);
  CloseBox(d, saved);
  return result;
}

}  // namespace quorlink
