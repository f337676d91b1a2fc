#include "serial/standard_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "serial/line_speed.h"

namespace quorlink {
namespace {

// A pseudo-terminal pair: the slave stands for the line or the user's
// terminal, the test plays the other end on the master.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int read() const { return fds[0]; }
  int write() const { return fds[1]; }
  int fds[2];
};

// What arrives on fd: the expected number of bytes, waited for up to thirty
// seconds (a loaded machine is slow), then whatever more comes within a
// quarter of a second, so that an extra byte still shows.
std::string ReadExpected(int fd, size_t count) {
  std::string got;
  char buffer[512];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, got.size() < count ? 30000 : 250) == 1) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The line as a terminal program leaves it: cooked, echoing, with hardware
// flow control and an odd speed.
termios PrepareCookedLine(const Pty& pty) {
  termios t;
  EXPECT_EQ(tcgetattr(pty.slave, &t), 0);
  t.c_iflag |= ICRNL | IXON | IXOFF;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  t.c_cflag |= CRTSCTS | CLOCAL;
  EXPECT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
  EXPECT_EQ(SetExactSpeed(pty.slave, 12345), 0);
  EXPECT_EQ(tcgetattr(pty.slave, &t), 0);
  return t;
}

TEST(RawTerminalModeTest, CarriesEveryByteBothWaysAndRestoresExactly) {
  Pty pty;
  const termios before = PrepareCookedLine(pty);
  {
    RawTerminalMode raw;
    ASSERT_EQ(raw.Enter(pty.slave), 0);
    EXPECT_TRUE(raw.active());
    termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(ReadExactSpeed(pty.slave), 12345);                  // speed kept
    EXPECT_EQ(t.c_cflag & (CRTSCTS | CLOCAL), CRTSCTS | CLOCAL);  // parent's flow control kept
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    // Every byte value in, including ^C, ^S, ^Q, CR and DEL: nothing
    // translated, swallowed, signalled or echoed back.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    ASSERT_EQ(write(pty.master, all.data(), all.size()), 256);
    EXPECT_EQ(ReadExpected(pty.slave, all.size()), all);
    const std::string out = "\n\r\x13\x11\x18\xff";
    ASSERT_EQ(write(pty.slave, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    EXPECT_EQ(ReadExpected(pty.master, out.size()), out);  // no echo of the input, no CR added
  }
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameSettings(before, after));
  EXPECT_EQ(ReadExactSpeed(pty.slave), 12345);
}

TEST(RawTerminalModeTest, GivenSpeedIsSetAndTheOldOneComesBack) {
  Pty pty;
  const termios before = PrepareCookedLine(pty);
  RawTerminalMode raw;
  ASSERT_EQ(raw.Enter(pty.slave, 57600), 0);
  EXPECT_EQ(ReadExactSpeed(pty.slave), 57600);
  raw.Restore();
  EXPECT_FALSE(raw.active());
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameSettings(before, after));
  EXPECT_EQ(ReadExactSpeed(pty.slave), 12345);
}

// A crash while the line is raw puts the terminal's settings back: the
// user's shell must not be left without echo or line editing.
TEST(RawTerminalModeTest, CrashPutsTheTerminalBack) {
  Pty pty;
  const termios before = PrepareCookedLine(pty);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RawTerminalMode raw;
    if (raw.Enter(pty.slave) != 0) _exit(3);
    raise(SIGSEGV);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Dead of the signal (or, under the sanitizers, by their own report).
  ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1)) << status;
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameSettings(before, after));
}

TEST(RawTerminalModeTest, PipesAndSocketsAreNotTerminals) {
  Pipe p;
  RawTerminalMode raw;
  EXPECT_EQ(raw.Enter(p.read()), ENOTTY);
  EXPECT_FALSE(raw.active());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(raw.Enter(pair[0]), ENOTTY);
  EXPECT_FALSE(raw.active());
  close(pair[0]);
  close(pair[1]);
}

// Runs check in a child that leads a new session, with the controlling
// terminal ctty (none when empty) and in and out as its standard input and
// output. The child's exit code is check's result.
int InSession(const std::string& ctty, int in, int out, const std::function<int()>& check) {
  pid_t child = fork();
  if (child == 0) {
    setsid();
    if (!ctty.empty() && open(ctty.c_str(), O_RDWR) < 0) _exit(90);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(91);
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 92;
}

TEST(StandardLineTest, WindowGoesToTheControllingTerminalOnlyWhenItIsNotTheLine) {
  enum Line { kUserTerminal, kOtherPty, kPipes, kSockets, kInUserOutPipe, kInPipeOutUser };
  struct Case {
    const char* name;
    bool withTerminal;
    Line line;
    bool separate;
  };
  const Case cases[] = {
      {"ssh: the terminal is the line", true, kUserTerminal, false},
      {"terminal program: the line is its port", true, kOtherPty, true},
      {"pipes", true, kPipes, true},
      {"a socket", true, kSockets, true},
      {"input from the terminal", true, kInUserOutPipe, false},
      {"output to the terminal", true, kInPipeOutUser, false},
      {"no controlling terminal", false, kOtherPty, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty user;
    Pty port;
    Pipe in;
    Pipe out;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int lineIn = -1;
    int lineOut = -1;
    switch (c.line) {
      case kUserTerminal:
        lineIn = lineOut = user.slave;
        break;
      case kOtherPty:
        lineIn = lineOut = port.slave;
        break;
      case kPipes:
        lineIn = in.read();
        lineOut = out.write();
        break;
      case kSockets:
        lineIn = lineOut = pair[0];
        break;
      case kInUserOutPipe:
        lineIn = user.slave;
        lineOut = out.write();
        break;
      case kInPipeOutUser:
        lineIn = in.read();
        lineOut = user.slave;
        break;
    }
    int result = InSession(c.withTerminal ? user.path : "", lineIn, lineOut, [] {
      UniqueFd terminal = OpenSeparateTerminal();
      if (!terminal.valid()) return 0;
      return write(terminal.get(), "window", 6) == 6 ? 1 : 2;
    });
    EXPECT_EQ(result, c.separate ? 1 : 0);
    // What the window wrote reached the user's terminal.
    if (c.separate) {
      EXPECT_EQ(ReadExpected(user.master, 6), "window");
    }
    close(pair[0]);
    close(pair[1]);
  }
}

TEST(StandardLineTest, LogLinesStaySilentWhenStandardErrorIsTheLine) {
  Pty line;
  Pty user;
  Pipe in;
  Pipe out;
  Pipe elsewhere;
  int lineAgain = open(line.path.c_str(), O_RDWR | O_NOCTTY);
  int outAgain = dup(out.write());
  char logPattern[] = "/tmp/standard_line_test.XXXXXX";
  int logFile = mkstemp(logPattern);
  unlink(logPattern);
  int closedFd = dup(logFile);
  close(closedFd);

  struct Case {
    const char* name;
    int lineIn, lineOut, error;
    bool silent;
  };
  const Case cases[] = {
      {"the terminal is the line and standard error", line.slave, line.slave, lineAgain, true},
      {"standard error on the user's terminal", line.slave, line.slave, user.slave, false},
      {"2>&1 into the output pipe", in.read(), out.write(), outAgain, true},
      {"another pipe", in.read(), out.write(), elsewhere.write(), false},
      {"a log file", in.read(), out.write(), logFile, false},
      {"standard error closed", line.slave, line.slave, closedFd, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StandardErrorIsLine(c.lineIn, c.lineOut, c.error), c.silent);
  }

  // Standard error opened as /dev/tty, where that terminal is the line.
  int result = InSession(line.path, line.slave, line.slave, [] {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    return tty >= 0 && StandardErrorIsLine(0, 1, tty) ? 1 : 0;
  });
  EXPECT_EQ(result, 1);
  result = InSession(user.path, in.read(), out.write(), [] {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    return tty >= 0 && !StandardErrorIsLine(0, 1, tty) ? 1 : 0;
  });
  EXPECT_EQ(result, 1);
  close(lineAgain);
  close(outAgain);
  close(logFile);
}

TEST(StandardLineTest, SpeedOfTheLine) {
  Pty pty;
  ASSERT_EQ(SetExactSpeed(pty.slave, 57600), 0);
  LineSpeed speed = LineSpeedOf(pty.slave);
  EXPECT_EQ(speed.bitsPerSecond, 57600);
  EXPECT_TRUE(speed.pseudoTerminal);

  Pipe p;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  for (int fd : {p.read(), p.write(), pair[0]}) {
    speed = LineSpeedOf(fd);
    EXPECT_EQ(speed.bitsPerSecond, 0);
    EXPECT_FALSE(speed.pseudoTerminal);
  }
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace quorlink
