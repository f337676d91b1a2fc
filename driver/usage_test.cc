#include "driver/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/modes.h"
#include "driver/run_settings.h"

namespace quorlink {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Columns as a terminal shows them: a UTF-8 sequence takes one.
size_t Columns(const std::string& line) {
  size_t columns = 0;
  for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
  return columns;
}

int LineIndex(const std::vector<std::string>& lines, const std::string& begin) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(begin)) return static_cast<int>(i);
  }
  return -1;
}

TEST(UsageTest, KeepsTheBannerAndRulesAndFitsEightyColumns) {
  const std::string text = UsageText(true);
  const std::string line = "\u2500";
  std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 30u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(lines[0], " Ostrevane ZMODEM 1.0 ");
  EXPECT_EQ(lines[1], Repeat(line, 42));
  for (const std::string& l : lines) EXPECT_LE(Columns(l), 79u) << l;
  // Nothing but the line ends is a control character.
  for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
  // The rule under a heading is as long as the heading's text.
  int switches = LineIndex(lines, "Switches (");
  ASSERT_GE(switches, 0);
  EXPECT_EQ(lines[switches + 1], Repeat(line, static_cast<int>(lines[switches].size())));
  // The explanations of the examples start under "Explanation:".
  int examples = LineIndex(lines, "Examples:");
  ASSERT_GE(examples, 0);
  size_t column = lines[examples].find("Explanation:");
  EXPECT_EQ(lines[examples + 1], Repeat(line, 9) + std::string(column - 9, ' ') + Repeat(line, 12));
  int exampleCount = 0;
  for (int i = examples + 2; i < static_cast<int>(lines.size()) && !lines[i].empty(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("quorlink ")) << lines[i];
    EXPECT_EQ(lines[i].find_first_not_of(' ', lines[i].find("  ")), column) << lines[i];
    ++exampleCount;
  }
  EXPECT_GE(exampleCount, 4);
  // Nothing of the DOS program is left.
  for (const char* dos : {"0x3F8", "c:\\", "a:\\", "Must have a space", "port 1, 9600"}) {
    EXPECT_EQ(text.find(dos), std::string::npos) << dos;
  }
}

TEST(UsageTest, WithoutUtf8TheRulesAreAscii) {
  const std::string text = UsageText(false);
  for (unsigned char c : text) EXPECT_LT(c, 0x80);
  EXPECT_EQ(Lines(text)[1], std::string(42, '-'));
  EXPECT_EQ(Lines(text).size(), Lines(UsageText(true)).size());
}

TEST(UsageTest, VersionNamesTheProgram) {
  EXPECT_TRUE(VersionText().starts_with("quorlink 1.0")) << VersionText();
  EXPECT_EQ(VersionText().back(), '\n');
}

std::string ReadSourceFile(const std::string& path) {
  std::ifstream in(QUORLINK_SOURCE_DIR "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A mode of the table is where a user reads about it: a command line of
// its own in the usage text, the manual page's synopsis, and the mode
// words that the shell completion offers; and the word reads back as it.
TEST(UsageTest, EveryModeIsDescribedInTheUsageTheManualAndTheCompletion) {
  const std::vector<std::string> lines = Lines(UsageText(true));
  const std::string manual = ReadSourceFile("packaging/quorlink.1");
  const std::string completion = ReadSourceFile("packaging/quorlink.bash-completion");
  ASSERT_FALSE(manual.empty());
  const size_t offered = completion.find("compgen -W \"rz ");
  ASSERT_NE(offered, std::string::npos);
  const std::string modeWords =
      " " + completion.substr(offered + 12, completion.find('"', offered + 12) - offered - 12) +
      " ";
  for (const Mode& mode : Modes()) {
    const std::string word(mode.word);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(mode.usageLine)), lines.end())
        << word;
    EXPECT_TRUE(mode.usageLine.starts_with("  quorlink " + word + " ")) << mode.usageLine;
    EXPECT_NE(manual.find("\n.B quorlink " + word + "\n"), std::string::npos)
        << word << " is not in the manual's synopsis";
    EXPECT_NE(modeWords.find(" " + word + " "), std::string::npos)
        << word << " is not offered by the completion";
    EXPECT_EQ(FindMode(UpperCase(word)), &mode);
  }
  EXPECT_EQ(FindMode("x" + std::string(Modes()[0].word)), nullptr);
}

// True when the line after some ".TP" (an entry's tag) names the switch
// as a word of its own; a value switch may have its value joined to it.
bool ManualHasEntry(const std::string& manual, const std::string& roffName, bool takesValue) {
  std::vector<std::string> lines = Lines(manual);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    const std::string& tag = lines[i + 1];
    for (size_t at = tag.find(" " + roffName); at != std::string::npos;
         at = tag.find(" " + roffName, at + 1)) {
      size_t end = at + 1 + roffName.size();
      if (takesValue || end == tag.size() || tag[end] == ' ' || tag[end] == '"') return true;
    }
  }
  return false;
}

// The parser's switches, each where a user reads about them: at the start
// of a line of the usage text, as a switch of the manual page, and among
// the words of the shell completion.
TEST(UsageTest, EverySwitchIsDescribedInTheUsageTheManualAndTheCompletion) {
  std::vector<std::string> lines = Lines(UsageText(true));
  const std::string manual = ReadSourceFile("packaging/quorlink.1");
  const std::string completion = ReadSourceFile("packaging/quorlink.bash-completion");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(completion.empty());
  // In roff a "-" is written "\-".
  auto roff = [](std::string_view name) {
    std::string escaped;
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return escaped;
  };
  for (const SwitchSpec& known : KnownSwitches()) {
    std::string name(known.name);
    bool inUsage = false;
    for (const std::string& line : lines) {
      // A switch line, or one of a few switches named together on it.
      if (line.starts_with(name) ||
          (line.starts_with("-h, ") && line.find(name) != std::string::npos)) {
        inUsage = true;
      }
    }
    EXPECT_TRUE(inUsage) << name << " is not in the usage text";
    EXPECT_TRUE(ManualHasEntry(manual, roff(name), known.takesValue))
        << name << " has no entry in the manual page";
    if (name != "--") {
      EXPECT_NE(completion.find(" " + name), std::string::npos)
          << name << " is not offered by the completion";
    }
  }
}

}  // namespace
}  // namespace quorlink
