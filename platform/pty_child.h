// A command run on a new pseudo-terminal, as its controlling terminal: the
// master side stays here, for relaying the user's terminal to it.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorlink {

// How the new terminal starts: the user's terminal settings (before any
// raw mode) and window size, where there is one.
struct PtyShape {
  std::optional<termios> mode;
  std::optional<winsize> size;
};

// The settings and size of the terminal fd, or nothing when it is not one.
PtyShape ShapeOfTerminal(int fd);

class PtyChild {
 public:
  struct Started;
  // Runs argv[0] (looked up in PATH) with the rest as its arguments.
  static Started Start(const std::vector<std::string>& argv, const PtyShape& shape);

  // Closes the master; a command still running is sent SIGHUP and reaped
  // (SIGKILL after hangupGraceMs if it ignores the hang-up).
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  int master() const { return master_; }
  pid_t pid() const { return pid_; }

  // A new window size; the command's foreground process group gets SIGWINCH.
  bool Resize(const winsize& size);

  // Waits for the command to end; its exit code, or 128 + the signal that
  // ended it, as a shell reports it. Later calls give the same code.
  int Wait();
  // The exit code if the command has ended, without waiting.
  std::optional<int> ExitCodeIfEnded();

  int hangupGraceMs = 2000;

 private:
  PtyChild(int master, pid_t pid) : master_(master), pid_(pid) {}
  int master_;
  pid_t pid_;
  std::optional<int> exitCode_;
};

struct PtyChild::Started {
  std::unique_ptr<PtyChild> child;  // null when the command could not be run
  // Otherwise, for example "cannot run ssh: No such file or directory", and
  // the exit code a shell gives for that: 127 not found, 126 not runnable.
  std::string error;
  int exitCode = 0;
};

}  // namespace quorlink
