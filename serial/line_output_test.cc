// How each kind of line cuts up its output: the block handed to the device
// per write, the queue limit, and what the device can tell of its queue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/descriptor_line.h"
#include "serial/line.h"
#include "serial/serial_port.h"

namespace quorlink {

// For the messages of failed comparisons.
void PrintTo(const OutputSizes& s, std::ostream* os) {
  *os << "{block " << s.block << ", queue limit " << s.queueLimit << "}";
}

namespace {

constexpr OutputSizes kUnpacedFast{kFastOutputSizes.block, 0};

// The far ends of the descriptors a case opens its line on; closed when
// the case is done.
struct Ends {
  ~Ends() {
    for (int fd : fds) close(fd);
  }
  int Keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
  // A pseudo-terminal's slave path, its master kept here.
  std::string Pty() {
    int master = Keep(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    grantpt(master);
    unlockpt(master);
    return ptsname(master);
  }
  std::vector<int> fds;
};

std::unique_ptr<Line> SerialOn(Ends& ends, int32_t baud) {
  auto port = std::make_unique<SerialPort>();
  std::string error;
  PortSettings settings;
  settings.device = ends.Pty();
  settings.baud = baud;
  EXPECT_TRUE(port->Open(settings, &error)) << error;
  return port;
}

std::unique_ptr<Line> SocketLine(Ends& ends, DescriptorLineOptions options) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ends.Keep(fds[1]);
  return std::make_unique<DescriptorLine>(UniqueFd(fds[0]), options);
}

// Standard input and output as pipes, the way a shell pipeline hands them.
std::unique_ptr<Line> PipeLine(Ends& ends, DescriptorLineOptions options) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  ends.Keep(in[1]);
  ends.Keep(out[0]);
  return std::make_unique<DescriptorLine>(ends.Keep(in[0]), ends.Keep(out[1]), options);
}

// A pseudo-terminal as standard input and output (an ssh session).
std::unique_ptr<Line> PtyAsStandardIo(Ends& ends, DescriptorLineOptions options) {
  int slave = ends.Keep(open(ends.Pty().c_str(), O_RDWR | O_NOCTTY));
  return std::make_unique<DescriptorLine>(slave, slave, options);
}

using Opener = std::function<std::unique_ptr<Line>(Ends&)>;
Opener Serial(int32_t baud) {
  return [baud](Ends& e) { return SerialOn(e, baud); };
}
Opener Socket(DescriptorLineOptions options) {
  return [options](Ends& e) { return SocketLine(e, options); };
}
Opener Pipes(DescriptorLineOptions options) {
  return [options](Ends& e) { return PipeLine(e, options); };
}
Opener PtyStandardIo(DescriptorLineOptions options) {
  return [options](Ends& e) { return PtyAsStandardIo(e, options); };
}

TEST(LineOutput, SizesAndQueueReportFollowTheKindOfLine) {
  struct Case {
    const char* line;
    Opener open;
    OutputSizes sizes;
    bool paced;
    bool queueReported;  // false: the device cannot tell, nothing is asked
  } cases[] = {
      {"pseudo-terminal as the device at 9600", Serial(9600), kSlowSerialOutputSizes, true, false},
      {"pseudo-terminal as the device at 57600", Serial(57600), kSlowSerialOutputSizes, true,
       false},
      {"pseudo-terminal as the device at 115200", Serial(115200), kSerialOutputSizes, true, false},
      {"pseudo-terminal as the device at 4000000, a UART's top speed", Serial(4'000'000),
       kSerialOutputSizes, true, false},
      {"pseudo-terminal as the device at 2000000000", Serial(2'000'000'000), kFastOutputSizes, true,
       false},
      {"socket without a speed (TCP)", Socket({}), kUnpacedFast, false, true},
      {"socket paced at 9600 (TCP with -S9600)", Socket({9600, true}), kSlowSerialOutputSizes, true,
       true},
      {"socket given a speed but not paced", Socket({9600, false}), kUnpacedFast, false, true},
      {"pacing asked for without a speed", Socket({0, true}), kUnpacedFast, false, true},
      {"pipes as standard input and output", Pipes({}), kUnpacedFast, false, true},
      {"pipes paced at 115200", Pipes({115200, true}), kSerialOutputSizes, true, true},
      {"pseudo-terminal as standard input and output", PtyStandardIo({}), kUnpacedFast, false,
       false},
      {"pseudo-terminal as standard input and output with -S38400", PtyStandardIo({38400, true}),
       kSlowSerialOutputSizes, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Ends ends;
    std::unique_ptr<Line> line = c.open(ends);
    EXPECT_EQ(line->Sizes(), c.sizes);
    EXPECT_EQ(line->Paced(), c.paced);
    // Something unread on the way: a device that tells reports it.
    line->SendByte('x');
    line->Flush();
    if (c.queueReported) {
      EXPECT_GE(line->OutputQueued(), 0);
    } else {
      EXPECT_EQ(line->OutputQueued(), kQueueUnknown);
    }
  }
}

TEST(LineOutput, SizesGrowWithTheSpeedAndNeverPastASubpacketAtSerialSpeeds) {
  struct Case {
    int32_t speed;
    bool paced;
    OutputSizes sizes;
  } cases[] = {
      {300, true, kSlowSerialOutputSizes},
      {kFullSubpacketBps - 1, true, kSlowSerialOutputSizes},
      {kFullSubpacketBps, true, kSerialOutputSizes},
      {kFastLineBps - 1, true, kSerialOutputSizes},
      {kFastLineBps, true, kFastOutputSizes},
      {9600, false, kUnpacedFast},
      {0, false, kUnpacedFast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.speed) + (c.paced ? " paced" : " unpaced"));
    EXPECT_EQ(OutputSizesFor(c.speed, c.paced), c.sizes);
  }
  // An error at serial speeds costs at most a subpacket in the queue.
  EXPECT_LE(kSerialOutputSizes.queueLimit, 1024);
  EXPECT_LT(kSlowSerialOutputSizes.queueLimit, kSerialOutputSizes.queueLimit);
  EXPECT_GT(kFastOutputSizes.block, kSerialOutputSizes.block);
  EXPECT_GE(kFastOutputSizes.queueLimit, static_cast<int64_t>(kFastOutputSizes.block));
}

TEST(LineOutput, EachWriteCarriesOneBlock) {
  // A packet socket keeps the boundaries of the writes.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  UniqueFd far(fds[1]);
  DescriptorLine line{UniqueFd(fds[0])};
  const size_t block = line.Sizes().block;
  std::vector<uint8_t> bytes(2 * block + block / 2, 'z');
  line.Write(bytes);
  line.Flush();
  std::vector<size_t> writes;
  std::vector<uint8_t> buffer(4 * block);
  for (ssize_t n; (n = recv(far.get(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
    writes.push_back(static_cast<size_t>(n));
  EXPECT_EQ(writes, (std::vector<size_t>{block, block, block / 2}));
}

TEST(LineOutput, APipeReportsWhatItsReaderHasNotTaken) {
  Ends ends;
  std::unique_ptr<Line> line = PipeLine(ends, {});
  const int reader = ends.fds[1];
  std::vector<uint8_t> bytes(100, 'p');
  line->Write(bytes);
  EXPECT_EQ(line->OutputQueued(), 0);  // still in the line's buffer
  line->Flush();
  EXPECT_EQ(line->OutputQueued(), 100);
  uint8_t taken[40];
  ASSERT_EQ(read(reader, taken, sizeof taken), 40);
  EXPECT_EQ(line->OutputQueued(), 60);
}

TEST(LineOutput, ASocketReportsWhatItsPeerHasNotTaken) {
  Ends ends;
  std::unique_ptr<Line> line = SocketLine(ends, {});
  const int peer = ends.fds[0];
  EXPECT_EQ(line->OutputQueued(), 0);
  std::vector<uint8_t> bytes(100, 's');
  line->Write(bytes);
  line->Flush();
  EXPECT_GE(line->OutputQueued(), 100);
  uint8_t taken[100];
  ASSERT_EQ(read(peer, taken, sizeof taken), 100);
  EXPECT_EQ(line->OutputQueued(), 0);
}

TEST(LineOutput, ACheckBetweenWritesReadsTheDeviceOnlyAfterOutputWentOut) {
  Ends ends;
  std::unique_ptr<Line> line = SocketLine(ends, {});
  const int far = ends.fds[0];
  EXPECT_FALSE(line->InputMayWait());  // read: nothing there
  ASSERT_EQ(write(far, "A", 1), 1);
  // Nothing went out since the device was found empty: no read.
  EXPECT_FALSE(line->InputMayWait());
  line->SendByte('q');
  EXPECT_FALSE(line->InputMayWait());  // still in the buffer
  line->Flush();
  EXPECT_TRUE(line->InputMayWait());  // read now
  EXPECT_EQ(line->ReadByte(), 'A');
  // A full read of what came: the device is known to be empty again.
  EXPECT_FALSE(line->InputMayWait());
  // The plain check always reads.
  ASSERT_EQ(write(far, "B", 1), 1);
  EXPECT_TRUE(line->ByteAvailable());
  EXPECT_TRUE(line->InputMayWait());  // bytes already in the buffer
}

}  // namespace
}  // namespace quorlink
