// The usage text and the version, and the answers to a command line that
// does not start a run.
#pragma once

#include <string>

#include "driver/run_settings.h"

namespace quorlink {

// The usage text, lines ending in a line end. The rules are box-drawing
// lines in UTF-8, or "-" when the terminal's character set is not UTF-8.
std::string UsageText(bool utf8 = true);

// "quorlink 1.0", with the build's git revision when it was known.
std::string VersionText();

// Help, version, the usage without a mode word, or a refusal: writes what
// the command line asks for and gives the exit code (0 or 2).
int AnswerCommandLine(const CommandLine& line);

}  // namespace quorlink
