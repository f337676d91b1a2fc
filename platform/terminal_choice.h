// Whether the status window can be shown on a terminal, and how: its
// size, what TERM says and what the locale's character set allows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlink {

// The smallest terminal that takes the window (one all-backdrop row left out).
constexpr int kLeastWindowRows = 24;
constexpr int kLeastWindowColumns = 80;

struct TerminalFacts {
  bool isTerminal = false;
  int rows = 0, columns = 0;  // 0 when the size cannot be read
  std::string term;           // $TERM, empty when unset
  bool termKnown = false;     // TERM has an entry in the terminal database
  bool utf8 = false;          // the locale's character set is UTF-8
  bool noColour = false;      // NO_COLOR is set and not empty
};

struct WindowChoice {
  bool showWindow = false;
  bool ascii = false;  // ASCII stand-ins for box, block and shade characters
  bool monochrome = false;
};

WindowChoice ChooseWindow(const TerminalFacts& facts);

// The facts of this process: fd is the terminal the window would go to.
TerminalFacts ReadTerminalFacts(int fd);

// True when the LC_CTYPE of the environment (LC_ALL, LC_CTYPE, LANG)
// names UTF-8. The program's own locale is left as it was.
bool LocaleIsUtf8();

// The directories of the terminal database in the order they are searched:
// $TERMINFO, ~/.terminfo, $TERMINFO_DIRS, then the system's.
std::vector<std::string> TerminfoDirectories();

// True when one of the directories holds a compiled entry for the name
// (under its first letter, or that letter's hex code). When none of the
// directories exists at all, the common names of ANSI terminals count as
// known (a system without the database installed).
bool TermInDatabase(std::string_view term, const std::vector<std::string>& directories);

}  // namespace quorlink
