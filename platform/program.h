// Program-level services: parameters and the current directory.
#pragma once

#include <string>
#include <vector>

namespace quorlink {

// The program parameters as given (argv[1..]); ParamStr(0) is the program.
struct ProgramParams {
  std::vector<std::string> words;  // words[0] is parameter 1
  std::string program;             // argv[0]
  int Count() const { return static_cast<int>(words.size()); }
  // Parameter n counted from 1; empty past the last one.
  std::string ParamStr(int n) const;
};

ProgramParams ParamsFromArgv(int argc, char** argv);

// The working directory, empty when it cannot be read (it was removed).
std::string CurrentDirectory();

}  // namespace quorlink
