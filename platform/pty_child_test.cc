/*
 * Starts real commands, mostly small shell scripts, on new pseudo-terminals and judges them by
 * what they write to the master, by their exit codes and by whether their process is gone. A
 * typical test starts a script, reads until a marker or until the terminal closes, and then waits
 * for the exit code. Scripts that must be ready for a signal print a marker once they are.
 */
#include "platform/pty_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorlink {
namespace {

// What the command writes until a needle shows up, or until the terminal
// closes when needle is empty; gives up after ten seconds.
std::string ReadUntil(int master, const std::string& needle = "") {
  std::string got;
  for (;;) {
    if (!needle.empty() && got.find(needle) != std::string::npos) return got;
    pollfd p{master, POLLIN, 0};
    // Each read starts the ten seconds anew, so the limit is on silence. The added text makes the
    // caller's comparison fail and shows why.
    if (poll(&p, 1, 10000) <= 0) return got + "<timed out>";
    char buffer[512];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;  // EIO: the command and its terminal are gone
    got.append(buffer, static_cast<size_t>(n));
  }
}

PtyShape Shape(unsigned short rows, unsigned short columns) {
  PtyShape shape;
  shape.size = winsize{rows, columns, 0, 0};
  return shape;
}

std::unique_ptr<PtyChild> StartShell(const std::string& script,
                                     const PtyShape& shape = Shape(24, 80)) {
  PtyChild::Started started = PtyChild::Start({"sh", "-c", script}, shape);
  // A failed expectation does not stop the test, so callers check for a null child before they use
  // it.
  EXPECT_TRUE(started.child) << started.error;
  return std::move(started.child);
}

TEST(PtyChild, CommandSeesTheSizeAndSettingsItWasGivenOnItsControllingTerminal) {
  PtyShape shape = Shape(33, 101);
  termios mode{};
  int fd = posix_openpt(O_RDWR | O_NOCTTY);  // a terminal's default settings to start from
  ASSERT_GE(fd, 0);
  grantpt(fd);
  unlockpt(fd);
  int slave = open(ptsname(fd), O_RDWR | O_NOCTTY);
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  close(slave);
  close(fd);
  // Set to backspace explicitly, so that the ^H the script looks for is a setting passed in the
  // shape.
  mode.c_cc[VERASE] = 0x08;
  shape.mode = mode;

  auto child = StartShell("stty size; stty -a | grep -o 'erase = ^H'; echo via >/dev/tty", shape);
  ASSERT_TRUE(child);
  // Rows come before columns. The terminal's output processing turns each newline into CR LF.
  EXPECT_EQ(ReadUntil(child->master()), "33 101\r\nerase = ^H\r\nvia\r\n");
  EXPECT_EQ(child->Wait(), 0);
}

TEST(PtyChild, ANewSizeReachesTheCommandWithSigwinch) {
  auto child =
      StartShell("trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 0.05; done");
  ASSERT_TRUE(child);
  // The trap is set before ready is printed. A SIGWINCH sent earlier would be ignored by default,
  // and the script would loop on without an answer.
  ASSERT_EQ(ReadUntil(child->master(), "ready\r\n"), "ready\r\n");
  ASSERT_TRUE(child->Resize(winsize{40, 120, 0, 0}));
  EXPECT_EQ(ReadUntil(child->master()), "40 120\r\n");
  EXPECT_EQ(child->Wait(), 0);
}

TEST(PtyChild, ExitCodesAreTheCommandsOrOneHundredTwentyEightPlusTheSignal) {
  const std::pair<const char*, int> cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& [script, code] : cases) {
    auto child = StartShell(script);
    ASSERT_TRUE(child);
    ReadUntil(child->master());
    EXPECT_EQ(child->Wait(), code) << script;
    // The first Wait has reaped the process, so this answer has to come from the stored code;
    // asking the system again would fail and give 127.
    EXPECT_EQ(child->Wait(), code) << "asked again";
  }
}

TEST(PtyChild, ACommandThatCannotRunIsReportedWithTheShellsExitCode) {
  PtyChild::Started missing = PtyChild::Start({"quorlink-no-such-command", "x"}, Shape(24, 80));
  EXPECT_FALSE(missing.child);
  EXPECT_EQ(missing.error, "cannot run quorlink-no-such-command: No such file or directory");
  EXPECT_EQ(missing.exitCode, 127);

  char path[] = "/tmp/quorlink-pty-child-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Without an execute bit the exec fails with a permission error, even for root, and that gives
  // 126 rather than 127.
  chmod(path, 0600);
  PtyChild::Started notRunnable = PtyChild::Start({path}, Shape(24, 80));
  unlink(path);
  EXPECT_FALSE(notRunnable.child);
  EXPECT_EQ(notRunnable.error, std::string("cannot run ") + path + ": Permission denied");
  EXPECT_EQ(notRunnable.exitCode, 126);
}

TEST(PtyChild, CommandGetsOnlyItsTerminalAndDefaultSignals) {
  int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec
  // Descriptors 0 to 2 are replaced by the terminal in the child, so only a higher number shows
  // whether others are kept out.
  ASSERT_GE(leaked, 3);
  // An ignored signal stays ignored across exec, so the command sees the default only if the child
  // resets it.
  signal(SIGPIPE, SIG_IGN);
  // The shell's descriptors are listed from a subshell into a file: a pipe
  // or a redirection set up by the shell itself would show among them.
  const std::string listing = "/tmp/quorlink-pty-fds-" + std::to_string(getpid());
  auto child = StartShell("(ls /proc/$$/fd) >" + listing + "; tr '\\n' ' ' <" + listing +
                          "; rm -f " + listing + "; grep SigIgn /proc/$$/status");
  // Start returns after the exec has gone through, so undoing the setup here cannot change what
  // the command inherited.
  signal(SIGPIPE, SIG_DFL);
  close(leaked);
  ASSERT_TRUE(child);
  std::string out = ReadUntil(child->master());
  EXPECT_EQ(out.substr(0, out.find("Sig")), "0 1 2 ") << out;
  // SIGPIPE (bit 13) is not ignored in the command.
  unsigned long long ignored = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
  // The mask holds signal n at bit n - 1 counted from zero: SIGPIPE is 13 on Linux, so the bit
  // tested is 1 << 12, or 0x1000.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
  EXPECT_EQ(child->Wait(), 0);
}

TEST(PtyChild, DestroyingItHangsUpAndReapsACommandStillRunning) {
  struct Case {
    const char* name;
    const char* script;
  };
  // In the second case exec makes sleep take over the shell's process and its ignored SIGHUP, so
  // only the SIGKILL after the grace time ends it.
  const Case cases[] = {
      {"ends on the hang-up", "echo ready; while :; do sleep 0.05; done"},
      {"ignores the hang-up", "trap '' HUP; echo ready; exec sleep 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = StartShell(c.script);
    ASSERT_TRUE(child);
    // Shortens the wait before SIGKILL from 2000 ms to ten steps of 10 ms.
    child->hangupGraceMs = 100;
    ASSERT_EQ(ReadUntil(child->master(), "ready\r\n"), "ready\r\n");
    pid_t pid = child->pid();
    child.reset();
    // Reaped: no such process any more, not even a zombie.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

}  // namespace
}  // namespace quorlink
