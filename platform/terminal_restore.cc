#include "platform/terminal_restore.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace quorlink {

namespace {

// Read by the crash handler, so plain data only.
volatile sig_atomic_t g_haveMode = 0;
int g_modeFd = -1;
termios g_mode{};

volatile sig_atomic_t g_haveReset = 0;
int g_resetFd = -1;
const char* g_resetBytes = nullptr;
size_t g_resetLength = 0;

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kCrashSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
struct sigaction g_previous[kCrashSignalCount];
bool g_crashRestoreInstalled = false;

void WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

void OnCrashSignal(int signo) {
  RestoreTerminalNow();
  // Hand the signal to whatever handled it before (the default: die with
  // a core), then raise it again for that handler.
  for (int i = 0; i < kCrashSignalCount; ++i) {
    if (kCrashSignals[i] == signo) sigaction(signo, &g_previous[i], nullptr);
  }
  raise(signo);
}

}  // namespace

void RememberTerminalMode(int fd, const termios& mode) {
  g_haveMode = 0;
  g_modeFd = fd;
  g_mode = mode;
  g_haveMode = 1;
  InstallCrashRestore();
}

void ForgetTerminalMode() { g_haveMode = 0; }

void RememberScreenReset(int fd, const char* bytes, size_t length) {
  g_haveReset = 0;
  g_resetFd = fd;
  g_resetBytes = bytes;
  g_resetLength = length;
  g_haveReset = 1;
  InstallCrashRestore();
}

void ForgetScreenReset() { g_haveReset = 0; }

void RestoreTerminalNow() {
  int savedErrno = errno;
  if (g_haveReset) {
    g_haveReset = 0;
    WriteAll(g_resetFd, g_resetBytes, g_resetLength);
  }
  if (g_haveMode) {
    g_haveMode = 0;
    tcsetattr(g_modeFd, TCSANOW, &g_mode);
  }
  errno = savedErrno;
}

void InstallCrashRestore() {
  if (g_crashRestoreInstalled) return;
  g_crashRestoreInstalled = true;
  struct sigaction action {};
  action.sa_handler = OnCrashSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  for (int i = 0; i < kCrashSignalCount; ++i) {
    sigaction(kCrashSignals[i], &action, &g_previous[i]);
  }
}

}  // namespace quorlink
