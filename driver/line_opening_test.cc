// The program on every kind of line, run as a child process: standard
// input and output on a pseudo-terminal (a terminal program's helper, an
// ssh session), TCP over loopback, and the locks of a device.
#include "driver/line_opening.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/run_settings.h"
#include "tools/receiver_peer.h"
#include "tools/sender_peer.h"
#include "zmodem/protocol.h"

namespace quorlink {
namespace {

using Clock = std::chrono::steady_clock;

// How the child's descriptors are set up.
struct ChildIo {
  int line = -1;      // standard input and output, when given
  int error = -1;     // standard error; -1: the line
  int terminal = -1;  // made the controlling terminal (setsid first)
  std::string directory;
};

// Starts the program in a session of its own and returns its process id; the caller must reap it
// with WaitExit or Exited. Exit code 99 means that the directory could not be entered, 98 that the
// program could not be executed, so neither is mistaken for an answer of the program.
pid_t Start(const std::vector<std::string>& words, const ChildIo& io,
            std::vector<std::string> environment = {}) {
  // The arguments and settings are built before the fork, so the child has little to do between
  // fork and exec. The pointers stay valid because words outlives the call to execv.
  std::vector<char*> argv{const_cast<char*>(QUORLINK_BINARY)};
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  // These come after the caller's settings, and a later putenv of the same name replaces an
  // earlier one, so a caller cannot choose another LANG or TERM.
  environment.push_back("LANG=C.UTF-8");
  environment.push_back("TERM=xterm");
  pid_t pid = fork();
  if (pid == 0) {
    for (std::string& setting : environment) putenv(setting.data());
    if (!io.directory.empty() && chdir(io.directory.c_str()) != 0) _exit(99);
    // Only a session leader without a controlling terminal can take one with TIOCSCTTY, so this
    // has to come first. Without io.terminal the child is left with no controlling terminal, even
    // when its line is a pseudo-terminal.
    setsid();
    if (io.terminal >= 0) ioctl(io.terminal, TIOCSCTTY, 0);
    int null = open("/dev/null", O_RDWR);
    // The line comes before the terminal, and /dev/null is used when neither is given. In the ssh
    // case both are the same pty.
    dup2(io.line >= 0 ? io.line : io.terminal >= 0 ? io.terminal : null, 0);
    dup2(io.line >= 0 ? io.line : io.terminal >= 0 ? io.terminal : null, 1);
    dup2(io.error >= 0 ? io.error : io.line >= 0 ? io.line : io.terminal, 2);
    execv(QUORLINK_BINARY, argv.data());
    _exit(98);
  }
  return pid;
}

// The exit code, or -1 when the child did not end within the time.
int WaitExit(pid_t pid, int seconds = 60) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (Clock::now() < deadline) {
    // WNOHANG keeps this a poll every 10 ms. A child that was ended by a signal gives -2, so a
    // crash differs both from an exit code and from the -1 of a timeout.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    usleep(10000);
  }
  // The child is killed and reaped even on a timeout, so that no process stays behind to hold a
  // port or a pty.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Asks without waiting whether the child has ended. A true answer has also reaped it, so the same
// process id must not be asked about again; while the child runs, code is left as it was.
bool Exited(pid_t pid, int* code) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return false;
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return true;
}

// Reads until the end of the data, which on a pipe comes only when every write end is closed. The
// caller therefore closes its own copy after the fork and reads once the child is gone.
std::string ReadAll(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// A missing file gives an empty vector, so a comparison with the expected bytes fails instead of
// the test stopping here.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares the four flag words, the control characters and both speeds one by one; anything else
// in the structure is left out of the comparison.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b);
}

// The pseudo-terminal of the line, as a terminal program or sshd leaves
// it: cooked, echoing, at 38400.
struct PtyLine {
  // The settings are saved before a child can touch them. The slave stays open here for the whole
  // test, so the settings can still be read after the child has gone and the master is not hung up
  // when the child closes its side.
  PtyLine() {
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    tcgetattr(slave, &original);
    path = ptsname(master);
  }
  ~PtyLine() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // The program has made it raw: the far side may speak now.
  bool WaitRaw(int seconds = 10) const {
    // Both flags must be off: with ECHO the far side would get its own bytes back, and with ICANON
    // input would be held until the end of a line.
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    termios t;
    while (Clock::now() < deadline) {
      if (tcgetattr(slave, &t) == 0 && !(t.c_lflag & (ICANON | ECHO))) return true;
      usleep(5000);
    }
    return false;
  }
  // Also false when the settings cannot be read, so a broken terminal does not pass as an
  // untouched one.
  bool SettingsAsFound() const {
    termios now;
    return tcgetattr(slave, &now) == 0 && SameTermios(now, original);
  }
  int master = -1, slave = -1;
  termios original{};
  std::string path;
};

// The bytes the ZMODEM greeting of each side starts with.
const std::string kSenderStart = std::string(
    "rz\r**\x18"
    "B0000000000");
// The literal is split after \x18 because a hex escape takes in every hex digit that follows, and
// B, 0 and 1 would all be read as part of it.
const std::string kReceiverStart = std::string(
    "**\x18"
    "B01");

// Gives at most count bytes from the start; a shorter recording gives all it has, so the
// comparison fails instead of reading past the end.
std::string Text(const std::vector<uint8_t>& bytes, size_t count) {
  return std::string(bytes.begin(),
                     bytes.begin() + static_cast<long>(std::min(count, bytes.size())));
}

// quorlink sz -P- with our scripted receiver on the pty's far end. With
// sshCase the pty is also the controlling terminal and standard error.
void SendOverStandardIo(bool sshCase) {
  TempDir dir;
  const std::vector<uint8_t> data = TestBytes(200'000, 7);
  dir.Write("data.bin", data);
  PtyLine pty;
  // The pipe collects standard error when it is kept apart from the line. In the ssh case nothing
  // is connected to it, and it should stay empty.
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  ChildIo io;
  io.line = pty.slave;
  io.directory = dir.path;
  if (sshCase)
    io.terminal = pty.slave;
  else
    io.error = errPipe[1];
  pid_t pid = Start({"sz", "-P-", "data.bin"}, io);
  // Without this close ReadAll below would never see the end of the pipe, because this process
  // would still hold a write end.
  close(errPipe[1]);
  // A read with nothing waiting now returns at once, so the loop gets back to asking whether the
  // child has ended.
  fcntl(pty.master, F_SETFL, O_NONBLOCK);
  ScriptedReceiver peer(pty.master);
  int code = -1;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  // This one thread plays the receiver and watches the child. The poll rests for up to 20 ms a
  // round, and Pump is called even when nothing came in.
  while (!Exited(pid, &code) && Clock::now() < deadline) {
    pollfd p{pty.master, POLLIN, 0};
    poll(&p, 1, 20);
    peer.Pump();
  }
  if (Clock::now() >= deadline) kill(pid, SIGKILL), WaitExit(pid);
  // Takes up what the program wrote between the last round and its exit, such as the closing
  // bytes.
  peer.Pump();
  const std::string errors = ReadAll(errPipe[0]);
  close(errPipe[0]);

  EXPECT_EQ(code, 0) << errors;
  // The line must start with the greeting itself; even one log byte before it would shift the
  // comparison.
  EXPECT_EQ(Text(peer.wire(), kSenderStart.size()), kSenderStart);
  ASSERT_EQ(peer.files().size(), 1u);
  EXPECT_EQ(peer.files()[0].data, data);
  // Between the frames only the wake-up and the closing "OO": no log
  // line, no escape sequence of a window.
  const std::string outside(peer.outside().begin(), peer.outside().end());
  EXPECT_EQ(outside.find("quorlink"), std::string::npos) << outside;
  EXPECT_EQ(outside.find('\x1b'), std::string::npos) << outside;
  for (const PeerFrame& frame : peer.frames()) EXPECT_TRUE(frame.crcOk);
  // In the ssh case standard error is the line itself, so a stray log line would show up in
  // outside(), checked above, and not in this pipe. In the other case the log has to name the
  // file.
  if (sshCase)
    EXPECT_EQ(errors, "");
  else
    EXPECT_NE(errors.find("data.bin"), std::string::npos) << "the log goes to standard error";
  EXPECT_TRUE(pty.SettingsAsFound());
}

TEST(StandardIoLine, SendsOnlyProtocolBytesAndPutsTheTerminalBack) { SendOverStandardIo(false); }
TEST(StandardIoLine, SendsSilentlyWhenTheLineIsTheControllingTerminal) { SendOverStandardIo(true); }

void ReceiveOverStandardIo(bool sshCase) {
  TempDir dir;
  PeerFile file{"fetched.bin", TestBytes(150'000, 3), 1'600'000'000};
  PtyLine pty;
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  ChildIo io;
  io.line = pty.slave;
  io.directory = dir.path;
  if (sshCase)
    io.terminal = pty.slave;
  else
    io.error = errPipe[1];
  pid_t pid = Start({"rz", "-P-"}, io);
  close(errPipe[1]);
  // The sender must not start earlier: a terminal still in cooked mode would echo its frames back
  // and change or hold some of the bytes.
  ASSERT_TRUE(pty.WaitRaw());
  std::atomic<bool> ok{false};
  ScriptedSender sender(pty.master);
  // The sender runs on its own thread because WaitExit keeps this one busy. It closes the session
  // as ZMODEM does: after the receiver's ZFIN it sends the two letters OO.
  std::thread peer([&] {
    ok = sender.SendBatch({file});
    if (ok && sender.NextHeaderOf(ZFIN, 15000)) sender.SendRaw("OO");
  });
  const int code = WaitExit(pid);
  // The pty's master never sees an end; the sender's last wait ends by time.
  peer.join();
  // The thread has been joined, so ok and the sender's recording can be read from here on without
  // a lock.
  const std::string errors = ReadAll(errPipe[0]);
  close(errPipe[0]);
  EXPECT_EQ(code, 0) << errors;
  EXPECT_TRUE(ok);
  EXPECT_EQ(Text(sender.wire(), kReceiverStart.size()), kReceiverStart);
  // Everything the receiver wrote is searched: the program's name would betray a log line, an
  // escape byte the drawing of a window.
  const std::string wire(sender.wire().begin(), sender.wire().end());
  EXPECT_EQ(wire.find("quorlink"), std::string::npos);
  EXPECT_EQ(wire.find('\x1b'), std::string::npos);
  EXPECT_EQ(FileBytes(dir.path + "/fetched.bin"), file.data);
  if (sshCase) {
    EXPECT_EQ(errors, "");
  }
  EXPECT_TRUE(pty.SettingsAsFound());
}

TEST(StandardIoLine, ReceivesOnlyProtocolBytesAndPutsTheTerminalBack) {
  ReceiveOverStandardIo(false);
}
TEST(StandardIoLine, ReceivesSilentlyWhenTheLineIsTheControllingTerminal) {
  ReceiveOverStandardIo(true);
}

TEST(StandardIoLine, ClosedStandardInputIsRefused) {
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  // Forked by hand, because Start always puts something on descriptor 0. Standard error is set up
  // before descriptor 0 is closed, and nothing is opened afterwards, since a new descriptor would
  // take the number 0.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(errPipe[1], 2);
    close(0);
    execl(QUORLINK_BINARY, QUORLINK_BINARY, "rz", "-P-", nullptr);
    _exit(98);
  }
  close(errPipe[1]);
  EXPECT_EQ(WaitExit(pid), 1);
  EXPECT_EQ(ReadAll(errPipe[0]), "quorlink: -P-: standard input is closed\n");
  close(errPipe[0]);
}

// --- TCP over loopback.

uint16_t FreePort() {
  // The port is left at zero in the address, which lets the kernel pick an unused one, and
  // getsockname tells which. The socket never listens or connects, so the number can be bound
  // again once it is closed, though nothing reserves it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  close(s);
  return ntohs(a.sin_port);
}

struct Captured {
  int code;
  std::string errors;
};

// Runs the program headless with standard error in a file.
struct Headless {
  Headless(const std::vector<std::string>& words, const std::string& directory,
           std::vector<std::string> environment = {}) {
    // The counter keeps the logs of two runs in the same directory apart. A file needs no reader
    // while the program runs, unlike a pipe, which could fill up.
    errPath = directory + "/.stderr." + std::to_string(counter++);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ChildIo io;
    io.error = err;
    io.directory = directory;
    pid = Start(words, io, std::move(environment));
    close(err);
  }
  // Waits for the child and then reads its whole log. It reaps the process, so it is called once
  // for each run; the structure has no destructor that would end a child left running.
  Captured Finish(int seconds = 60) {
    int code = WaitExit(pid, seconds);
    std::ifstream in(errPath);
    return {code,
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  }
  std::string errPath;
  pid_t pid;
  static inline int counter = 0;
};

// Waits until something listens on the port.
bool Listening(uint16_t port, int seconds = 10) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    std::ifstream tcp("/proc/net/tcp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    std::string line;
    while (std::getline(tcp, line)) {
      // local address column, state 0A = LISTEN
      if (line.find(std::string("0100007F") + hex + " 00000000:0000 0A") != std::string::npos)
        return true;
    }
    usleep(10000);
  }
  return false;
}

// The line OpenLine makes of a command line, in this process.
OpenedLine Opened(const std::vector<std::string>& words) {
  // Takes the same path as the program, from words to settings to line, but without a child, so a
  // test can look into the result. The wait has no stop descriptors and no message function, so
  // this suits lines that open without waiting for a user or a peer.
  ProgramParams params;
  params.program = "quorlink";
  params.words = words;
  CommandLine command = ReadCommandLine(params);
  EXPECT_EQ(command.action, CommandLine::Run) << command.error;
  return OpenLine(command.settings, LineOpeningWait{});
}

TEST(OpenedLines, OutputSizesFollowTheKindOfLine) {
  setenv("QUORLINK_LOCK_DIR", "", 1);  // no lock files for the device lines
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 8), 0);  // connections complete without accept
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string tcp = "-Ptcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // The slave's path can be opened only after grantpt and unlockpt. The master is kept until the
  // end, because the device exists only as long as it does.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  grantpt(master);
  unlockpt(master);
  const std::string device = std::string("-P") + ptsname(master);

  // A TCP line without -S has speed 0 and is not paced: it takes the block size of a fast line,
  // but its queue limit is 0.
  const OutputSizes unpacedFast{kFastOutputSizes.block, 0};
  struct Case {
    std::vector<std::string> words;
    OutputSizes sizes;
    bool paced;
  } cases[] = {
      {{"rz", tcp}, unpacedFast, false},
      {{"rz", tcp, "-S9600"}, kSlowSerialOutputSizes, true},
      {{"rz", tcp, "-S100000000"}, kFastOutputSizes, true},
      {{"rz", device, "-S9600"}, kSlowSerialOutputSizes, true},
      {{"rz", device, "-S115200"}, kSerialOutputSizes, true},
      {{"rz", device, "-S2000000000"}, kFastOutputSizes, true},
  };
  // Each OpenedLine goes at the end of its round, so the device is closed and unlocked before the
  // next case opens it again. The highest speed used, 2000000000, still fits the 32-bit speed
  // field, whose limit is 2147483647.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1] + (c.words.size() > 2 ? " " + c.words[2] : ""));
    OpenedLine opened = Opened(c.words);
    ASSERT_EQ(opened.status, OpenedLine::kOpen) << opened.error;
    EXPECT_EQ(opened.line->Sizes().block, c.sizes.block);
    EXPECT_EQ(opened.line->Sizes().queueLimit, c.sizes.queueLimit);
    EXPECT_EQ(opened.line->Paced(), c.paced);
    EXPECT_EQ(opened.paced, c.paced);
  }
  close(master);
  close(listener);
  // Later tests start children that inherit this environment, so the setting must not outlast the
  // test.
  unsetenv("QUORLINK_LOCK_DIR");
}

// What the log and the window say once the line is open.
TEST(OpenedLines, InUseTextNamesTheLineAndItsSpeed) {
  setenv("QUORLINK_LOCK_DIR", "", 1);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string tcp = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  PtyLine device;  // found at 38400, which a pseudo-terminal's master only set
  // The same device and the same address appear with and without -S, so the speed part of the text
  // is the only thing that changes between the cases of a pair.
  const struct Case {
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      {{"rz", "-P" + device.path, "-S115200"}, device.path + " at 115200 bps"},
      {{"rz", "-P" + device.path}, device.path + " (speed unknown)"},
      {{"rz", "-P" + tcp}, tcp + " (speed unknown)"},
      {{"rz", "-P" + tcp, "-S9600"}, tcp + " at 9600 bps"},
  };
  // The expected TCP text is the port as typed after -P, because a connection that was made,
  // unlike one that was accepted, gets no "from" with the peer's address.
  for (const Case& c : cases) {
    OpenedLine opened = Opened(c.words);
    ASSERT_EQ(opened.status, OpenedLine::kOpen) << opened.error;
    EXPECT_EQ(LineInUseText(opened), c.text);
  }
  close(listener);
  unsetenv("QUORLINK_LOCK_DIR");
}

TEST(TcpLine, ListensAndConnectsInBothDirections) {
  // The first round has rz listening and sz connecting, the second the other way round, so each
  // program plays both parts.
  for (bool senderListens : {false, true}) {
    TempDir src, dst;
    const std::vector<uint8_t> data = TestBytes(1'000'000, senderListens ? 11 : 12);
    src.Write("big.bin", data);
    const uint16_t port = FreePort();
    const std::string listen = "-Plisten:" + std::to_string(port);
    const std::string connect = "-Ptcp:127.0.0.1:" + std::to_string(port);
    Headless first(senderListens ? std::vector<std::string>{"sz", listen, "big.bin"}
                                 : std::vector<std::string>{"rz", listen},
                   senderListens ? src.path : dst.path);
    // A connection tried before the port listens would be refused, and the second run would end
    // with an error.
    ASSERT_TRUE(Listening(port));
    Headless second(senderListens ? std::vector<std::string>{"rz", connect}
                                  : std::vector<std::string>{"sz", connect, "big.bin"},
                    senderListens ? dst.path : src.path);
    // Both programs are already running side by side, so waiting for one after the other does not
    // hold up the transfer.
    Captured a = first.Finish(), b = second.Finish();
    EXPECT_EQ(a.code, 0) << a.errors;
    EXPECT_EQ(b.code, 0) << b.errors;
    EXPECT_EQ(FileBytes(dst.path + "/big.bin"), data) << "sender listens: " << senderListens;
    // The first line of each log: the line and its speed.
    EXPECT_TRUE(
        a.errors.starts_with("quorlink: listen:" + std::to_string(port) + " from 127.0.0.1:"))
        << a.errors;
    // The peer's port is chosen by the kernel and differs from run to run, so only the text before
    // and after it is checked.
    EXPECT_NE(a.errors.find(" (speed unknown)\n"), std::string::npos) << a.errors;
    EXPECT_TRUE(b.errors.starts_with("quorlink: tcp:127.0.0.1:" + std::to_string(port) +
                                     " (speed unknown)\n"))
        << b.errors;
  }
}

TEST(TcpLine, RefusedConnectionAndBusyPortAreClearErrors) {
  TempDir dir;
  const uint16_t port = FreePort();
  // Nothing listens on the port just found, so loopback refuses the connection at once and the run
  // ends without waiting.
  Captured refused = Headless({"rz", "-Ptcp:127.0.0.1:" + std::to_string(port)}, dir.path).Finish();
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.errors, "quorlink: Unable to connect to tcp:127.0.0.1:" + std::to_string(port) +
                                ": Connection refused\n");

  // The first run has to be listening before the second starts; otherwise either of them might get
  // the port.
  Headless holder({"rz", "-Plisten:" + std::to_string(port)}, dir.path);
  ASSERT_TRUE(Listening(port));
  Captured busy = Headless({"rz", "-Plisten:" + std::to_string(port)}, dir.path).Finish();
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.errors, "quorlink: Unable to listen on 127.0.0.1:" + std::to_string(port) +
                             ": Address already in use\n");
  // The holder would wait for a connection without end. The stop signal ends it with code 1, and
  // Finish reaps it.
  kill(holder.pid, SIGTERM);
  EXPECT_EQ(holder.Finish().code, 1);
}

// Gives a connected socket that the caller must close, or -1 when the connection fails, with
// nothing left open.
int ConnectLoopback(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The far end goes away in the middle of the file: a hang-up, exit 1,
// and what arrived stays on disk as the start of the file.
TEST(TcpLine, PeerClosingMidFileEndsTheRunAndKeepsThePart) {
  TempDir dir;
  const uint16_t port = FreePort();
  Headless receiver({"rz", "-Plisten:" + std::to_string(port)}, dir.path);
  ASSERT_TRUE(Listening(port));
  int s = ConnectLoopback(port);
  ASSERT_GE(s, 0);
  PeerFile file{"cut.bin", TestBytes(100'000, 5), 1'600'000'000};
  {
    ScriptedSender sender(s);
    sender.SendRaw("rz\r");
    // The usual ZMODEM opening, with an answer awaited at each step: ZRQINIT brings ZRINIT, and
    // the file header brings ZRPOS. Only then does the receiver have a file open to take data.
    sender.SendHexPosition(ZRQINIT, 0);
    ASSERT_TRUE(sender.NextHeaderOf(ZRINIT, 10000));
    sender.SendFileHeader(FileInformationText(file, 1, static_cast<int64_t>(file.data.size())));
    ASSERT_TRUE(sender.NextHeaderOf(ZRPOS, 10000));
    sender.SendBinaryPosition(ZDATA, 0);
    // Forty subpackets of 1024 bytes make 40,960 of the 100,000 bytes announced. ZCRCG says that
    // more data follows and asks for no answer, so the file is left plainly unfinished.
    for (size_t offset = 0; offset < 40'960; offset += 1024)
      sender.SendData(file.data.data() + offset, 1024, ZCRCG);
  }
  // Gives the receiver time to take in what was sent before the connection goes.
  usleep(200000);
  close(s);
  Captured r = receiver.Finish(30);
  EXPECT_EQ(r.code, 1) << r.errors;
  // How much reached the disk depends on timing, so only the bounds are fixed: more than nothing,
  // no more than was sent, and the same bytes as the start of the file.
  const std::vector<uint8_t> kept = FileBytes(dir.path + "/cut.bin");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LE(kept.size(), 40'960u);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), file.data.begin()));
}

// ESC on the window's terminal while waiting for a connection.
TEST(TcpLine, EscWhileListeningEndsTheRunWithCodeOne) {
  PtyLine terminal;
  // A new pseudo-terminal has no size, and the window needs 80 columns by 24 rows, so the size is
  // set before the program starts and asks for it.
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(terminal.slave, TIOCSWINSZ, &size);
  TempDir dir;
  const uint16_t port = FreePort();
  ChildIo io;
  io.terminal = terminal.slave;
  io.directory = dir.path;
  pid_t pid = Start({"rz", "-Plisten:" + std::to_string(port)}, io);
  std::string shown;
  std::atomic<bool> done{false};
  std::mutex mutex;
  // The terminal is read all the time, because a full buffer would block the program while it
  // draws. The 20 ms poll lets the thread notice done soon after it is set.
  std::thread reader([&] {
    char buffer[4096];
    while (!done) {
      pollfd p{terminal.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(terminal.master, buffer, sizeof buffer);
      std::lock_guard<std::mutex> lock(mutex);
      if (n > 0) shown.append(buffer, static_cast<size_t>(n));
    }
  });
  ASSERT_TRUE(Listening(port));
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // ESC is sent only once the message is on the screen, so that it arrives during the wait and not
  // during the start. Running out of time only leaves the loop; the check on shown further down
  // reports it.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (shown.find("Waiting for a connection") != std::string::npos) break;
    }
    if (Clock::now() > deadline) break;
    usleep(10000);
  }
  ASSERT_EQ(write(terminal.master, "\x1b", 1), 1);
  const int code = WaitExit(pid, 10);
  // Set after the child has ended. Once the thread is joined, shown has no other user and is read
  // without the lock.
  done = true;
  reader.join();
  EXPECT_EQ(code, 1);
  EXPECT_NE(shown.find("Waiting for a connection"), std::string::npos);
  EXPECT_FALSE(Listening(port, 0)) << "the listening socket is gone";
}

// --- Locks on a device.

std::string LockPath(const std::string& directory, const std::string& device) {
  // The name is the last part of the device path: /dev/pts/5 gives LCK..5. A path without a slash
  // is used whole, because npos + 1 wraps round to 0.
  return directory + "/LCK.." + device.substr(device.find_last_of('/') + 1);
}

// A stale lock is taken over, a second run is refused naming the first
// one's process, and SIGTERM leaves no lock file behind.
TEST(DeviceLock, StaleTakenOverLiveRefusedNoneLeftAfterSigterm) {
  TempDir dir, locks;
  PtyLine device;
  const std::string lockFile = LockPath(locks.path, device.path);
  // A child that has ended and been reaped leaves a process id that no longer belongs to it, which
  // makes the lock file written with it stale.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  // The id is padded on the left to ten characters: 12345 gets five spaces before it. The stream
  // is a temporary, so the file is written and closed by the end of the statement.
  std::ofstream(lockFile) << std::string(10 - std::to_string(gone).size(), ' ') << gone << "\n";

  const std::string env = "QUORLINK_LOCK_DIR=" + locks.path;
  Headless first({"rz", "-P" + device.path}, dir.path, {env});
  // Our own lock file, the process id in ten characters and a newline.
  char expected[16];
  std::snprintf(expected, sizeof expected, "%10d\n", first.pid);
  // The file exists from the start with the old id in it, so the test waits for its contents to
  // change, not for it to appear. Once it holds the first run's id, that run has the lock.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string text;
  while (Clock::now() < deadline) {
    std::ifstream in(lockFile);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text == expected) break;
    usleep(10000);
  }
  EXPECT_EQ(text, expected);

  std::ofstream(dir.path + "/x") << "x";  // sz opens the line only with something to send
  Captured second = Headless({"sz", "-P" + device.path, "x"}, dir.path, {env}).Finish();
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.errors, "quorlink: Unable to open " + device.path + ": in use by process " +
                               std::to_string(first.pid) + "\n");

  kill(first.pid, SIGTERM);
  // Only after the first run has ended may the lock file be looked for, since it is removed on the
  // way out.
  EXPECT_EQ(first.Finish().code, 1);
  struct stat st;
  EXPECT_NE(stat(lockFile.c_str(), &st), 0) << "the lock file is gone";
  EXPECT_TRUE(device.SettingsAsFound());
}

// Whatever stands under the lock file's name in a directory that anybody
// may write to, the run ends at once with a reason, the device untouched.
TEST(DeviceLock, WhatIsNoLockFileEndsTheRunAtOnce) {
  // Each case plants something else under the lock file's name and gives the reason expected after
  // its path. The lambdas capture nothing, so they can be held as plain function pointers.
  const struct Case {
    const char* what;
    int (*plant)(const char* path);
    std::string reason;
  } cases[] = {
      {"a FIFO", [](const char* path) { return mkfifo(path, 0666); },
       " is not a lock file (a named pipe)"},
      {"a directory", [](const char* path) { return mkdir(path, 0777); },
       " is a directory, not a lock file"},
      {"a symbolic link", [](const char* path) { return symlink("/dev/null", path); },
       " is not a lock file (a symbolic link)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, locks;
    PtyLine device;
    const std::string lockFile = LockPath(locks.path, device.path);
    ASSERT_EQ(c.plant(lockFile.c_str()), 0);
    // Opening a FIFO can block until the other end is opened, which nobody does here. The limit of
    // 20 seconds turns such a wait into the code -1.
    Captured run =
        Headless({"rz", "-P" + device.path}, dir.path, {"QUORLINK_LOCK_DIR=" + locks.path})
            .Finish(20);
    EXPECT_EQ(run.code, 1) << "-1: the run waited on the lock file";
    EXPECT_EQ(run.errors,
              "quorlink: Unable to open " + device.path + ": " + lockFile + c.reason + "\n");
    EXPECT_TRUE(device.SettingsAsFound());
    // A timeout of zero only asks whether bytes are there already; the program has ended, so no
    // more can come.
    pollfd p{device.master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "something was written on the line";
  }
}

}  // namespace
}  // namespace quorlink
