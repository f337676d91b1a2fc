// Program-level services: parameters, the current directory, and the end
// of the program with one exit routine.
#pragma once

#include <string>
#include <vector>

namespace quorlink {

// The program parameters as given (argv[1..]); ParamStr(0) is the program.
struct ProgramParams {
  std::vector<std::string> words;   // words[0] is parameter 1
  int Count() const { return static_cast<int>(words.size()); }
  // Parameter n counted from 1; empty past the last one.
  std::string ParamStr(int n) const;
};

std::string CurrentDirectory();

// The routine runs once, on the first StopProgram or normal return from
// RunProgramEnd after installation, and may replace the exit code.
using ExitRoutine = void (*)(int& exitCode);
void InstallExitRoutine(ExitRoutine routine);
bool ExitRoutineInstalled();

// Ends the program with the code; the exit routine runs first when installed.
[[noreturn]] void StopProgram(int code);

}  // namespace quorlink
