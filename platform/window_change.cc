/*
 * Turns SIGWINCH into bytes in a pipe: the handler writes one, a wait can poll the read end, and
 * TakeWindowChange empties it.
 */
#include "platform/window_change.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace quorlink {

namespace {

int g_windowPipe[2] = {-1, -1};

void OnWindowChange(int) {
  // The write may change errno just before the interrupted code reads it.
  int savedErrno = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_windowPipe[1], &byte, 1);  // a full pipe is still readable
  errno = savedErrno;
}

}  // namespace

void InstallWindowChangeSignal() {
  if (g_windowPipe[0] >= 0) return;
  // Non-blocking at both ends: the handler never waits on a full pipe, and the read loop ends on
  // an empty one.
  if (pipe2(g_windowPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnWindowChange;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

int WindowChangeFd() { return g_windowPipe[0]; }

bool TakeWindowChange() {
  if (g_windowPipe[0] < 0) return false;
  bool changed = false;
  char buffer[64];
  while (read(g_windowPipe[0], buffer, sizeof buffer) > 0) changed = true;
  return changed;
}

}  // namespace quorlink
