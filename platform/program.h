// Program-level services: parameters, the current directory, and the end
// of the program with one exit routine.
#pragma once

#include <string>
#include <vector>

namespace quorlink {

class ScreenBackend;

// The program parameters as given (argv[1..]); ParamStr(0) is the program.
struct ProgramParams {
  std::vector<std::string> words;   // words[0] is parameter 1
  std::string program;              // argv[0]
  int Count() const { return static_cast<int>(words.size()); }
  // Parameter n counted from 1; empty past the last one.
  std::string ParamStr(int n) const;
};

ProgramParams ParamsFromArgv(int argc, char** argv);

// The working directory, empty when it cannot be read (it was removed).
std::string CurrentDirectory();

// The routine runs once, on the first StopProgram after installation
// (also the one that an uncaught C++ failure makes), and may replace the
// exit code.
using ExitRoutine = void (*)(int& exitCode);
void InstallExitRoutine(ExitRoutine routine);

// The screen back end that StopProgram shuts down after the exit routine,
// so that the terminal is left as it was found however the program ends.
// nullptr forgets it.
void SetExitScreenBackend(ScreenBackend* backend);

// Ends the program with the code: the exit routine first when installed,
// then the screen back end and the keyboard's terminal mode are restored.
[[noreturn]] void StopProgram(int code);

}  // namespace quorlink
