#include "display/path_prompt.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/keyboard.h"
#include "platform/test_terminal.h"

namespace quorlink {
namespace {

// Remembers the screen as it stood when the prompt read its last key.
class LastKeyKeyboard : public ScriptedKeyboard {
 public:
  explicit LastKeyKeyboard(const TextScreen& screen) : screen_(screen) {}
  // Each key comes while the box waits for it, once the box has settled.
  bool KeyWaiting() override { return false; }
  int ReadKey() override {
    atLastKey = screen_;
    return ScriptedKeyboard::ReadKey();
  }
  TextScreen atLastKey;

 private:
  const TextScreen& screen_;
};

class PathPromptTest : public ::testing::Test {
 protected:
  PathPromptTest() : keyboard(console.screen) {
    console.backend = &backend;
    console.keyboard = &keyboard;
    console.clock = &clock;
    display.console = &console;
  }

  void Type(std::string_view text) {
    for (unsigned char c : text) keyboard.Press(c);
  }

  // The field's row as the screen showed it before the last key.
  std::string FieldRow() { return ScreenText(keyboard.atLastKey, 15, 13, 54); }

  NullBackend backend;
  FakeClock clock;
  Console console;
  LastKeyKeyboard keyboard;
  StatusDisplay display;
};

TEST_F(PathPromptTest, NamesShowInTheScreensCharactersAndComeBackAsTyped) {
  Type("caf\xC3\xA9.txt \xE2\x82\xAC.txt");  // café.txt €.txt
  keyboard.Press('\r');
  auto paths = AskPathsToSend(display, "/home/u");
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{"caf\xC3\xA9.txt", "\xE2\x82\xAC.txt"}));
  // é is a glyph of the screen; the euro sign is not and shows as a square.
  EXPECT_EQ(FieldRow(), "caf\x82.txt \xFE.txt" + std::string(54 - 14, ' '));
}

TEST_F(PathPromptTest, AnEmptyFieldIsRefusedAndEscCancels) {
  keyboard.Press('\r');
  keyboard.Press(kKeyEsc);
  EXPECT_FALSE(AskPathsToSend(display, "/home/u"));
  EXPECT_EQ(ScreenText(keyboard.atLastKey, 16, 13, 23), "Give at least one path.");
}

}  // namespace
}  // namespace quorlink
