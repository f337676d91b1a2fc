#include "serial/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/program_loop.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "serial/line_speed.h"

namespace quorlink {
namespace {

// A pseudo-terminal pair: the port opens the slave by its path, the test
// plays the far side on the master.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    path = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  void Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += n;
      else {
        pollfd p{master, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }
  // Reads until count bytes came or nothing came for two seconds.
  std::vector<uint8_t> Read(size_t count) {
    std::vector<uint8_t> got;
    uint8_t buffer[4096];
    while (got.size() < count) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  int master = -1;
  std::string path;
};

std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

struct SerialTest : ::testing::Test {
  SerialTest() {
    console.clock = &clock;
    console.keyboard = &keyboard;
    console.backend = &backend;
  }
  FakeClock clock;
  ScriptedKeyboard keyboard;
  NullBackend backend;
  Console console;
  ProgramLoop loop{console};
  SerialPort port;
};

PortSettings On(const std::string& device, int32_t baud = 115200) {
  PortSettings s;
  s.device = device;
  s.baud = baud;
  return s;
}

// Everything waiting is taken into the line's buffer, through real waits.
size_t WaitForUnread(Line& line, size_t count) {
  auto unread = [&] { return line.Buffered().size(); };
  for (int i = 0; i < 200 && unread() < count; ++i) {
    line.Fill();
    if (unread() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return unread();
}

TEST_F(SerialTest, OpenSetsRawLineAndCloseRestoresEverything) {
  Pty pty;
  int slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  cfsetspeed(&before, B19200);
  before.c_lflag |= ICANON | ECHO;
  before.c_cflag &= ~CLOCAL;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
  tcgetattr(slave, &before);

  // A speed without a standard code is set exactly.
  std::string error;
  ASSERT_TRUE(port.Open(On(pty.path, 31250), &error)) << error;
  termios during;
  ASSERT_EQ(tcgetattr(port.fd(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(during.c_cflag & CLOCAL, 0u);  // modem lines ignored without -CD
  EXPECT_EQ(ReadExactSpeed(port.fd()), 31250);

  port.Close();
  EXPECT_FALSE(port.IsOpen());
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.c_cc), NCCS),
            std::string(reinterpret_cast<char*>(before.c_cc), NCCS));
  EXPECT_EQ(ReadExactSpeed(slave), 19200);
  close(slave);
}

// A crash while the port is open hands the line back as it was found:
// its settings, and no exclusive use left behind.
TEST_F(SerialTest, CrashWhileOpenPutsThePortBack) {
  Pty pty;
  int slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
  tcgetattr(slave, &before);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    if (!port.Open(On(pty.path), &error)) _exit(3);
    raise(SIGSEGV);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Dead of the signal (or, under the sanitizers, by their own report).
  ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1)) << status;
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  int exclusive = -1;
  ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(slave);
}

TEST_F(SerialTest, SwitchesReachTheLineSettings) {
  Pty pty;
  PortSettings s = On(pty.path, 57600);
  s.hardwareFlow = true;
  s.carrierCheck = true;
  std::string error;
  ASSERT_TRUE(port.Open(s, &error)) << error;
  termios t;
  ASSERT_EQ(tcgetattr(port.fd(), &t), 0);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_cflag & CLOCAL, 0u);
  // A pseudo-terminal has no modem lines: it counts as having carrier.
  EXPECT_TRUE(port.CarrierPresent());
  EXPECT_EQ(port.Speed(), 57600);
  port.Close();
}

TEST_F(SerialTest, APseudoTerminalHasNoBreakAndSendsNothingForOne) {
  Pty pty;
  std::string error;
  ASSERT_TRUE(port.Open(On(pty.path), &error)) << error;
  EXPECT_FALSE(port.CanSendBreak());
  port.SendByte('a');
  port.SendBreak();
  port.SendByte('b');
  port.Flush();
  EXPECT_EQ(pty.Read(3), std::vector<uint8_t>({'a', 'b'}));
  port.Close();
}

TEST_F(SerialTest, OpenFailuresGiveTheReason) {
  struct Case {
    std::string device;
    std::string reason;
  } cases[] = {
      {"/dev/quorlink-no-such-port", "No such file or directory"},
      {"/dev/null", "Inappropriate ioctl for device"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(port.Open(On(c.device), &error)) << c.device;
    EXPECT_EQ(error, c.reason) << c.device;
    EXPECT_FALSE(port.IsOpen());
  }
}

TEST_F(SerialTest, SecondOpenOfAPortInUseIsRefused) {
  Pty pty;
  std::string error;
  ASSERT_TRUE(port.Open(On(pty.path), &error)) << error;
  // Exclusive use does not hold against root, so the second opener is an
  // ordinary user in a child process.
  ASSERT_EQ(chmod(pty.path.c_str(), 0666), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    SerialPort second;
    std::string reason;
    bool opened = second.Open(On(pty.path), &reason);
    _exit(!opened && reason == "Device or resource busy" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  port.Close();
}

TEST_F(SerialTest, ProbeReadsTheSpeedOfTheGivenDevice) {
  Pty pty;
  int slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  for (int32_t baud : {300, 57600, 31250, 2000000}) {
    ASSERT_EQ(SetExactSpeed(slave, baud), 0);
    EXPECT_EQ(ProbeCurrentBaud(pty.path), baud);
  }
  close(slave);
  EXPECT_EQ(ProbeCurrentBaud("/dev/quorlink-no-such-port"), 9600);
  EXPECT_EQ(ProbeCurrentBaud("/dev/null"), 9600);
}

// A pseudo-terminal's speed is whatever its master set: only -S makes it a
// speed to pace to. A 20 MB file at the 38400 of an ssh session would
// otherwise take 90 minutes.
TEST_F(SerialTest, APseudoTerminalIsPacedOnlyAtAGivenSpeed) {
  for (bool given : {false, true}) {
    SCOPED_TRACE(given ? "speed given" : "speed not given");
    Pty pty;
    PortSettings settings = On(pty.path);
    settings.baud = 38400;
    settings.speedGiven = given;
    SerialPort port;
    std::string error;
    ASSERT_TRUE(port.Open(settings, &error)) << error;
    EXPECT_EQ(port.Speed(), given ? 38400 : 0);
    EXPECT_EQ(port.Paced(), given);
  }
}

TEST_F(SerialTest, FullInputBufferReadsBackInOrderAndLosesNothingBehindIt) {
  Pty pty;
  std::string error;
  ASSERT_TRUE(port.Open(On(pty.path), &error)) << error;
  // Bytes left unread at the front when the buffer fills up must move
  // along with the new ones, in one piece.
  std::vector<uint8_t> sent = Pattern(kLineInputSize + 600);
  pty.Write(std::vector<uint8_t>(sent.begin(), sent.begin() + 100));
  ASSERT_EQ(WaitForUnread(port, 100), 100u);
  port.Consume(60);
  sent.erase(sent.begin(), sent.begin() + 60);

  std::thread writer([&] { pty.Write(std::vector<uint8_t>(sent.begin() + 40, sent.end())); });
  ASSERT_EQ(WaitForUnread(port, kLineInputSize), kLineInputSize);
  writer.join();
  std::vector<uint8_t> got;
  while (got.size() < sent.size()) {
    if (!port.ByteAvailable()) {
      ASSERT_EQ(loop.WaitForLine(port, 2000), WaitResult::kLineInput);
      continue;
    }
    got.push_back(static_cast<uint8_t>(port.ReadByte()));
  }
  EXPECT_EQ(got, sent);
  port.Close();
}

TEST_F(SerialTest, OutputArrivesCompleteAndInOrder) {
  Pty pty;
  std::string error;
  ASSERT_TRUE(port.Open(On(pty.path, 4000000), &error)) << error;
  std::vector<uint8_t> sent = Pattern(200000);
  std::vector<uint8_t> got;
  // The far side reads while the port writes: more than the kernel holds.
  std::thread reader([&] { got = pty.Read(sent.size()); });
  for (uint8_t b : sent) port.SendByte(b);
  port.Close();  // sends what is buffered
  reader.join();
  EXPECT_EQ(got, sent);
}

TEST_F(SerialTest, OutputIsPacedToTheLineSpeed) {
  // At 115200 bps a byte takes 86.8 microseconds; of 4096 bytes at most
  // one subpacket's worth may be queued ahead, so the rest takes its time.
  Pty pty;
  std::string error;
  ASSERT_TRUE(port.Open(On(pty.path, 115200), &error)) << error;
  std::thread reader([&] { pty.Read(4096); });
  auto start = std::chrono::steady_clock::now();
  for (uint8_t b : Pattern(4096)) port.SendByte(b);
  port.Flush();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reader.join();
  EXPECT_GE(seconds, (4096 - 1024 - 256) * 10.0 / 115200);
  port.Close();
}

TEST_F(SerialTest, HangUpOfThePseudoTerminalIsLostCarrier) {
  Pty pty;
  std::string error;
  ASSERT_TRUE(port.Open(On(pty.path), &error)) << error;
  EXPECT_TRUE(port.CarrierPresent());
  EXPECT_EQ(loop.WaitForLine(port, 100), WaitResult::kTimeout);
  close(pty.master);
  pty.master = -1;
  EXPECT_EQ(loop.WaitForLine(port, 5000), WaitResult::kHangup);
  EXPECT_FALSE(port.CarrierPresent());
  EXPECT_LT(clock.NowMs(), 5000);  // seen at once, not after the time-out
  // Output to a line that is gone is dropped, not waited for.
  for (uint8_t b : Pattern(3000)) port.SendByte(b);
  port.Flush();
  EXPECT_EQ(port.Unsent(), 0u);
  port.Close();
}

}  // namespace
}  // namespace quorlink
