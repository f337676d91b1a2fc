// The program as a user runs it: a child process with real descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/usage.h"
#include "platform/address_sanitizer.h"

namespace quorlink {
namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output (a pipe, or the terminal's master)
  int err = -1;  // its standard error
};

// Starts the program. With `terminal` its standard input, output and error
// are that pty slave; otherwise stdin is /dev/null and stdout, stderr pipes.
// environment holds NAME=value settings for the child.
Child Start(const std::vector<std::string>& words, int terminalSlave = -1,
            const char* directory = nullptr, std::vector<std::string> environment = {}) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  // Built before the fork: the child only makes system calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(QUORLINK_BINARY));
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    for (std::string& setting : environment) putenv(setting.data());
    if (directory != nullptr && chdir(directory) != 0) _exit(99);
    if (terminalSlave >= 0) {
      setsid();
      dup2(terminalSlave, 0);
      dup2(terminalSlave, 1);
      dup2(terminalSlave, 2);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
    }
    execv(QUORLINK_BINARY, argv.data());
    _exit(98);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  child.out = outPipe[0];
  child.err = errPipe[0];
  return child;
}

// Reads fd until `until` appears in what was read (or the end, or the time).
std::string ReadUntil(int fd, const std::string& until = "", int seconds = 20) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!until.empty() && data.find(until) != std::string::npos) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

struct Ran {
  int status;
  std::string out, err;
};

Ran RunQuorlink(const std::vector<std::string>& words) {
  Child c = Start(words, -1, nullptr, {"LANG=C.UTF-8", "LC_ALL="});
  Ran r;
  r.out = ReadUntil(c.out);
  r.err = ReadUntil(c.err);
  r.status = Wait(c.pid);
  close(c.out);
  close(c.err);
  return r;
}

// A pseudo-terminal that stands in for the serial line.
struct Line {
  Line() {
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    path = ptsname(master);
  }
  ~Line() {
    close(master);
    close(slave);
  }
  int master = -1, slave = -1;
  std::string path;
};

const std::string kZrinitHeader =
    "**\x18"
    "B01";  // the receiver's greeting

TEST(ProgramRunTest, HelpAndVersionGoToStandardOutputWithCodeZero) {
  for (const char* help : {"--help", "-h", "-?"}) {
    for (const char* mode : {"rz", "sz"}) {
      Ran r = RunQuorlink({mode, help, "-P/nonexistent/tty"});
      ASSERT_TRUE(WIFEXITED(r.status)) << help;
      EXPECT_EQ(WEXITSTATUS(r.status), 0) << help;
      EXPECT_EQ(r.out, UsageText(true)) << help << ": the text alone, no clear-screen sequence";
      EXPECT_EQ(r.err, "") << help;
    }
  }
  Ran r = RunQuorlink({"--version"});
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.out, VersionText());
  EXPECT_EQ(r.err, "");
}

TEST(ProgramRunTest, WithoutModeWordTheUsageGoesToStandardErrorWithCodeTwo) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"-P2", "-S9600"}, {"-H", "-CD", "--"}}) {
    Ran r = RunQuorlink(words);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, UsageText(true));
  }
}

// A pseudo-terminal that stands in for the user's terminal: a size, and
// everything shown on it read all the time so that drawing never blocks.
struct Screen {
  Screen(int rows, int columns) {
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(slave, TIOCSWINSZ, &size);
    reader = std::thread([this] {
      char buffer[4096];
      while (!done) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(master, buffer, sizeof buffer);
        std::lock_guard<std::mutex> lock(mutex);
        if (n > 0) shown.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~Screen() {
    Stop();
    close(master);
    close(slave);
  }
  // Stops reading once all that the program showed is read: a mark
  // written on the terminal after the program ended comes out behind it
  // (waited for up to thirty seconds, for a loaded machine).
  void Stop() {
    if (done) return;
    EXPECT_EQ(write(slave, kEndMark.data(), kEndMark.size()),
              static_cast<ssize_t>(kEndMark.size()));
    bool marked = false;
    for (int i = 0; i < 3000 && !marked; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        marked = shown.find(kEndMark) != std::string::npos;
      }
      if (!marked) usleep(10000);
    }
    EXPECT_TRUE(marked) << "the end mark never came out of the terminal";
    done = true;
    reader.join();
  }
  // What the terminal showed, without the end mark.
  std::string Shown() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t at = shown.find(kEndMark);
    return at == std::string::npos ? shown
                                   : shown.substr(0, at) + shown.substr(at + kEndMark.size());
  }
  static inline const std::string kEndMark = "\x1b_quorlink-test-end\x1b\\";
  int master = -1, slave = -1;
  std::mutex mutex;
  std::string shown;
  std::atomic<bool> done{false};
  std::thread reader;
};

// A refused command line ends before anything is drawn or opened: the
// line (a pseudo-terminal whose far end would see any byte and any change
// of its settings) stays untouched, the terminal shows the one line only.
TEST(ProgramRunTest, RefusedCommandLineOpensNothingAndEndsWithCodeTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  Line line;
  const std::string port = "-P" + line.path;
  const Case cases[] = {
      {{"rz", port, "-Y"}, "quorlink: unknown switch -Y (see quorlink --help)"},
      {{"sz", port, "-S", "38400", "file"}, "quorlink: -S takes its value joined: -S38400"},
      {{"rz", port, "-S"}, "quorlink: -S needs a value joined to it, such as -S38400"},
      {{"rz", port, "-Sabc"},
       "quorlink: invalid speed -Sabc: give the line speed in bits per "
       "second, such as -S38400"},
      {{"rz", "-P5"},
       "quorlink: -P5 is not a port: give -P1 to -P4, a device path, -P-, "
       "-Ptcp:HOST:PORT or -Plisten:[ADDR:]PORT"},
      {{"rz", port, "/dev/ttyUSB0"},
       "quorlink: rz takes no path names, but /dev/ttyUSB0 was "
       "given (a port is given with -P, a directory with -D)"},
      {{port, "notes.txt"},
       "quorlink: notes.txt is not a mode: give rz, sz, term or wrap first "
       "(see quorlink --help)"},
      {{"sz", port, "-S9600"},
       "quorlink: sz needs the files to send, such as: quorlink sz notes.txt"},
  };
  termios before{};
  tcgetattr(line.slave, &before);
  for (const Case& c : cases) {
    Screen screen(25, 80);
    Child child = Start(c.words, screen.slave, nullptr, {"TERM=xterm"});
    int status = Wait(child.pid);
    screen.Stop();
    ASSERT_TRUE(WIFEXITED(status)) << c.message;
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.message;
    // The terminal turns "\n" into "\r\n".
    EXPECT_EQ(screen.Shown(), c.message + "\r\n");
    pollfd p{line.master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << c.message << ": something was written on the line";
    termios after{};
    tcgetattr(line.slave, &after);
    EXPECT_EQ(after.c_cflag, before.c_cflag) << c.message;
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.message;
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << c.message;
    close(child.out);
    close(child.err);
  }
}

// sz with nothing to send (a missing file, a pattern that matches
// nothing, a directory, a file too large) says why for each path and ends
// with code 1 before it opens the line: the far side sees no byte (no
// "rz", no cancel sequence) and no change of its settings; on a terminal
// no window comes up.
TEST(ProgramRunTest, NothingToSendLeavesTheLineUntouched) {
  char pattern[] = "/tmp/driver_test.XXXXXX";
  const std::string dir = mkdtemp(pattern);
  ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0755), 0);
  const std::string huge = dir + "/huge.img";
  int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(ftruncate(fd, 4LL << 30), 0);  // sparse: 4 GiB, one byte too many
  close(fd);
  Line line;
  termios before{};
  tcgetattr(line.slave, &before);
  const std::string results = "quorlink: " + dir +
                              "/missing.txt: failed (No such file or directory)\n" +
                              "quorlink: " + dir + "/*.none: failed (matches no file)\n" +
                              "quorlink: " + dir + "/adir: skipped (a directory)\n" +
                              "quorlink: huge.img: skipped (too large); 4 GiB is the limit\n" +
                              "quorlink: no file to send\n";
  const std::vector<std::string> words = {
      "sz", "-P" + line.path, "-S9600", dir + "/missing.txt", dir + "/*.none", dir + "/adir", huge};
  for (bool onTerminal : {false, true}) {
    SCOPED_TRACE(onTerminal ? "on a terminal" : "headless");
    int status = 0;
    std::string err;
    if (onTerminal) {
      Screen screen(25, 80);
      Child child = Start(words, screen.slave, nullptr, {"TERM=xterm"});
      status = Wait(child.pid);
      screen.Stop();
      err = screen.Shown();
      // The terminal turns "\n" into "\r\n".
      for (size_t at = 0; (at = err.find("\r\n", at)) != std::string::npos;) err.erase(at, 1);
      close(child.out);
      close(child.err);
    } else {
      Ran r = RunQuorlink(words);
      status = r.status;
      err = r.err;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, results);
    pollfd p{line.master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "something was written on the line";
    termios after{};
    tcgetattr(line.slave, &after);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  }
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(ProgramRunTest, PortThatCannotBeOpenedIsNamedWithTheReasonAndAHint) {
  Ran r = RunQuorlink({"rz", "-P/nonexistent/ttyQ", "-S9600"});
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_TRUE(
      r.err.starts_with("quorlink: Unable to open /nonexistent/ttyQ: No such file or directory ("))
      << r.err;
  EXPECT_TRUE(r.err.find("(serial devices here: ") != std::string::npos ||
              r.err.find("(no serial devices were found)") != std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// The window needs a terminal of 80x24 or more that the terminal database
// knows; otherwise the run goes on without it and logs its messages.
TEST(ProgramRunTest, WindowOnlyOnATerminalThatTakesIt) {
  struct Case {
    int rows, columns;
    const char* term;
    bool window;
  };
  const Case cases[] = {
      {24, 80, "TERM=xterm", true},  {40, 120, "TERM=xterm", true},
      {20, 60, "TERM=xterm", false}, {30, 79, "TERM=xterm", false},
      {25, 80, "TERM=dumb", false},  {25, 80, "TERM=no-such-terminal-type", false},
  };
  for (const Case& c : cases) {
    std::string label = std::to_string(c.columns) + "x" + std::to_string(c.rows) + " " + c.term;
    Line line;
    Screen screen(c.rows, c.columns);
    Child child = Start({"rz", "-P" + line.path, "-S19200"}, screen.slave, nullptr, {c.term});
    ASSERT_NE(ReadUntil(line.master, kZrinitHeader).find(kZrinitHeader), std::string::npos)
        << label;
    usleep(200000);
    kill(child.pid, SIGTERM);
    int status = Wait(child.pid);
    screen.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << label;
    std::string shown = screen.Shown();
    EXPECT_EQ(shown.find("\x1b[?1049h") != std::string::npos, c.window) << label;
    if (!c.window) {
      EXPECT_EQ(shown.find('\x1b'), std::string::npos) << label << ": no escape sequence at all";
      EXPECT_NE(shown.find("quorlink: "), std::string::npos) << label << ": the log lines";
    }
    close(child.out);
    close(child.err);
  }
}

TEST(ProgramRunTest, StopSignalCancelsOnTheLineAndEndsWithCodeOne) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    Line line;
    Child c = Start({"rz", "-P" + line.path, "-S19200"});
    std::string seen = ReadUntil(line.master, kZrinitHeader);
    ASSERT_NE(seen.find(kZrinitHeader), std::string::npos) << "signal " << signo;
    kill(c.pid, signo);
    std::string after = ReadUntil(line.master, std::string(8, '\x18'), 5);
    int status = Wait(c.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << signo;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "signal " << signo;
    EXPECT_NE(after.find(std::string(8, '\x18')), std::string::npos) << "no cancel sequence";
    close(c.out);
    close(c.err);
  }
}

TEST(ProgramRunTest, DownloadDirectoryThatCannotBeEnteredAbortsWithCodeOne) {
  Line line;
  Child c = Start({"rz", "-P" + line.path, "-S9600", "-D/nonexistent/In"});
  std::string err = ReadUntil(c.err);
  int status = Wait(c.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(err.find("Unable to Set Download Directory to /nonexistent/In Aborting..."),
            std::string::npos)
      << err;
  close(c.out);
  close(c.err);
}

// The directory is looked at before anything waits for the line: a TCP
// listener nobody connects to, the far side of term or wrap.
TEST(ProgramRunTest, AMissingDownloadDirectoryIsSaidBeforeTheLineIsWaitedFor) {
  // A port that was free a moment ago.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  close(probe);
  const struct Case {
    std::vector<std::string> words;
    const char* said;
  } cases[] = {
      {{"rz", "-Plisten:" + port, "-D/nonexistent/In"}, "Unable to Set Download Directory"},
      {{"wrap", "-D/nonexistent/In", "sleep", "60"},
       "quorlink: Unable to enter /nonexistent/In: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words[1]);
    Child child = Start(c.words);
    const std::string err = ReadUntil(child.err, c.said, 10);
    kill(child.pid, SIGKILL);  // an old program would still be waiting
    Wait(child.pid);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    close(child.out);
    close(child.err);
  }
}

TEST(ProgramRunTest, IgnoringFileErrorsAcceptsAMissingDownloadDirectory) {
  Line line;
  Child c = Start({"rz", "-P" + line.path, "-S9600", "-D/nonexistent/In", "-IE"});
  std::string seen = ReadUntil(line.master, kZrinitHeader);
  EXPECT_NE(seen.find(kZrinitHeader), std::string::npos);
  kill(c.pid, SIGTERM);
  int status = Wait(c.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  close(c.out);
  close(c.err);
}

// On a terminal the run uses the alternate screen; whether it ends by a
// stop signal or by a crash, the terminal comes back as it was.
TEST(ProgramRunTest, TerminalIsHandedBackAfterStopAndAfterCrash) {
  for (int signo : {SIGTERM, SIGSEGV}) {
    Line line;
    Screen screen(25, 80);
    termios before{};
    tcgetattr(screen.slave, &before);
    Child c = Start({"rz", "-P" + line.path, "-S9600"}, screen.slave, nullptr, {"TERM=xterm"});
    ASSERT_NE(ReadUntil(line.master, kZrinitHeader).find(kZrinitHeader), std::string::npos);
    kill(c.pid, signo);
    int status = Wait(c.pid);
    screen.Stop();
    const std::string shown = screen.Shown();
    if (signo == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    } else {
#ifdef UNDER_ADDRESS_SANITIZER  // its own handler reports the crash and exits
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
#endif
    }
    size_t enter = shown.find("\x1b[?1049h");
    size_t leave = shown.find("\x1b[?1049l");
    ASSERT_NE(enter, std::string::npos) << "signal " << signo;
    ASSERT_NE(leave, std::string::npos) << "signal " << signo;
    EXPECT_LT(enter, leave);
    EXPECT_NE(shown.find("\x1b[?25l", enter), std::string::npos) << "cursor hidden while running";
    EXPECT_NE(shown.find("\x1b[?25h", shown.rfind("\x1b[?25l")), std::string::npos);
    termios after{};
    tcgetattr(screen.slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "signal " << signo;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << "signal " << signo;
    close(c.out);
    close(c.err);
  }
}

}  // namespace
}  // namespace quorlink
