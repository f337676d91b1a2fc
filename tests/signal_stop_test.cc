// The quorlink program stopped by a signal, as a user's shell, terminal or
// a tool around it sends them: the program cancels the transfer, hands the
// terminal and the port back as it found them and ends with exit code 1.
// A log that nobody reads any more never stops a transfer. Real child
// processes on pseudo-terminals: one as the user's terminal, one as the
// line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tools/sender_peer.h"
#include "tools/test_files.h"
#include "zmodem/protocol.h"

namespace quorlink {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct PtyPair {
  PtyPair() {
    char path[256];
    winsize size{};  // room for the window, when it is the terminal
    size.ws_row = 25;
    size.ws_col = 80;
    EXPECT_EQ(openpty(&master, &slave, path, nullptr, &size), 0);
    name = path;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() {
    close(master);
    close(slave);
  }
  int master = -1, slave = -1;
  std::string name;
  std::string output;  // what the program wrote to it
};

// Reads what waits on the masters, for up to ms milliseconds.
void Collect(std::vector<PtyPair*> ptys, int ms) {
  std::vector<pollfd> fds;
  fds.reserve(ptys.size());
  for (PtyPair* p : ptys) fds.push_back({p->master, POLLIN, 0});
  if (poll(fds.data(), fds.size(), ms) <= 0) return;
  char buffer[65536];
  for (size_t i = 0; i < ptys.size(); ++i) {
    if (!(fds[i].revents & POLLIN)) continue;
    ssize_t n = read(ptys[i]->master, buffer, sizeof buffer);
    if (n > 0) ptys[i]->output.append(buffer, static_cast<size_t>(n));
  }
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

// The state a mode sequence "ESC [ ? <mode> h/l" was last left in: 'h',
// 'l', or 0 when it never came.
char LastMode(const std::string& output, const std::string& mode) {
  const std::string start = "\x1b[?" + mode;
  size_t at = output.rfind(start);
  if (at == std::string::npos || at + start.size() >= output.size()) return 0;
  return output[at + start.size()];
}

class SignalStopTest : public ::testing::Test {
 protected:
  SignalStopTest() {
    char pattern[] = "/tmp/quorlink-signal-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~SignalStopTest() override { fs::remove_all(dir); }

  // "quorlink rz" on the line, in the terminal as its controlling
  // terminal and standard input, output and error.
  pid_t StartInTerminal(PtyPair& terminal, PtyPair& line) {
    pid_t child = fork();
    if (child != 0) return child;
    setsid();
    ioctl(terminal.slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(terminal.slave, fd);
    if (chdir(dir.c_str()) != 0) _exit(99);
    setenv("TERM", "xterm", 1);
    std::string port = "-P" + line.name;
    execl(QUORLINK_PROGRAM, QUORLINK_PROGRAM, "rz", port.c_str(), "-S115200", nullptr);
    _exit(98);
  }

  std::string dir;
};

TEST_F(SignalStopTest, EveryStopSignalCancelsAndHandsTerminalAndPortBack) {
  for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(signo));
    PtyPair terminal, line;
    termios terminalBefore{}, lineBefore{};
    ASSERT_EQ(tcgetattr(terminal.slave, &terminalBefore), 0);
    ASSERT_EQ(tcgetattr(line.slave, &lineBefore), 0);
    ASSERT_NE(terminalBefore.c_lflag & ECHO, 0u);

    pid_t child = StartInTerminal(terminal, line);
    ASSERT_GT(child, 0);
    // Running: the window is up and the receiver has said ZRINIT.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && (LastMode(terminal.output, "1049") != 'h' ||
                                       line.output.find("B01") == std::string::npos)) {
      Collect({&terminal, &line}, 20);
    }
    ASSERT_EQ(LastMode(terminal.output, "1049"), 'h') << "the window never came";
    termios during{};
    tcgetattr(terminal.slave, &during);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    tcgetattr(line.slave, &during);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);

    const size_t lineSeen = line.output.size();
    const auto signalled = Clock::now();
    ASSERT_EQ(kill(child, signo), 0);
    int status = 0;
    pid_t ended = 0;
    while (ended == 0 && Clock::now() < deadline + std::chrono::seconds(30)) {
      Collect({&terminal, &line}, 20);
      ended = waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the program did not stop";
      continue;
    }
    std::printf("%-24s stopped %.0f ms after the signal\n", strsignal(signo),
                std::chrono::duration<double, std::milli>(Clock::now() - signalled).count());
    // Everything it wrote before it ended, however little time that took.
    for (size_t before = SIZE_MAX; before != terminal.output.size() + line.output.size();) {
      before = terminal.output.size() + line.output.size();
      Collect({&terminal, &line}, 50);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
        << (WIFSIGNALED(status) ? std::string("killed by ") + strsignal(WTERMSIG(status))
                                : "exit code " + std::to_string(WEXITSTATUS(status)));
    EXPECT_NE(line.output.find(std::string(8, '\x18'), lineSeen), std::string::npos)
        << "no cancel sequence on the line";

    termios terminalAfter{}, lineAfter{};
    ASSERT_EQ(tcgetattr(terminal.slave, &terminalAfter), 0);
    EXPECT_TRUE(SameSettings(terminalAfter, terminalBefore)) << "the terminal stays raw";
    EXPECT_EQ(LastMode(terminal.output, "1049"), 'l') << "still in the alternate screen";
    EXPECT_EQ(LastMode(terminal.output, "25"), 'h') << "the cursor stays hidden";
    ASSERT_EQ(tcgetattr(line.slave, &lineAfter), 0);
    EXPECT_TRUE(SameSettings(lineAfter, lineBefore)) << "the port stays raw";
    int exclusive = -1;
    ASSERT_EQ(ioctl(line.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the port is still in exclusive use";
  }
}

// Standard error is a pipe whose reader has gone (a log piped into
// "head -c 1" that has had its byte): every log line fails to arrive, and
// the batch is received all the same.
TEST_F(SignalStopTest, LogThatNobodyReadsNeverStopsATransfer) {
  PtyPair line;
  termios raw{};
  cfmakeraw(&raw);
  tcsetattr(line.slave, TCSANOW, &raw);
  fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) & ~O_NONBLOCK);
  int log[2];
  ASSERT_EQ(pipe(log), 0);
  close(log[0]);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(log[1], 2);
    // The shell starts a pipeline's programs with SIGPIPE at its default.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(99);
    std::string port = "-P" + line.name;
    execl(QUORLINK_PROGRAM, QUORLINK_PROGRAM, "rz", port.c_str(), "-S115200", nullptr);
    _exit(98);
  }
  close(log[1]);
  const std::vector<PeerFile> files = {{"one.bin", RandomBytes(40000, 71), 762517230},
                                       {"two.bin", RandomBytes(3000, 72), 762517230}};
  ScriptedSender sender(line.master);
  std::thread peer([&] {
    sender.SendBatch(files);  // its "OO" ends the closing exchange: there is no second
  });
  int status = 0;
  waitpid(child, &status, 0);
  peer.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? std::string("killed by ") + strsignal(WTERMSIG(status))
                              : "exit code " + std::to_string(WEXITSTATUS(status)));
  EXPECT_TRUE(ReadWholeFile(dir + "/one.bin") == files[0].data);
  EXPECT_TRUE(ReadWholeFile(dir + "/two.bin") == files[1].data);
}

}  // namespace
}  // namespace quorlink
