/*
 * Tests the window decision on made-up facts and the database search on a temporary directory, so
 * neither depends on the terminal the tests run in. The directory order and the locale check read
 * the environment, so those tests set the variables themselves. Since the environment belongs to
 * the whole process, what one test leaves set is seen by those that run after it.
 */
#include "platform/terminal_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quorlink {
namespace {

TEST(TerminalChoiceTest, WindowOnlyOnATerminalOfEightyByTwentyFourThatTheDatabaseKnows) {
  struct Case {
    bool isTerminal;
    int rows, columns;
    const char* term;
    bool known;
    bool window;
  };
  const Case cases[] = {
      {true, 24, 80, "xterm", true, true},
      {true, 25, 80, "xterm", true, true},
      {true, 40, 120, "screen-256color", true, true},
      {true, 23, 80, "xterm", true, false},
      {true, 24, 79, "xterm", true, false},
      {true, 20, 60, "xterm", true, false},
      {true, 0, 0, "xterm", true, false},   // the size cannot be read
      {true, 25, 80, "dumb", true, false},  // dumb has an entry, and no cursor movement
      {true, 25, 80, "", false, false},
      {true, 25, 80, "no-such-term", false, false},
      {false, 25, 80, "xterm", true, false},
  };
  for (const Case& c : cases) {
    TerminalFacts facts;
    facts.isTerminal = c.isTerminal;
    facts.rows = c.rows;
    facts.columns = c.columns;
    facts.term = c.term;
    facts.termKnown = c.known;
    facts.utf8 = true;
    EXPECT_EQ(ChooseWindow(facts).showWindow, c.window)
        << c.columns << "x" << c.rows << " TERM=" << c.term;
  }
  // These facts describe no terminal at all, which shows that the style flags are worked out even
  // when no window is shown.
  TerminalFacts facts;
  facts.utf8 = false;
  facts.noColour = true;
  EXPECT_TRUE(ChooseWindow(facts).ascii);
  EXPECT_TRUE(ChooseWindow(facts).monochrome);
  facts.utf8 = true;
  facts.noColour = false;
  EXPECT_FALSE(ChooseWindow(facts).ascii);
  EXPECT_FALSE(ChooseWindow(facts).monochrome);
}

// Gives each test an empty directory of its own to serve as a terminal database, removed again
// afterwards.
class TerminfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/terminfo_test_XXXXXX";
    // mkdtemp replaces the X's in pattern itself, so the real name can be copied only after this
    // call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // Plain text will do as content, since TermInDatabase only asks whether a regular file is there
  // and never reads it. A second entry in the same subdirectory works too, because the result of
  // mkdir is ignored.
  void AddEntry(const std::string& subdirectory, const std::string& name) {
    mkdir((dir_ + "/" + subdirectory).c_str(), 0755);
    std::ofstream(dir_ + "/" + subdirectory + "/" + name) << "compiled entry";
  }
  std::string dir_;
};

TEST_F(TerminfoTest, EntriesAreFoundUnderTheirLetterOrItsHexCode) {
  AddEntry("x", "xterm-test");
  AddEntry("76", "vt-test");  // 'v' as the macOS layout names it
  // The missing directory comes first to show that it is skipped and does not end the search.
  const std::vector<std::string> dirs = {dir_ + "/missing", dir_};
  EXPECT_TRUE(TermInDatabase("xterm-test", dirs));
  EXPECT_TRUE(TermInDatabase("vt-test", dirs));
  EXPECT_FALSE(TermInDatabase("xterm-other", dirs));
  EXPECT_FALSE(TermInDatabase("", dirs));
  EXPECT_FALSE(TermInDatabase("../x/xterm-test", dirs));
  // A database that exists but lacks the name: unknown, even for a common name.
  EXPECT_FALSE(TermInDatabase("xterm", dirs));
  // No database at all: the common ANSI names are taken as known.
  const std::vector<std::string> none = {dir_ + "/missing"};
  EXPECT_TRUE(TermInDatabase("xterm-256color", none));
  EXPECT_FALSE(TermInDatabase("hp2621", none));
}

TEST(TerminfoDirectoriesTest, OwnDirectoriesComeBeforeTheSystems) {
  setenv("TERMINFO", "/own/terminfo", 1);
  setenv("HOME", "/home/someone", 1);
  // The doubled colon is an empty entry, so the system's directories must land between /first and
  // /last, and /last stays at the end because they are not appended again.
  setenv("TERMINFO_DIRS", "/first::/last", 1);
  std::vector<std::string> dirs = TerminfoDirectories();
  ASSERT_GE(dirs.size(), 6u);
  EXPECT_EQ(dirs[0], "/own/terminfo");
  EXPECT_EQ(dirs[1], "/home/someone/.terminfo");
  EXPECT_EQ(dirs[2], "/first");
  EXPECT_EQ(dirs.back(), "/last");
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), "/usr/share/terminfo"), dirs.end());
  unsetenv("TERMINFO");
  unsetenv("TERMINFO_DIRS");
}

TEST(LocaleTest, Utf8OnlyWhenTheEnvironmentSaysSo) {
  // LC_ALL overrides LC_CTYPE and LANG, so the outcome does not depend on how the tester's own
  // locale is set.
  setenv("LC_ALL", "C", 1);
  EXPECT_FALSE(LocaleIsUtf8());
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_TRUE(LocaleIsUtf8());
  unsetenv("LC_ALL");
}

}  // namespace
}  // namespace quorlink
