// The usage screen, shown when neither "rz" nor "sz" is given.
#pragma once

#include <string>

namespace quorlink {

// The 24 lines in UTF-8, the last one without a line end.
std::string UsageText();

// Writes the usage screen on standard output (clearing the terminal first
// when it is one) (the program then ends with exit code 1).
void ShowUsage();

}  // namespace quorlink
