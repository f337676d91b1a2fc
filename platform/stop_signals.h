// Ctrl-C, SIGTERM and SIGHUP set a stop request; the keyboards report it
// as ESC, and the line's output stops waiting long for a stalled line.
#pragma once

namespace quorlink {

void InstallStopSignals();
bool StopSignalPending();
void ClearStopSignal();
int StopSignalFd();   // readable while a stop signal is pending; -1 before install

}  // namespace quorlink
