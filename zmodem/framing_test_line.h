// A link whose line is one end of a socket pair, for tests, fuzzing and
// benchmarks: the other end is the far side of the line. The clock is a
// FakeClock, so long time-outs pass at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "display/status_screen.h"
#include "display/status_window.h"
#include "driver/program_loop.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "serial/descriptor_line.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/link.h"
#include "zmodem/timed_input.h"

namespace quorlink {

// Counts as a terminal (so that messages stay on the screen and do not go
// to standard error) but shows nothing.
class QuietBackend : public NullBackend {
 public:
  bool IsTerminal() const override { return true; }
};

// The test's line: a DescriptorLine whose carrier the test may drop, as
// DCD drops on a serial device with -CD.
class CarrierTestLine : public DescriptorLine {
 public:
  using DescriptorLine::DescriptorLine;
  void SetCarrierForTest(bool present) { SetCarrier(present); }
};

struct TestLine {
  // speed: the line speed the framing is told (bits per second); paced:
  // the port holds its output to that speed, as a serial device does.
  explicit TestLine(int32_t speed = 9600, bool paced = false);
  ~TestLine();
  TestLine(const TestLine&) = delete;
  TestLine& operator=(const TestLine&) = delete;

  // What the far side sends.
  void Feed(const std::vector<uint8_t>& bytes);
  void Feed(std::string_view bytes);
  // Everything the port has put on the line since the last call.
  std::vector<uint8_t> Sent();
  // The far side goes away.
  void HangUp();
  // The "Last Message" field of the status window, without trailing blanks.
  std::string Message() const;

  FakeClock clock;
  ScriptedKeyboard keyboard;
  QuietBackend backend;
  Console console;
  StatusDisplay status;
  StatusWindow window{status};
  ProgramLoop loop{console};
  std::unique_ptr<CarrierTestLine> port;
  Link link;
  int farEnd = -1;
};

// How the tests' failures show the readers' results.
void PrintTo(const LineByte& b, std::ostream* os);
void PrintTo(SubpacketEnd end, std::ostream* os);

std::vector<uint8_t> Bytes(std::string_view text);
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts);

}  // namespace quorlink
