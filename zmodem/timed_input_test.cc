#include "zmodem/timed_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "platform/keyboard.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/framing_test_line.h"
#include "zmodem/receive_session.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

// A fake clock that runs an action whenever the program polls the line,
// so that bytes can arrive in the middle of a wait.
class ArrivingClock : public FakeClock {
 public:
  std::function<void(int64_t nowMs)> onPoll;
  int polls = 0;
  int Poll(pollfd* fds, int count, int timeoutMs) override {
    ++polls;
    if (onPoll) onPoll(NowMs());
    return FakeClock::Poll(fds, count, timeoutMs);
  }
};

LineByte Byte(uint8_t b) { return {LinkResult::kOk, b}; }
const LineByte kTimedOut{LinkResult::kTimeout};
const LineByte kLineLost{LinkResult::kNoCarrier};

class TimedInput : public ::testing::Test {
 protected:
  TimedInput() { line.console.clock = &clock; }
  ArrivingClock clock;
  TestLine line;
  Link& link = line.link;
};

TEST_F(TimedInput, NothingOnTheLineTimesOutAfterTheCountOfWaits) {
  struct Case {
    int32_t tenths;
    int64_t waitedMs;
  };
  for (Case c : {Case{1, 100}, Case{0, 100}, Case{-5, 100}, Case{600, 60000}}) {
    NoteProgress(link);  // each read within the session's answer time-out
    int64_t start = clock.NowMs();
    EXPECT_EQ(ReadTimedByte(link, c.tenths), kTimedOut) << c.tenths;
    EXPECT_EQ(clock.NowMs() - start, c.waitedMs) << c.tenths;
  }
}

TEST_F(TimedInput, AByteThatArrivesDuringAWaitIsTakenAtOnce) {
  clock.onPoll = [&](int64_t now) {
    if (now == 5000) line.Feed("Z");
  };
  EXPECT_EQ(ReadTimedByte(link, 600), Byte('Z'));
  // The wait that saw it ended without letting its 100 ms pass.
  EXPECT_EQ(clock.NowMs(), 5000);
}

TEST_F(TimedInput, WithACountOfOneTheLineIsLookedAtOnce) {
  // The byte arrives during the only wait: the read still times out and
  // the byte is left for the next read.
  clock.onPoll = [&](int64_t) {
    if (clock.polls == 1) line.Feed("Q");
  };
  EXPECT_EQ(ReadTimedByte(link, 1), kTimedOut);
  EXPECT_EQ(ReadTimedByte(link, 1), Byte('Q'));
  EXPECT_EQ(ReadTimedByte(link, 1), kTimedOut);
}

TEST_F(TimedInput, DefaultReadUsesTheReadTimeout) {
  link.readTimeout = 37;
  EXPECT_EQ(ReadByteDefault(link), kTimedOut);
  EXPECT_EQ(clock.NowMs(), 3700);
  line.Feed(std::vector<uint8_t>{0xFF, 0x00});
  EXPECT_EQ(ReadByteDefault(link), Byte(0xFF));
  EXPECT_EQ(ReadByteDefault(link), Byte(0x00));
}

TEST_F(TimedInput, NoParityReadClearsBitSevenAndSkipsXonXoff) {
  line.Feed(std::vector<uint8_t>{0x91, 0x13, 0xAA, 0xC1, 0x11, 0x93, 0x80});
  EXPECT_EQ(ReadNoParityByte(link), Byte(0x2A));
  EXPECT_EQ(ReadNoParityByte(link), Byte(0x41));
  EXPECT_EQ(ReadNoParityByte(link), Byte(0x00));
  EXPECT_EQ(ReadNoParityByte(link), kTimedOut);
}

TEST_F(TimedInput, OtherKeysAreSwallowedAndTheWaitGoesOn) {
  line.keyboard.Press('x');
  EXPECT_EQ(ReadTimedByte(link, 5), kTimedOut);
  EXPECT_EQ(clock.NowMs(), 500);
  EXPECT_EQ(line.keyboard.keysRead(), 1);

  // A key that ends a wait early uses up that wait's tenth.
  line.keyboard.Press('x');
  line.keyboard.Press(' ');
  EXPECT_EQ(ReadTimedByte(link, 5), kTimedOut);
  EXPECT_EQ(clock.NowMs(), 900);
  EXPECT_EQ(line.keyboard.keysRead(), 3);

  line.keyboard.Press('y');
  line.Feed("A");
  EXPECT_EQ(ReadTimedByte(link, 5), Byte('A'));
  EXPECT_FALSE(line.keyboard.KeyWaiting());
}

TEST_F(TimedInput, LostCarrierIsReportedBeforeWaitingBytes) {
  line.Feed("abc");
  ASSERT_TRUE(line.port->ByteAvailable());
  line.port->SetCarrierForTest(false);  // what the port notes when DCD drops with -CD
  EXPECT_EQ(ReadTimedByte(link, 100), kLineLost);
  EXPECT_EQ(ReadNoParityByte(link), kLineLost);
  EXPECT_EQ(clock.NowMs(), 0);
  line.port->SetCarrierForTest(true);
  EXPECT_EQ(ReadTimedByte(link, 100), Byte('a'));

  // A far side that goes away: what it sent before is still read, then
  // the line counts as lost at once instead of timing out.
  line.HangUp();
  EXPECT_EQ(ReadTimedByte(link, 100), Byte('b'));
  EXPECT_EQ(ReadTimedByte(link, 100), Byte('c'));
  EXPECT_EQ(ReadTimedByte(link, 100), kLineLost);
  EXPECT_EQ(clock.NowMs(), 0);
}

// ESC unwinds the read with nothing sent and the waiting byte left unread;
// the driver, which catches the stop, then sends the cancel sequence.
TEST_F(TimedInput, EscapeUnwindsTheReadAndTheCancelSequenceFollows) {
  line.keyboard.Press(kKeyEsc);
  line.Feed("data that is never read");
  EXPECT_THROW(ReadTimedByte(link, 100), TransferStopped);
  EXPECT_TRUE(line.Sent().empty());
  SendCancel(link);
  std::vector<uint8_t> expected(8, 0x18);
  expected.insert(expected.end(), 10, 0x08);
  EXPECT_EQ(line.Sent(), expected);
  EXPECT_EQ(line.Message(), "Sending CANcel");
}

// Other keys are dropped without stopping anything.
TEST_F(TimedInput, OtherKeysAreDropped) {
  line.keyboard.Press('x');
  line.Feed("A");
  EXPECT_EQ(ReadTimedByte(link, 100), Byte('A'));
  EXPECT_EQ(line.keyboard.keysRead(), 1);
}

// A stop unwinds a whole session out of its wait (ESC from the keyboard,
// SIGTERM through the stop-signal pipe); a hang-up ends it as a result.
TEST(StopTest, StopUnwindsTheSessionAndAHangUpReturnsFailure) {
  FileServices files;
  HeadlessQuestions headless;
  files.questions = &headless;
  InstallStopSignals();
  {
    TestLine line;
    line.keyboard.Press(kKeyEsc);
    EXPECT_THROW(ReceiveFiles(line.link, files, 9600, {}), TransferStopped);
    // Only the ZRINIT went out: the cancel is the driver's to send.
    std::vector<uint8_t> sent = line.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x18), 1);  // the ZDLE of the header
  }
  {
    std::unique_ptr<Keyboard> signalsOnly = MakeTerminalKeyboard(-1);
    TestLine line;
    line.console.keyboard = signalsOnly.get();
    std::raise(SIGTERM);
    EXPECT_THROW(ReceiveFiles(line.link, files, 9600, {}), TransferStopped);
    ClearStopSignal();
  }
  {
    TestLine line;
    line.HangUp();
    EXPECT_FALSE(ReceiveFiles(line.link, files, 9600, {}));
  }
}

// Counts the wait reports, with the last one's figures.
class WaitCounter : public NoTransferEvents {
 public:
  void Waiting(int64_t quietMs, int tryNumber, int tryLimit) override {
    ++reports;
    lastQuietMs = quietMs;
    lastTry = tryNumber;
    lastLimit = tryLimit;
  }
  int reports = 0;
  int64_t lastQuietMs = 0;
  int lastTry = 0, lastLimit = 0;
};

TEST_F(TimedInput, TheAnswerTimeOutEndsEveryReadOnceTheFarSideIsQuietTooLong) {
  WaitCounter waits;
  link.events = &waits;
  link.answerTimeoutMs = 25000;
  SetTry(link, 2, 5);
  NoteProgress(link);
  // Two reads of ten seconds time out as usual, each second reported.
  EXPECT_EQ(ReadTimedByte(link, 100), kTimedOut);
  EXPECT_EQ(ReadTimedByte(link, 100), kTimedOut);
  EXPECT_EQ(waits.reports, 19);
  EXPECT_EQ(waits.lastQuietMs, 19000);
  EXPECT_EQ(waits.lastTry, 2);
  EXPECT_EQ(waits.lastLimit, 5);
  // Progress starts the time again; bytes that are not progress do not.
  NoteProgress(link);
  line.Feed("ab");
  EXPECT_EQ(ReadTimedByte(link, 100), Byte('a'));
  EXPECT_EQ(ReadTimedByte(link, 100), Byte('b'));
  const int64_t quietFrom = clock.NowMs();
  bool noAnswer = false;
  try {
    for (;;) ReadTimedByte(link, 100);
  } catch (const TransferStopped& stop) {
    noAnswer = stop.noAnswer;
  }
  EXPECT_TRUE(noAnswer);
  EXPECT_EQ(clock.NowMs() - quietFrom, 25000);
}

TEST_F(TimedInput, AFloodThatNeverLetsTheReadWaitIsTimedToo) {
  link.answerTimeoutMs = 1000;
  NoteProgress(link);
  clock.Advance(1000);
  // Bytes keep coming: the clock is looked at every few thousand of them.
  std::string flood(20000, 'x');
  line.Feed(flood);
  int read = 0;
  EXPECT_THROW(for (;; ++read) ReadTimedByte(link, 100), TransferStopped);
  EXPECT_LT(read, 8192);
}

TEST_F(TimedInput, AHeaderSearchEndsAtItsTimeOutWhatTricklesIn) {
  // One byte a second never lets a read time out: the search still ends
  // as a bad header once a read's time-out has passed. A header with a
  // long run of pads before it is still a header.
  struct Case {
    const char* what;
    char trickle;
  } cases[] = {{"a pad a second", '*'}, {"a garbage byte a second", 'x'}};
  // A search without a time budget would end here, by the answer time-out.
  link.answerTimeoutMs = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link.readTimeout = 100;
    NoteProgress(link);
    const int64_t start = clock.NowMs();
    int64_t nextByteMs = start;
    clock.onPoll = [&](int64_t now) {
      if (now >= nextByteMs) {
        line.Feed(std::string(1, c.trickle));
        nextByteMs += 1000;
      }
    };
    EXPECT_EQ(FrameCode(ReceiveHeader(link)), kReceivedError);
    EXPECT_GE(clock.NowMs() - start, 10000);
    EXPECT_LE(clock.NowMs() - start, 11000);
    EXPECT_EQ(line.Message(), "Garbage count exceeded");
    clock.onPoll = nullptr;
    line.port->PurgeInput();
  }
  const std::string zfin =
      "**\x18"
      "B0800000000022d\r\x8a";
  line.Feed(std::string(15, '*') + zfin);
  EXPECT_EQ(FrameCode(ReceiveHeader(link)), ZFIN);
}

}  // namespace
}  // namespace quorlink
