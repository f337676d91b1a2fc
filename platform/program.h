// Program-level services: parameters and the current directory.
#pragma once

#include <string>
#include <vector>

namespace quorlink {

// The program parameters as given.
struct ProgramParams {
  std::vector<std::string> words;  // argv[1..]
  std::string program;             // argv[0]
};

ProgramParams ParamsFromArgv(int argc, char** argv);

// The working directory, empty when it cannot be read (it was removed).
std::string CurrentDirectory();

}  // namespace quorlink
