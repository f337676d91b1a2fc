/*
 * Builds the help and version texts and answers a command line that asks for them or is wrong,
 * with the exit code to use. The help is gathered as lines in the PC screen's one-byte character
 * set: banner, each mode's usage text, then a fixed table of switches and examples. A last pass
 * turns them into UTF-8 or plain dashes, so widths are counted before that.
 */
#include "driver/usage.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

#include "driver/modes.h"
#include "platform/cp437.h"
#include "platform/terminal_choice.h"

#ifndef QUORLINK_GIT_REVISION
#define QUORLINK_GIT_REVISION ""
#endif

namespace quorlink {

namespace {

constexpr char kHorizontalLine = '\xC4';  // the box-drawing line of the PC screen

// A negative count would become a huge length in the cast, and the string constructor would throw.
std::string Rule(int count) { return std::string(static_cast<size_t>(count), kHorizontalLine); }

}  // namespace

std::string UsageText(bool utf8) {
  const std::string banner = " Ostrevane ZMODEM 1.0 ";
  std::vector<std::string> lines = {
      banner,
      Rule(static_cast<int>(banner.size()) + 20),
  };
  // Rule widths match the text above them: 65 for the switch heading, 9 for "Examples:" and 12 for
  // "Explanation:". The second column starts at 9 + 38 = 47, as in the example lines.
  const std::string switchLines[] = {
      "",
      "Switches (the value joined to its switch: -S38400, not -S 38400):",
      Rule(65),
      "-P1 .. -P4           The serial port /dev/ttyS0 .. /dev/ttyS3 (default -P1).",
      "-P/dev/ttyUSB0       Any serial device, given by its path.",
      "-P-                  The line is standard input and output (picocom, ssh).",
      "-Ptcp:HOST:PORT      The line is a TCP connection to HOST ([addr] for IPv6).",
      "-Plisten:[ADDR:]PORT Wait for one TCP connection (on 127.0.0.1 without ADDR);",
      "                     whoever connects first sends files (rz) or gets them (sz).",
      "-Sspeed              Line speed in bits per second (default: the port's own).",
      "-H                   RTS/CTS hardware flow control.",
      "-CD                  Watch carrier detect (DCD): its loss ends the transfer.",
      "-Ddir                Place received files in dir.",
      "-EO                  A received file that exists is overwritten, unasked.",
      "-EA                  ... is appended to: the transfer resumes where it ended.",
      "-ES                  ... is skipped.",
      "-IE                  Ignore file errors: no retry/abort box.",
      "-8                   DOS names: received 8.3 in upper case, sent in lower case.",
      "-M                   No colours, bold and reverse only (also with NO_COLOR).",
      "-X^A                 term, wrap: the escape key (default ^], Ctrl-]); then",
      "                     q quit, s send, r receive, a auto-start on/off, ? help,",
      "                     the key again sends it.",
      "--timeout=SECONDS    Give up when the other side sends nothing of use for",
      "                     this long (default 60, at most 3600).",
      "-A                   term, wrap: receive what the far side starts unasked.",
      "--allow-hidden       term, wrap: keep received names that start with a dot.",
      "--imap=lfcrlf        term, wrap: show the far side's LF as CR LF (also crlf:",
      "                     CR as CR LF, igncr: CR left out).",
      "-h, -?, --help       This text.   --version: the program's version.",
      "--                   Ends the switches: the words after it are path names.",
      "Switches are not case-sensitive, except -h (help) and -H (flow control).",
      "",
      "Examples:" + std::string(38, ' ') + "Explanation:",
      Rule(9) + std::string(38, ' ') + Rule(12),
      "quorlink rz -P/dev/ttyUSB0 -S115200            Receive into this directory.",
      "quorlink rz -P/dev/ttyUSB0 -D$HOME/in -EA      Receive into ~/in, resume.",
      "quorlink sz -P/dev/ttyUSB0 -S115200 *.txt      Send the .txt files.",
      "quorlink sz -P2 -S38400 -H -- -odd-name rz     Send two files on /dev/ttyS1.",
      "quorlink sz -P- file.bin                       Send through picocom or ssh.",
      "quorlink rz -Plisten:5000                      Receive over TCP on port 5000.",
      "quorlink term /dev/ttyUSB0 -S115200            A terminal on the port.",
      "quorlink wrap ssh board                        ssh; the board's sz and rz work.",
      "",
      "Exit codes: 0 all transferred, 1 failed or stopped, 2 bad command line.",
  };
  for (const Mode& mode : Modes()) {
    // Without a newline, find returns npos and min cuts it to the size; the second min keeps
    // remove_prefix within the view. "ab\ncd" gives "ab" and drops 3, then gives "cd" and drops 2.
    // A final newline adds no empty line.
    for (std::string_view lead = mode.usageLead; !lead.empty();) {
      const size_t end = std::min(lead.find('\n'), lead.size());
      lines.emplace_back(lead.substr(0, end));
      lead.remove_prefix(std::min(end + 1, lead.size()));
    }
    lines.emplace_back(mode.usageLine);
  }
  lines.insert(lines.end(), std::begin(switchLines), std::end(switchLines));
  std::string text;
  for (const std::string& line : lines) {
    if (utf8) {
      text += Cp437ToUtf8(line);
    } else {
      // Only the line byte is replaced; other bytes go out as they are.
      for (char c : line) text += c == kHorizontalLine ? '-' : c;
    }
    text += '\n';
  }
  return text;
}

std::string VersionText() {
  std::string text = "quorlink 1.0";
  const char* revision = QUORLINK_GIT_REVISION;
  // Skips the bracket when the revision is empty; abc123 would give "quorlink 1.0 (git abc123)".
  if (revision[0] != '\0') text += std::string(" (git ") + revision + ")";
  return text + "\n";
}

// Text that was asked for goes to standard output with 0, a bad command line to standard error
// with 2. Run also returns 0 but prints nothing, so the caller must check line.action to tell it
// from Help or Version.
int AnswerCommandLine(const CommandLine& line) {
  switch (line.action) {
    case CommandLine::Help:
      std::fputs(UsageText(LocaleIsUtf8()).c_str(), stdout);
      return 0;
    case CommandLine::Version:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLine::Usage:
      std::fputs(UsageText(LocaleIsUtf8()).c_str(), stderr);
      return 2;
    case CommandLine::Refused:
      // Passed as an argument, not as the format, so a percent sign in the message prints as it
      // is.
      std::fprintf(stderr, "%s\n", line.error.c_str());
      return 2;
    case CommandLine::Run:
      break;
  }
  return 0;
}

}  // namespace quorlink
