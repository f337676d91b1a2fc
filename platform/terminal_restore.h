// What has to be put back on the terminal however the program ends: the
// keyboard's terminal mode, the screen back end's display state and the
// serial port's settings. It is kept where a crash signal handler can
// reach it.
#pragma once

#include <termios.h>

#include <cstddef>

namespace quorlink {

// The keyboard changed the mode of this terminal; `mode` is how it was.
void RememberTerminalMode(int fd, const termios& mode);
void ForgetTerminalMode();

// The screen back end took over this terminal; `bytes` (static storage)
// hand it back: leave the alternate screen, show the cursor, reset colours.
// `resume` (static storage) takes it over again after a suspension.
void RememberScreenReset(int fd, const char* bytes, size_t length, const char* resume,
                         size_t resumeLength);
void ForgetScreenReset();

// The line that a crash must hand back (a serial port, or the terminal
// that -P- made raw): its descriptor, its settings as they were found, and
// whether the program set its exclusive use. The line calls it when it
// takes the device over and, with fd -1, when it gives it back. With
// handBackWhenStopped (the terminal of -P-, which a shell or a terminal
// program shares) Ctrl-Z also puts its settings back while the program is
// stopped, as the keyboard's are, and sets the program's again after.
void RememberPortForCrash(int fd, const termios& saved, bool exclusive,
                          bool handBackWhenStopped = false);

// True once after the program was suspended (Ctrl-Z) and continued: the
// terminal shows nothing of the screen any more and must be redrawn whole.
bool TakeRedrawRequest();

// Writes the screen reset and puts the terminal mode and the port's
// settings back, then forgets them. Only async-signal-safe calls.
void RestoreTerminalNow();

// While something is remembered, SIGSEGV, SIGABRT, SIGBUS, SIGFPE and
// SIGILL restore the terminal first and then take their earlier course;
// SIGTSTP (Ctrl-Z) hands the terminal (and the line of -P-) back while the
// program is stopped and takes it again when it continues.
void InstallCrashRestore();

}  // namespace quorlink
