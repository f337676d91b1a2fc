#include "serial/descriptor_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/program_loop.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace quorlink {
namespace {

struct LoopTest : ::testing::Test {
  LoopTest() {
    console.clock = &clock;
    console.keyboard = &keyboard;
    console.backend = &backend;
  }
  FakeClock clock;
  ScriptedKeyboard keyboard;
  NullBackend backend;
  Console console;
  ProgramLoop loop{console};
};

std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A socket pair as the line, as the tests of the framing use it and as a
// TCP connection will be: one descriptor both ways.
struct SocketTest : LoopTest {
  SocketTest() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    far = fds[1];
    near = fds[0];
    port = std::make_unique<DescriptorLine>(near, near);
  }
  ~SocketTest() override {
    port.reset();
    close(near);
    if (far >= 0) close(far);
  }
  void Send(const std::string& text) {
    ASSERT_EQ(write(far, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string Received() {
    char buffer[4096];
    ssize_t n = recv(far, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, n) : std::string();
  }
  int near = -1;
  int far = -1;
  std::unique_ptr<DescriptorLine> port;
};

TEST_F(SocketTest, WaitEndsAtOnceForAByteAndRunsOnTheClockOtherwise) {
  EXPECT_FALSE(port->ByteAvailable());
  EXPECT_EQ(loop.WaitForLine(*port, 30000), WaitResult::kTimeout);
  EXPECT_EQ(clock.NowMs(), 30000);  // a fake clock lets the time pass at once

  Send("Z");
  EXPECT_EQ(loop.WaitForLine(*port, 30000), WaitResult::kLineInput);
  EXPECT_EQ(clock.NowMs(), 30000);
  ASSERT_TRUE(port->ByteAvailable());
  EXPECT_EQ(port->ReadByte(), 'Z');

  keyboard.Press(kKeyEsc);
  EXPECT_EQ(loop.WaitForLine(*port, 30000), WaitResult::kKey);
  EXPECT_EQ(keyboard.keysRead(), 0);  // the key is left for the caller
}

// A keyboard that is only seen through its descriptor, as the terminal's is.
class PipeKeyboard : public Keyboard {
 public:
  PipeKeyboard() { EXPECT_EQ(pipe(fds_), 0); }
  ~PipeKeyboard() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  void Press(char key) { ASSERT_EQ(write(fds_[1], &key, 1), 1); }
  bool Present() const override { return true; }
  bool KeyWaiting() override { return false; }
  int ReadKey() override { return kKeyEsc; }
  int PollFds(int fds[2]) const override {
    fds[0] = fds_[0];
    return 1;
  }

 private:
  int fds_[2];
};

TEST_F(SocketTest, AKeyOnTheKeyboardDescriptorEndsTheWait) {
  PipeKeyboard pipeKeyboard;
  console.keyboard = &pipeKeyboard;
  EXPECT_EQ(loop.WaitForLine(*port, 1000), WaitResult::kTimeout);
  pipeKeyboard.Press(kKeyEsc);
  EXPECT_EQ(loop.WaitForLine(*port, 30000), WaitResult::kKey);
  EXPECT_EQ(clock.NowMs(), 1000);
  console.keyboard = &keyboard;
}

TEST_F(SocketTest, WaitSendsBufferedOutputFirst) {
  for (char c : std::string("rz\r")) port->SendByte(static_cast<uint8_t>(c));
  EXPECT_EQ(Received(), "");
  loop.WaitForLine(*port, 100);
  EXPECT_EQ(Received(), "rz\r");
}

TEST_F(SocketTest, PurgeDropsWhatWaitsInTheRingAndTheDevice) {
  Send("old bytes");
  ASSERT_TRUE(port->ByteAvailable());
  port->ReadByte();
  Send(" and more");
  port->PurgeInput();
  EXPECT_FALSE(port->ByteAvailable());
  Send("new");
  ASSERT_TRUE(port->ByteAvailable());
  EXPECT_EQ(port->ReadByte(), 'n');
}

TEST_F(SocketTest, BytesBeforeAHangUpAreReadBeforeTheCarrierIsLost) {
  Send("OO");
  close(far);
  far = -1;
  ASSERT_TRUE(port->ByteAvailable());
  port->Fill();  // meets the end of the line behind the two bytes
  EXPECT_TRUE(port->HungUp());
  EXPECT_TRUE(port->CarrierPresent());
  EXPECT_EQ(port->ReadByte(), 'O');
  EXPECT_EQ(port->ReadByte(), 'O');
  EXPECT_FALSE(port->CarrierPresent());
  EXPECT_EQ(loop.WaitForLine(*port, 1000), WaitResult::kHangup);
  // Writing to the closed line raises no SIGPIPE and loses nothing else.
  port->SendByte('x');
  port->Flush();
  EXPECT_EQ(port->Unsent(), 0u);
}

TEST_F(SocketTest, BlocksAndSpansTakeWhatWaits) {
  Send("header and data");
  uint8_t into[6];
  EXPECT_EQ(port->Read(into), 6u);
  EXPECT_EQ(std::string(into, into + 6), "header");
  std::span<const uint8_t> waiting = port->Buffered();
  EXPECT_EQ(std::string(waiting.begin(), waiting.end()), " and data");
  port->Consume(5);
  EXPECT_EQ(port->ReadByte(), 'd');
  EXPECT_EQ(port->Read(into), 3u);
  EXPECT_EQ(port->Read(into), 0u);  // nothing waits, nothing came
  port->Write(Pattern(3000));
  port->Flush();
  std::vector<uint8_t> got;
  while (got.size() < 3000) {
    uint8_t chunk[4096];
    ssize_t n = read(far, chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    got.insert(got.end(), chunk, chunk + n);
  }
  EXPECT_EQ(got, Pattern(3000));
}

// A terminal hands the bytes it read behind a session's first header to
// the session: they come before what waits and before what the device has.
TEST_F(SocketTest, BytesPutBackAreReadFirstAndInOrder) {
  const std::string first = "behind the header";
  EXPECT_TRUE(port->PutBack({reinterpret_cast<const uint8_t*>(first.data()), first.size()}));
  Send(" then the device");
  std::string got;
  while (port->ByteAvailable()) got += static_cast<char>(port->ReadByte());
  EXPECT_EQ(got, first + " then the device");

  // In front of bytes that wait, when the buffer's front has no room left.
  Send("abcdef");
  ASSERT_TRUE(port->Fill());
  port->Consume(2);  // "cdef" waits, two bytes of room at the front
  const std::vector<uint8_t> longer = Pattern(100);
  EXPECT_TRUE(port->PutBack(longer));
  std::vector<uint8_t> all(port->Buffered().begin(), port->Buffered().end());
  std::vector<uint8_t> expected = longer;
  expected.insert(expected.end(), {'c', 'd', 'e', 'f'});
  EXPECT_EQ(all, expected);
  port->Consume(all.size());

  // More than the buffer holds is refused whole.
  EXPECT_FALSE(port->PutBack(Pattern(kLineInputSize + 1)));
  EXPECT_FALSE(port->ByteAvailable());
  EXPECT_TRUE(port->PutBack(Pattern(kLineInputSize)));
  EXPECT_EQ(port->Buffered().size(), kLineInputSize);
}

TEST_F(SocketTest, SpeedIsWhatWasGivenAndNothingElse) {
  EXPECT_EQ(port->Speed(), 0);
  EXPECT_FALSE(port->CanSendBreak());
  DescriptorLine given(near, near, {.speed = 38400});
  EXPECT_EQ(given.Speed(), 38400);
}

TEST_F(SocketTest, PacedOutputTakesTheTimeOfTheGivenSpeed) {
  // At 115200 bps 4096 bytes with a subpacket and a write ahead take
  // at least about 0.24 s; unpaced they take no time at all.
  port = std::make_unique<DescriptorLine>(
      near, near, DescriptorLineOptions{.speed = 115200, .paceOutput = true});
  std::thread reader([&] {
    size_t got = 0;
    uint8_t chunk[4096];
    while (got < 4096) {
      ssize_t n = read(far, chunk, sizeof chunk);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
  auto start = std::chrono::steady_clock::now();
  port->Write(Pattern(4096));
  port->Flush();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reader.join();
  EXPECT_GE(seconds, (4096 - 1024 - 256) * 10.0 / 115200);
}

TEST_F(SocketTest, CloseLeavesTheDescriptorOpenAndBlockingAsFound) {
  EXPECT_TRUE(NonBlocking(near));
  port->SendByte('x');
  port->Close();
  EXPECT_FALSE(port->IsOpen());
  EXPECT_FALSE(NonBlocking(near));
  char c = 0;
  ASSERT_EQ(read(far, &c, 1), 1);  // sent before it let go
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(write(near, "y", 1), 1);  // still open
}

TEST(DescriptorLineTest, AnOwnedDescriptorIsClosedWithTheLine) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    DescriptorLine line{UniqueFd(fds[0])};
    line.SendByte('z');
  }
  char got[2];
  EXPECT_EQ(read(fds[1], got, 2), 1);  // the byte, then the end
  EXPECT_EQ(read(fds[1], got, 2), 0);
  close(fds[1]);
}

// Standard input and output as two pipes, as a program that runs the
// transfer on its pipes would give them.
struct PipeTest : LoopTest {
  PipeTest() {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    lineIn = in[0];
    farWrite = in[1];
    farRead = out[0];
    lineOut = out[1];
    port = std::make_unique<DescriptorLine>(lineIn, lineOut, DescriptorLineOptions{.speed = 9600});
  }
  ~PipeTest() override {
    port.reset();
    for (int fd : {lineIn, lineOut, farWrite, farRead})
      if (fd >= 0) close(fd);
  }
  int lineIn = -1, lineOut = -1, farWrite = -1, farRead = -1;
  std::unique_ptr<DescriptorLine> port;
};

TEST_F(PipeTest, BytesGoBothWaysOnTheirOwnDescriptors) {
  ASSERT_EQ(write(farWrite, "rz\r", 3), 3);
  EXPECT_EQ(loop.WaitForLine(*port, 1000), WaitResult::kLineInput);
  EXPECT_EQ(port->ReadByte(), 'r');
  // More than a pipe holds: the far side reads while it goes.
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t chunk[4096];
    while (got.size() < 70000) {
      ssize_t n = read(farRead, chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
  });
  port->Write(Pattern(70000));
  port->Flush();
  reader.join();
  EXPECT_EQ(got, Pattern(70000));
  EXPECT_TRUE(NonBlocking(lineIn));
  EXPECT_TRUE(NonBlocking(lineOut));
  port->Close();
  EXPECT_FALSE(NonBlocking(lineIn));
  EXPECT_FALSE(NonBlocking(lineOut));
}

TEST_F(PipeTest, TheEndOfTheInputIsAHangUpAfterItsBytes) {
  ASSERT_EQ(write(farWrite, "OO", 2), 2);
  close(farWrite);
  farWrite = -1;
  EXPECT_EQ(loop.WaitForLine(*port, 1000), WaitResult::kLineInput);
  EXPECT_TRUE(port->CarrierPresent());
  EXPECT_EQ(port->ReadByte(), 'O');
  EXPECT_EQ(port->ReadByte(), 'O');
  EXPECT_EQ(loop.WaitForLine(*port, 30000), WaitResult::kHangup);
  EXPECT_EQ(clock.NowMs(), 0);  // seen at once, not after the time-out
  EXPECT_FALSE(port->CarrierPresent());
}

TEST_F(PipeTest, OutputToAPipeWithoutReaderIsDroppedWithoutSigpipe) {
  // SIGPIPE keeps its default action: were it raised, the test would die.
  struct sigaction old, standard{};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, &old);
  close(farRead);
  farRead = -1;
  port->Write(Pattern(100));
  port->Flush();
  EXPECT_TRUE(port->HungUp());
  EXPECT_EQ(port->Unsent(), 0u);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigaction(SIGPIPE, &old, nullptr);
}
}  // namespace
}  // namespace quorlink
