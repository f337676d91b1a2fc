#include "platform/terminal_restore.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/write_all.h"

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
const char* g_resumeBytes = nullptr;
size_t g_resumeLength = 0;
volatile sig_atomic_t g_redrawRequested = 0;

volatile sig_atomic_t g_havePort = 0;
int g_portFd = -1;
termios g_portMode{};
bool g_portExclusive = false;
bool g_portHandBack = false;  // also while stopped
int g_portFlags = -1;         // then its file status flags as found too

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kCrashSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
struct sigaction g_previous[kCrashSignalCount];
bool g_crashRestoreInstalled = false;

void OnCrashSignal(int signo) {
  RestoreTerminalNow();
  // Hand the signal to whatever handled it before (the default: die with
  // a core), then raise it again for that handler.
  for (int i = 0; i < kCrashSignalCount; ++i) {
    if (kCrashSignals[i] == signo) sigaction(signo, &g_previous[i], nullptr);
  }
  raise(signo);
}

// Ctrl-Z: the shell gets its terminal back as it was while the program is
// stopped; on SIGCONT the program's modes and screen come back.
void OnSuspendSignal(int signo) {
  int savedErrno = errno;
  termios programMode{};
  bool haveMode = g_haveMode && tcgetattr(g_modeFd, &programMode) == 0;
  // The line of -P- shares its open file with the shell, which reads it
  // while the program is stopped: a shell that finds it non-blocking
  // makes it blocking (dash says so), and the program's next read would
  // wait for good. So its flags go back as well, and come again after.
  termios lineMode{};
  bool haveLine = g_havePort && g_portHandBack && tcgetattr(g_portFd, &lineMode) == 0;
  int lineFlags = haveLine ? fcntl(g_portFd, F_GETFL) : -1;
  if (g_haveReset) WriteAll(g_resetFd, g_resetBytes, g_resetLength);
  if (g_haveMode) tcsetattr(g_modeFd, TCSANOW, &g_mode);
  if (haveLine) tcsetattr(g_portFd, TCSANOW, &g_portMode);
  if (lineFlags >= 0 && g_portFlags >= 0) fcntl(g_portFd, F_SETFL, g_portFlags);

  struct sigaction ours {};
  sigaction(signo, nullptr, &ours);
  signal(signo, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signo);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signo);  // stops here until continued
  sigaction(signo, &ours, nullptr);

  if (haveLine && g_havePort) {
    tcsetattr(g_portFd, TCSANOW, &lineMode);
    if (lineFlags >= 0) fcntl(g_portFd, F_SETFL, lineFlags);
  }
  if (haveMode && g_haveMode) tcsetattr(g_modeFd, TCSANOW, &programMode);
  if (g_haveReset) {
    WriteAll(g_resetFd, g_resumeBytes, g_resumeLength);
    g_redrawRequested = 1;
  }
  errno = savedErrno;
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

void RememberScreenReset(int fd, const char* bytes, size_t length, const char* resume,
                         size_t resumeLength) {
  g_haveReset = 0;
  g_resetFd = fd;
  g_resetBytes = bytes;
  g_resetLength = length;
  g_resumeBytes = resume;
  g_resumeLength = resumeLength;
  g_haveReset = 1;
  InstallCrashRestore();
}

void ForgetScreenReset() { g_haveReset = 0; }

void RememberPortForCrash(int fd, const termios& saved, bool exclusive, bool handBackWhenStopped) {
  g_havePort = 0;
  if (fd < 0) return;
  g_portFd = fd;
  g_portMode = saved;
  g_portExclusive = exclusive;
  g_portHandBack = handBackWhenStopped;
  g_portFlags = handBackWhenStopped ? fcntl(fd, F_GETFL) : -1;
  g_havePort = 1;
  InstallCrashRestore();
}

bool TakeRedrawRequest() {
  if (!g_redrawRequested) return false;
  g_redrawRequested = 0;
  return true;
}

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
  if (g_havePort) {
    g_havePort = 0;
    tcsetattr(g_portFd, TCSANOW, &g_portMode);
    if (g_portExclusive) ioctl(g_portFd, TIOCNXCL);
    if (g_portHandBack && g_portFlags >= 0) fcntl(g_portFd, F_SETFL, g_portFlags);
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
  // Only when the shell would stop the program anyway (not when it ignores
  // job control).
  struct sigaction previous {};
  sigaction(SIGTSTP, nullptr, &previous);
  if (previous.sa_handler == SIG_DFL) {
    struct sigaction suspend {};
    suspend.sa_handler = OnSuspendSignal;
    sigemptyset(&suspend.sa_mask);
    suspend.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &suspend, nullptr);
  }
}

}  // namespace quorlink
