#include "display/file_exists_prompt.h"

#include "display/box.h"
#include "display/box_keys.h"
#include "display/screen_text.h"
#include "display/tune.h"
#include "platform/keyboard.h"

namespace quorlink {

namespace {

constexpr std::string_view kFileExistsTune = "O4 L16 DD#FDD#CD O3 A# O4 C";
constexpr int kTextColumn = 18;
constexpr int kQuestionRow = 15;
// The values start at column 31; the box's inner part ends at column 61.
constexpr size_t kNameRoom = 31;

struct PromptColours {
  int fg, bg;
};

PromptColours ColoursFor(const StatusDisplay& d) {
  return ColourMode(d) ? PromptColours{1, 4} : PromptColours{0, 7};
}

// The value may be a name that came over the line: every character shows
// as its glyph, so that none rings, moves the cursor or scrolls the box.
void WriteLabelled(TextScreen& s, int row, std::string_view label, std::string_view value) {
  MoveCursor(s, kTextColumn, row);
  WriteText(s, label);
  PutGlyphs(s, ScreenChars(value, kNameRoom));
}

// One answer word: its initial stands out in white.
void WriteAnswer(TextScreen& s, const PromptColours& c, std::string_view initial,
                 std::string_view rest) {
  SetTextColor(s, 15);
  WriteText(s, initial);
  SetTextColor(s, c.fg);
  WriteText(s, rest);
}

std::optional<FileExistsChoice> ChoiceForKey(int key) {
  switch (key) {
    case 'O':
    case 'o':
      return OverwriteFile;
    case 'A':
    case 'a':
      return AppendFile;
    case 'S':
    case 's':
      return SkipFile;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<FileExistsChoice> AskFileExists(StatusDisplay& d, std::string_view question,
                                              std::string_view name, int64_t localSize,
                                              int64_t remoteSize) {
  Console& console = *d.console;
  TextScreen& s = console.screen;
  const ScreenCells saved = s.video;

  ExplodeShadowBox(console, 13, 15, 18, 61, 0x4E, 11);
  const PromptColours colours = ColoursFor(d);
  SetTextColor(s, colours.fg);
  SetTextBackground(s, colours.bg);
  WriteLabelled(s, 16, "       Name: ", name);
  WriteLabelled(s, 17, " Local Size: ", std::to_string(localSize));
  WriteLabelled(s, 18, "Remote Size: ", std::to_string(remoteSize));
  MoveCursor(s, kTextColumn, kQuestionRow);
  PresentScreen(console, true);

  TuneState tune;
  ResetTune(tune);
  PlayTune(tune, console.speaker, *console.clock, kFileExistsTune);

  WriteText(s, question);
  WriteText(s, " ");
  WriteAnswer(s, colours, "O", "verwrite, ");
  WriteAnswer(s, colours, "A", "ppend, or ");
  WriteAnswer(s, colours, "S", "kip? ");

  std::optional<FileExistsChoice> choice;
  BoxKeys keys(console);
  while (!choice) {
    int key = keys.Next();
    // ESC is no answer, but a stop request (or term's leave keys) that
    // arrives as ESC must not be swallowed: the caller stops.
    if (IsStopRequest(key)) break;
    choice = ChoiceForKey(key);
  }

  CloseBox(d, saved);
  return choice;
}

}  // namespace quorlink
