/*
 * Drives LineEditor key by key and checks its text, cursor, state and rendered window, then checks
 * SplitIntoPaths on its own. Typed turns a string into key codes and operator+ joins such lists
 * with special keys, so that a case fits in a table row. The completion test also sends its
 * results through the splitter, which ties the two halves together. The scrolling steps share one
 * editor and depend on their order, while the editing and completion tables build a new editor for
 * each row.
 */
#include "display/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace quorlink {
namespace {

using State = LineEditor::State;

std::vector<int> Typed(const std::string& s) {
  std::vector<int> keys;
  // Goes through unsigned char because plain char may be signed: 0xC3 would then arrive as -61,
  // which Key ignores, and not as 195.
  for (char c : s) keys.push_back(static_cast<unsigned char>(c));
  return keys;
}

// The left operand has to be a real vector, as a bare brace list can't stand beside an operator;
// hence the spelled-out std::vector<int>{...} in the cases.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LineEditor, EditingKeys) {
  struct Case {
    const char* name;
    std::string initial;
    std::vector<int> keys;
    std::string text;
    // In bytes, like LineEditor's own cursor, so an é before it counts as two.
    size_t cursor;
    State state;
  };
  // The same codes in line_editor.cc sit in an unnamed namespace and can't be reached from here.
  const int kBs = 0x7F, kCtrlA = 1, kCtrlE = 5, kCtrlK = 11, kCtrlU = 21, kCtrlW = 23;
  // In the UTF-8 row the cursor goes from byte 5 to 3 to 2; backspace then takes both bytes of the
  // first é, and Delete takes the t, which leaves the second é with the cursor at 0.
  const Case cases[] = {
      {"typing", "", Typed("a b.txt"), "a b.txt", 7, State::kEditing},
      {"starts at the end of a given text", "old", Typed("er"), "older", 5, State::kEditing},
      {"insert in the middle", "ac", std::vector<int>{kKeyLeft} + Typed("b"), "abc", 2,
       State::kEditing},
      {"backspace, and at the start nothing",
       "abc",
       {kBs, kKeyHome, kBs, 0x08},
       "ab",
       0,
       State::kEditing},
      {"delete under the cursor, and at the end nothing",
       "abc",
       {kKeyHome, kKeyDelete, kKeyEnd, kKeyDelete},
       "bc",
       2,
       State::kEditing},
      {"left and right stop at the ends",
       "ab",
       {kKeyRight, kKeyLeft, kKeyLeft, kKeyLeft},
       "ab",
       0,
       State::kEditing},
      {"Ctrl-A and Ctrl-E", "abc",
       std::vector<int>{kCtrlA} + Typed(">") + std::vector<int>{kCtrlE} + Typed("<"), ">abc<", 5,
       State::kEditing},
      {"Ctrl-K kills to the end",
       "one two",
       {kCtrlA, kKeyRight, kKeyRight, kKeyRight, kCtrlK},
       "one",
       3,
       State::kEditing},
      {"Ctrl-U kills to the start",
       "one two",
       {kKeyLeft, kKeyLeft, kKeyLeft, kCtrlU},
       "two",
       0,
       State::kEditing},
      {"Ctrl-W takes the word and the blanks behind it",
       "a/b c/d  ",
       {kCtrlW},
       "a/b ",
       4,
       State::kEditing},
      {"Ctrl-W twice", "one two three", {kCtrlW, kCtrlW}, "one ", 4, State::kEditing},
      {"Enter accepts; later keys do nothing", "x", std::vector<int>{'\r'} + Typed("yz"), "x", 1,
       State::kAccepted},
      {"ESC cancels", "x", {kKeyEsc, 'y'}, "x", 1, State::kCancelled},
      {"control keys and tab are not text",
       "",
       {0x00, 0x03, 0x09, 0x1d, 'k'},
       "k",
       1,
       State::kEditing},
      {"a UTF-8 character moves and goes as one",
       "\xc3\xa9t\xc3\xa9",
       {kKeyLeft, kKeyLeft, kBs, kKeyDelete},
       "\xc3\xa9",
       0,
       State::kEditing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineEditor editor(c.initial);
    State state = editor.state();
    // The state after the last key is the one compared, so the Enter row also shows that the
    // ignored y and z leave kAccepted standing.
    for (int key : c.keys) state = editor.Key(key);
    EXPECT_EQ(editor.text(), c.text);
    EXPECT_EQ(editor.cursor(), c.cursor);
    EXPECT_EQ(state, c.state);
  }
}

// Tab completes the word before the cursor from what the completer knows,
// as a shell does; what it inserts reads back as the same path.
TEST(LineEditor, TabCompletesTheWordBeforeTheCursor) {
  const std::vector<std::string> known = {"notes.txt",      "report-2024.pdf", "report-2025.pdf",
                                          "photos/",        "my notes.txt",    "caf\xC3\xA9.txt",
                                          "caf\xC3\xA8.txt"};
  auto completer = [&](std::string_view word) {
    std::vector<std::string> found;
    for (const std::string& k : known)
      if (k.starts_with(word)) found.push_back(k);
    return found;
  };
  // In the "caf" row the two names also share the byte 0xC3, but the byte after it continues the
  // same character, so Complete drops it and the text stays "caf".
  struct Case {
    std::string typed;  // then Tab
    std::string text;   // afterwards
    std::string paths;  // as SplitIntoPaths reads it, joined by "|"
  } cases[] = {
      {"no", "notes.txt ", "notes.txt"},
      {"rep", "report-202", "report-202"},
      {"pho", "photos/", "photos/"},
      {"a.bin my", "a.bin my\\ notes.txt ", "a.bin|my notes.txt"},
      {"my\\ n", "my\\ notes.txt ", "my notes.txt"},
      {"caf", "caf", "caf"},  // the two differ inside one character: nothing is cut
      {"zzz", "zzz", "zzz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    LineEditor editor;
    editor.SetCompleter(completer);
    for (int key : Typed(c.typed + "\t")) editor.Key(key);
    EXPECT_EQ(editor.text(), c.text);
    EXPECT_EQ(editor.cursor(), c.text.size());
    std::string joined;
    // Bars between the paths make a wrong split visible: an unescaped blank would give
    // "a.bin|my|notes.txt". The loop runs over a member of a temporary, which keeps the whole
    // SplitPaths alive until it ends.
    for (const std::string& p : SplitIntoPaths(editor.text(), "/home/u").paths)
      joined += (joined.empty() ? "" : "|") + p;
    EXPECT_EQ(joined, c.paths);
  }
  LineEditor plain("no");
  plain.Key('\t');
  EXPECT_EQ(plain.text(), "no") << "without a completer Tab does nothing";
}

TEST(LineEditor, FieldScrollsToKeepTheCursorInSight) {
  struct Step {
    std::vector<int> keys;
    std::string visible;
    int column;
  };
  LineEditor editor;
  // Typing "gh" puts the cursor at 8, so the window starts at 8 - 7 + 1 = 2, with c. Three steps
  // left reach 5, still inside, so nothing scrolls. After the three backspaces five characters and
  // the cursor fit in 7 cells, and the edge goes back to 0.
  const Step steps[] = {
      {Typed("abcdef"), "abcdef", 6},
      {Typed("gh"), "cdefgh", 6},  // width 7: the cursor cell after h
      {{kKeyLeft, kKeyLeft, kKeyLeft}, "cdefgh", 3},
      {{kKeyHome}, "abcdefg", 0},
      {{kKeyRight}, "abcdefg", 1},
      {{kKeyEnd}, "cdefgh", 6},
      {{0x7F, 0x7F, 0x7F}, "abcde", 5},  // shorter again: nothing stays hidden
      {{kKeyHome, kKeyDelete}, "bcde", 0},
  };
  for (const Step& s : steps) {
    for (int key : s.keys) editor.Key(key);
    LineEditor::View view = editor.Render(7);
    EXPECT_EQ(view.visible, s.visible) << editor.text();
    EXPECT_EQ(view.cursorColumn, s.column) << editor.text();
  }
  // Four characters in eight bytes: at width 3 the window starts at character 4 - 3 + 1 = 2, which
  // is byte 4, and shows two characters and the cursor's cell.
  LineEditor wide("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  LineEditor::View view = wide.Render(3);
  EXPECT_EQ(view.visible, "\xc3\xa9\xc3\xa9");  // characters, not bytes
  EXPECT_EQ(view.cursorColumn, 2);
}

TEST(SplitIntoPaths, AsAShellUserExpects) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
    std::string error;
  };
  // Touching pieces join into one word: 'it', an escaped quote and 's' make "it's". In '~/q' the
  // word begins with the quote, so its tilde is not replaced by home.
  const Case cases[] = {
      {"a.txt  b.txt\tc", {"a.txt", "b.txt", "c"}, ""},
      {"   ", {}, ""},
      {"'my file.txt' \"other file\"", {"my file.txt", "other file"}, ""},
      {"my\\ file.txt", {"my file.txt"}, ""},
      {"'it'\\''s'", {"it's"}, ""},
      {"\"a \\\"q\\\" \\\\ \\n\"", {"a \"q\" \\ \\n"}, ""},
      {"'no \\escapes \"here'", {"no \\escapes \"here"}, ""},
      {"pre\"mid dle\"post", {"premid dlepost"}, ""},
      {"\"\" x", {"", "x"}, ""},
      {"*.txt data/??.bin", {"*.txt", "data/??.bin"}, ""},
      {"~/notes ~ a~b '~/q'", {"/home/u/notes", "/home/u", "a~b", "~/q"}, ""},
      {"~other/x", {"~other/x"}, ""},
      {"trailing\\", {"trailing\\"}, ""},
      {"'open", {}, "missing closing '"},
      {"ok \"open", {}, "missing closing \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SplitPaths split = SplitIntoPaths(c.text, "/home/u");
    EXPECT_EQ(split.error, c.error);
    // With an error the paths are not compared: the last row lists none, although "ok" was already
    // split off before the open quote.
    if (c.error.empty()) {
      EXPECT_EQ(split.paths, c.paths);
    }
  }
  // With no home given, the tilde stays as typed.
  EXPECT_EQ(SplitIntoPaths("~/x", "").paths, std::vector<std::string>{"~/x"});
}

}  // namespace
}  // namespace quorlink
