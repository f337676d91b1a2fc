// Ctrl-C, SIGTERM and SIGHUP set a stop request; the keyboards report it
// as ESC, and the line's output stops waiting long for a stalled line.
#pragma once

namespace quorlink {

void InstallStopSignals();
bool StopSignalPending();
void ClearStopSignal();
int StopSignalFd();   // readable while a stop signal is pending; -1 before install
// The signal that set the pending stop request (SIGINT for Ctrl-C); 0 when none is pending.
int PendingStopSignal();

}  // namespace quorlink
