#include "platform/program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/console.h"
#include "platform/terminal_restore.h"

namespace quorlink {

namespace {

ExitRoutine g_exitRoutine = nullptr;
bool g_exitRoutineRan = false;
ScreenBackend* g_exitBackend = nullptr;

// An uncaught C++ failure is the program's run-time error: it stops the
// program like any other stop, so the exit routine still restores the port
// and the screen.
[[noreturn]] void StopOnRunTimeError() {
  std::fputs("quorlink: internal error, stopping\n", stderr);
  StopProgram(1);
}

}  // namespace

std::string ProgramParams::ParamStr(int n) const {
  if (n == 0) return program;
  if (n < 0 || n > Count()) return std::string();
  return words[n - 1];
}

ProgramParams ParamsFromArgv(int argc, char** argv) {
  ProgramParams params;
  if (argc > 0 && argv[0] != nullptr) params.program = argv[0];
  for (int i = 1; i < argc; ++i) params.words.emplace_back(argv[i]);
  return params;
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

void InstallExitRoutine(ExitRoutine routine) {
  g_exitRoutine = routine;
  g_exitRoutineRan = false;
  std::set_terminate(StopOnRunTimeError);
}

void SetExitScreenBackend(ScreenBackend* backend) { g_exitBackend = backend; }

void StopProgram(int code) {
  int exitCode = code;
  // Marked before the call: a stop made from inside the routine must not
  // run it a second time.
  if (g_exitRoutine != nullptr && !g_exitRoutineRan) {
    g_exitRoutineRan = true;
    g_exitRoutine(exitCode);
  }
  if (g_exitBackend != nullptr) {
    ScreenBackend* backend = g_exitBackend;
    g_exitBackend = nullptr;
    backend->Shutdown();
  }
  RestoreTerminalNow();
  std::fflush(nullptr);
  std::exit(exitCode);
}

}  // namespace quorlink
