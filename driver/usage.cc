#include "driver/usage.h"

#include <unistd.h>

#include <cstdio>

#include "platform/cp437.h"
#include "platform/program.h"

namespace quorlink {

namespace {

constexpr char kHorizontalLine = '\xC4';   // the box-drawing line of the PC screen

std::string Rule(int count) { return std::string(static_cast<size_t>(count), kHorizontalLine); }

}  // namespace

std::string UsageText() {
  const std::string banner = " Ostrevane ZMODEM 1.0 ";
  const std::string lines[] = {
      banner,
      Rule(static_cast<int>(banner.size()) + 20),
      "To receive file(s):",
      "  Quorlink rz [switches]",
      "or to send file(s):",
      "  Quorlink sz pathname [pathname2] [...] [pathnamex] [switches]",
      "",
      "Switches (Must have a space between):",
      Rule(37),
      "-Px  Specify the port using -Px where x is the port number. Ports 1-4",
      "     are currently supported (1 = 0x3F8, 2 = 0x2F8, 3 = 0x3E8, 4 = 02E8).",
      "-Sx  Specify the baud rate using -Sx, where x is the baud rate.",
      "     If the port and baud rate are omitted, port 1 at current baud is assumed.",
      "-H   Enable hardware flow control.",
      "-CD  Enable carrier detect checking.",
      "-Dx  Place received files in x. Where x may the full download pathname.",
      "-M   Force monochrome colors.",
      "",
      "Examples:" + std::string(28, ' ') + "Explanation:",
      Rule(9) + std::string(28, ' ') + Rule(12),
      "Quorlink rz -Dc:\\download            Receive file(s), place in c:\\download.",
      "Quorlink sz a:\\*.txt file2.exe *.tx? Send files, port 1, at current baud.",
      "Quorlink sz file.com -P1 -s38400 -H  Send file.com, port 1, 9600, hardware.",
      "Quorlink rz -CD                      Receive file(s), enable carrier detect.",
  };
  std::string text;
  for (const std::string& line : lines) {
    if (&line != &lines[0]) text += '\n';
    text += Cp437ToUtf8(line);
  }
  return text;
}

void ShowUsage() {
  if (isatty(STDOUT_FILENO)) std::fputs("\x1b[H\x1b[2J", stdout);
  std::fputs(UsageText().c_str(), stdout);
}

}  // namespace quorlink
