// ESC while a sender streams subpackets: the program's loop sees it within
// one of its passes at any line speed, not once the subpacket has gone out
// (at 300 bps a 1024-byte subpacket takes 34 s).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "zmodem/framing_test_line.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

// The far side takes everything off the line as it comes.
class FarReader {
 public:
  explicit FarReader(int fd)
      : thread_([this, fd] {
          uint8_t chunk[4096];
          while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return;
            bytes_ += n;
          }
        }) {}
  ~FarReader() {
    stop_ = true;
    thread_.join();
  }
  int64_t bytes() const { return bytes_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> bytes_{0};
  std::thread thread_;
};

// ESC is pressed at pressAtMs on the clock or once the far side has read
// pressAfterBytes, whichever comes first; pressedAtMs says when.
class EscapeAt : public Keyboard {
 public:
  EscapeAt(Clock& clock, const FarReader& far, int64_t pressAtMs, int64_t pressAfterBytes)
      : clock_(clock), far_(far), pressAtMs_(pressAtMs), pressAfterBytes_(pressAfterBytes) {}
  bool Present() const override { return true; }
  bool KeyWaiting() override {
    if (pressedAtMs < 0 && clock_.NowMs() >= pressAtMs_)
      pressedAtMs = pressAtMs_;
    else if (pressedAtMs < 0 && far_.bytes() >= pressAfterBytes_)
      pressedAtMs = clock_.NowMs();
    return pressedAtMs >= 0 && !read_;
  }
  int ReadKey() override {
    read_ = true;
    return kKeyEsc;
  }
  int PollFds(int[2]) const override { return 0; }
  int64_t pressedAtMs = -1;

 private:
  Clock& clock_;
  const FarReader& far_;
  int64_t pressAtMs_;
  int64_t pressAfterBytes_;
  bool read_ = false;
};

// The longest a pass of the loop takes (the line's longest output wait,
// serial/line.cc), with room for a loaded machine.
constexpr int64_t kLongestPassMs = 1000;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

TEST(StopWhileStreaming, EscIsSeenWithinOnePassOfTheLoopAtEverySpeed) {
  struct Case {
    int32_t speed;
    bool paced;
    int64_t pressAfterMs;     // of real time: a paced line takes it
    int64_t pressAfterBytes;  // for the unpaced line
  };
  const Case cases[] = {
      {300, true, 1200, kNever},
      {115200, true, 300, kNever},
      {115200, false, kNever, 20000},
  };
  const std::vector<uint8_t> data(1024, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.speed << " bps" << (c.paced ? ", paced" : ""));
    TestLine line(c.speed, c.paced);
    FarReader far(line.farEnd);
    Clock& clock = SystemClock();
    const int64_t startMs = clock.NowMs();
    EscapeAt keyboard(clock, far, c.pressAfterMs == kNever ? kNever : startMs + c.pressAfterMs,
                      c.pressAfterBytes);
    line.console.keyboard = &keyboard;
    OutputWaitScope waits(*line.port, line.loop);
    // Long enough at every speed that the stream is still going when ESC
    // comes: at 300 bps a single subpacket takes 34 s.
    constexpr int kSubpackets = 200;
    int begunAfterPress = 0;
    bool stopped = false;
    try {
      for (int i = 0; i < kSubpackets; ++i) {
        CheckForEscape(line.link);
        if (keyboard.pressedAtMs >= 0) ++begunAfterPress;
        SendDataSubpacket(line.link, data, ZCRCG);
      }
      line.port->Flush();
    } catch (const TransferStopped& stop) {
      stopped = !stop.noAnswer;
    }
    ASSERT_TRUE(stopped);
    ASSERT_GE(keyboard.pressedAtMs, 0);
    const int64_t delayMs = clock.NowMs() - keyboard.pressedAtMs;
    std::printf("%7d bps%s: ESC after %lld ms, stopped %lld ms later, %d subpackets begun after\n",
                c.speed, c.paced ? " paced" : "      ",
                static_cast<long long>(keyboard.pressedAtMs - startMs),
                static_cast<long long>(delayMs), begunAfterPress);
    EXPECT_LE(delayMs, kLongestPassMs);
    EXPECT_LE(begunAfterPress, 1);
    // No subpacket went out whole behind the ESC: the stop cut into the
    // one on its way, or came before the next began.
    EXPECT_LT(far.bytes(), static_cast<int64_t>(kSubpackets) * 1024);
  }
}

}  // namespace
}  // namespace quorlink
