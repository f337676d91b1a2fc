// The port on both ends of the line simulator: what the end-to-end runs
// rely on.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "driver/program_loop.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "serial/serial_port.h"
#include "tools/linesim_process.h"

namespace quorlink {
namespace {

struct End {
  FakeClock clock;
  ScriptedKeyboard keyboard;
  NullBackend backend;
  Console console;
  ProgramLoop loop{console};
  SerialPort port;
  End() {
    console.clock = &clock;
    console.keyboard = &keyboard;
    console.backend = &backend;
  }
  bool Open(const std::string& path, int32_t baud) {
    PortSettings s;
    s.device = path;
    // As the program starts: the speed is probed, then the port opened.
    s.baud = baud > 0 ? baud : ProbeCurrentBaud(path);
    std::string error;
    bool ok = port.Open(s, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  // Everything that arrives until count bytes came or the line hung up.
  std::vector<uint8_t> Take(size_t count, int waits = 400) {
    std::vector<uint8_t> got;
    while (got.size() < count && waits > 0) {
      if (port.ByteAvailable()) {
        got.push_back(static_cast<uint8_t>(port.ReadByte()));
        continue;
      }
      if (!port.CarrierPresent()) break;
      // A fake clock does not wait, so the real time passes here.
      if (loop.WaitForLine(port, 10) == WaitResult::kTimeout) {
        poll(nullptr, 0, 10);
        --waits;
      }
    }
    return got;
  }
};

std::vector<uint8_t> Pattern(size_t count, unsigned salt) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 200 + salt);
  return bytes;
}

TEST(SerialOverLinesimTest, BothWaysAtSpeedThenAHangUpIsLostCarrier) {
  Linesim sim(LINESIM_PATH, {"--speed", "115200", "--grace", "200"});
  End a, b;
  ASSERT_TRUE(a.Open(sim.pathA, 0));
  ASSERT_TRUE(b.Open(sim.pathB, 115200));
  EXPECT_EQ(a.port.settings().baud, 115200);  // the simulated line's speed

  const std::vector<uint8_t> toB = Pattern(6000, 1), toA = Pattern(300, 2);
  for (uint8_t x : toB) a.port.SendByte(x);
  for (uint8_t x : toA) b.port.SendByte(x);
  a.port.Flush();
  b.port.Flush();
  std::vector<uint8_t> got = b.Take(toB.size());
  ASSERT_EQ(got.size(), toB.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], toB[i]) << i;
  EXPECT_EQ(a.Take(toA.size()), toA);

  // The last bytes before a close still arrive, then the carrier is gone.
  for (uint8_t x : std::string("OO")) a.port.SendByte(x);
  a.port.Close();
  EXPECT_EQ(b.Take(10), std::vector<uint8_t>({'O', 'O'}));
  EXPECT_FALSE(b.port.CarrierPresent());
  EXPECT_EQ(b.loop.WaitForLine(b.port, 100), WaitResult::kHangup);
  b.port.Close();
  EXPECT_EQ(sim.Wait(10), 0);
}

}  // namespace
}  // namespace quorlink
