/*
 * Decides from the terminal's facts whether the window is shown and in which style.
 * ReadTerminalFacts gathers the size, TERM, the locale and NO_COLOR, while ChooseWindow only
 * computes from what it is given, so it can be tested without a terminal. Whether TERM is known
 * comes from searching the directories that TerminfoDirectories lists.
 */
#include "platform/terminal_choice.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorlink {

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CommonAnsiName(std::string_view term) {
  for (std::string_view prefix :
       {"xterm", "screen", "tmux", "rxvt", "linux", "vt100", "vt102", "vt220", "ansi", "putty",
        "konsole", "gnome", "alacritty", "kitty", "foot", "st-", "wezterm"}) {
    if (term.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

WindowChoice ChooseWindow(const TerminalFacts& f) {
  WindowChoice choice;
  // An unreadable size stays 0 by 0 and so fails the size checks. The term "dumb" is refused by
  // name, because it can have a database entry and would pass termKnown.
  choice.showWindow = f.isTerminal && f.rows >= kLeastWindowRows &&
                      f.columns >= kLeastWindowColumns && !f.term.empty() && f.term != "dumb" &&
                      f.termKnown;
  choice.ascii = !f.utf8;
  choice.monochrome = f.noColour;
  return choice;
}

TerminalFacts ReadTerminalFacts(int fd) {
  TerminalFacts f;
  f.isTerminal = isatty(fd) == 1;
  winsize size{};
  if (f.isTerminal && ioctl(fd, TIOCGWINSZ, &size) == 0) {
    f.rows = size.ws_row;
    f.columns = size.ws_col;
  }
  f.term = EnvOrEmpty("TERM");
  f.termKnown = !f.term.empty() && TermInDatabase(f.term, TerminfoDirectories());
  f.utf8 = LocaleIsUtf8();
  f.noColour = !EnvOrEmpty("NO_COLOR").empty();
  return f;
}

bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // Copied because the next setlocale call may overwrite the string that current points to.
  std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  // The empty name selects the locale of the environment, which nl_langinfo then reports on. The
  // setting is process-wide, so other threads see it until it is put back below. If the
  // environment names a locale that is not installed, the call fails and the answer is false.
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

std::vector<std::string> TerminfoDirectories() {
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                           "/usr/lib/terminfo"};
  std::vector<std::string> dirs;
  std::string terminfo = EnvOrEmpty("TERMINFO");
  if (!terminfo.empty()) dirs.push_back(terminfo);
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) dirs.push_back(home + "/.terminfo");
  std::string list = EnvOrEmpty("TERMINFO_DIRS");
  bool systemAdded = false;
  size_t start = 0;
  // The bound is <= so that a trailing colon still yields a last empty entry. For "/first::/last"
  // start takes the values 0, 7 and 8, giving /first, the system's directories and /last, and then
  // 14 ends the loop.
  while (!list.empty() && start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) {  // an empty entry stands for the system's directories
      dirs.insert(dirs.end(), system.begin(), system.end());
      systemAdded = true;
    } else {
      dirs.push_back(dir);
    }
    start = end + 1;
  }
  if (!systemAdded) dirs.insert(dirs.end(), system.begin(), system.end());
  return dirs;
}

bool TermInDatabase(std::string_view term, const std::vector<std::string>& directories) {
  // The name becomes part of a path, so a slash or a dot name could lead out of the entry's own
  // directory.
  if (term.empty() || term.find('/') != std::string_view::npos || term == "." || term == "..") {
    return false;
  }
  bool anyDatabase = false;
  char hex[3];
  // The cast keeps a byte above 0x7f from being sign-extended, which would print more than the two
  // digits that fit in hex. 'v' gives "76".
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  // An entry is filed under its first letter, or that letter in hex.
  const std::string byLetter = std::string("/") + term[0] + "/" + std::string(term);
  const std::string byHex = std::string("/") + hex + "/" + std::string(term);
  for (const std::string& dir : directories) {
    if (!IsDirectory(dir)) continue;
    anyDatabase = true;
    if (IsFile(dir + byLetter) || IsFile(dir + byHex)) return true;
  }
  // One existing directory, even an empty one, is enough to rule out the guess by prefix.
  return !anyDatabase && CommonAnsiName(term);
}

}  // namespace quorlink
