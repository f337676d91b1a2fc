// The signals that stop the program as ESC does: Ctrl-C, Ctrl-\, SIGTERM,
// SIGHUP, SIGUSR1, SIGUSR2 and SIGALRM set a stop request; the keyboards
// report it as ESC, and the line's output stops waiting long for a stalled
// line. SIGPIPE is ignored from then on: a log nobody reads stops nothing.
#pragma once

#include <signal.h>

namespace quorlink {

inline constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

void InstallStopSignals();
bool StopSignalPending();
void ClearStopSignal();
int StopSignalFd();  // readable while a stop signal is pending; -1 before install
// The signal that set the pending stop request (SIGINT for Ctrl-C); 0 when none is pending.
int PendingStopSignal();

// In term and wrap, the escape key then q asks to leave at once, wherever
// the keys are read (platform/keyboard.h watches for it). From then on the
// keyboards give ESC as they do for a stop signal.
bool LeaveRequested();
// What a box or a wait checks before it takes an ESC as only a key.
bool StopOrLeavePending();

}  // namespace quorlink
