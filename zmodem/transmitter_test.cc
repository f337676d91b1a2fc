/*
 * Checks the sending side byte for byte: frames go into the near end of a test line, and what
 * arrives at its far end is compared with lists written out by hand or worked out from the escape
 * rules. Sent() hands over the bytes that came since its last call, so a step reads its own bytes
 * before the next one sends. Time is faked: the clocks note the pauses or raise a stop signal in
 * them. The link carries the block check and the last escaped byte from one send to the next, so
 * tests set them where the expected bytes depend on them.
 */
#include "zmodem/transmitter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "zmodem/framing_test_line.h"

namespace quorlink {
namespace {

using ByteList = std::vector<uint8_t>;

// A fake clock that notes each pause and how many bytes had reached the
// far end when it began.
class PauseRecorder : public FakeClock {
 public:
  // Borrowed from the test line; the fixture fills it in once both are built.
  int farEnd = -1;
  std::vector<std::pair<int, int>> pauses;  // (ms, bytes on the line)
  void Wait(int ms) override {
    int waiting = 0;
    // FIONREAD counts the bytes not yet read at the far end, so the figure adds up until the test
    // calls Sent(). It is taken before the time moves on, as the state at the start of the pause.
    ioctl(farEnd, FIONREAD, &waiting);
    pauses.emplace_back(ms, waiting);
    FakeClock::Wait(ms);
  }
};

class Transmitter : public ::testing::Test {
 protected:
  Transmitter() {
    // Runs after both members are built. The clock is declared first and so destroyed last: the
    // console's pointer to it stays good while the line is torn down.
    clock.farEnd = line.farEnd;
    line.console.clock = &clock;
  }
  PauseRecorder clock;
  TestLine line;
  Link& link = line.link;
};

struct SendCase {
  const char* name;
  std::function<void(Link&)> send;
  ByteList expected;
  // Empty means that the send must not pause at all.
  std::vector<int> pausesMs;
};

TEST_F(Transmitter, HeadersAndSubpacketsComeOutToTheByte) {
  const Header zero = {0, 0, 0, 0};
  // Position 0x00012345, low byte first: the ZRPOS case below shows it as the digits 45230100
  // between the type 09 and the check 9602.
  const Header rpos = {0x45, 0x23, 0x01, 0x00};
  const Header fileFlags = {0, 0, 2, 3};
  const uint8_t abc[3] = {0x61, 0x62, 0x63};
  const uint8_t awkward[5] = {0x40, 0x0D, 0x11, 0x18, 0x7F};
  const ByteList hexStart = {0x2A, 0x2A, 0x18, 0x42};
  const std::vector<SendCase> cases = {
      {"hex ZRQINIT",
       [&](Link& q) { SendHexHeader(q, ZRQINIT, zero); },
       Join({hexStart, ByteList(14, 0x30), {0x0D, 0x8A, 0x11}}),
       {}},
      {"hex ZFIN without XON",
       [&](Link& q) { SendHexHeader(q, ZFIN, zero); },
       Join({hexStart, Bytes("0800000000022d"), {0x0D, 0x8A}}),
       {}},
      {"hex ZACK without XON",
       [&](Link& q) { SendHexHeader(q, ZACK, zero); },
       Join({hexStart, Bytes("0300000000eed2"), {0x0D, 0x8A}}),
       {}},
      {"hex ZRPOS",
       [&](Link& q) { SendHexHeader(q, ZRPOS, rpos); },
       Join({hexStart, Bytes("09452301009602"), {0x0D, 0x8A, 0x11}}),
       {}},
      {"binary ZDATA CRC-16",
       [&](Link& q) { SendBinaryHeader(q, ZDATA, zero, BlockCheck::kCrc16); },
       {0x2A, 0x18, 0x41, 0x0A, 0, 0, 0, 0, 0x46, 0xAE},
       {}},
      {"binary ZDATA CRC-32",
       [&](Link& q) { SendBinaryHeader(q, ZDATA, zero, BlockCheck::kCrc32); },
       {0x2A, 0x18, 0x43, 0x0A, 0, 0, 0, 0, 0xBC, 0xEF, 0x92, 0x8C},
       {}},
      {"binary ZFILE CRC-16 pauses",
       [&](Link& q) { SendBinaryHeader(q, ZFILE, fileFlags, BlockCheck::kCrc16); },
       {0x2A, 0x18, 0x41, 0x04, 0, 0, 0x02, 0x03, 0xDF, 0x07},
       {500}},
      {"subpacket ZCRCE CRC-16",
       [&](Link& q) {
         // No header goes out before the subpacket here, so the check that a header would have
         // left in the link is set by hand.
         q.txCheck = BlockCheck::kCrc16;
         SendDataSubpacket(q, abc, ZCRCE);
       },
       {0x61, 0x62, 0x63, 0x18, 0x68, 0x69, 0xBA},
       {}},
      {"subpacket ZCRCE CRC-32",
       [&](Link& q) {
         q.txCheck = BlockCheck::kCrc32;
         // The CRC-32 goes out low byte first and the CRC-16 above high byte first. Both cover the
         // frame end as well as the data, but not the ZDLE between them.
         SendDataSubpacket(q, abc, ZCRCE);
       },
       {0x61, 0x62, 0x63, 0x18, 0x68, 0x3A, 0x81, 0x34, 0xE4},
       {}},
      {"empty subpacket",
       [&](Link& q) {
         q.txCheck = BlockCheck::kCrc16;
         // With no data the check covers the frame end alone.
         SendDataSubpacket(q, {}, ZCRCE);
       },
       {0x18, 0x68, 0xED, 0xAE},
       {}},
      {"escapes and ZCRCW CRC-16",
       [&](Link& q) {
         q.txCheck = BlockCheck::kCrc16;
         // 0x40 goes bare, and the CR behind it becomes 18 4D; 0x11 and 0x18 become 18 51 and 18
         // 58, and 0x7F stays bare. The check 0x0911 is escaped by the same rule, giving 09 18 51,
         // while the closing XON goes out bare.
         SendDataSubpacket(q, awkward, ZCRCW);
       },
       {0x40, 0x18, 0x4D, 0x18, 0x51, 0x18, 0x58, 0x7F, 0x18, 0x6B, 0x09, 0x18, 0x51, 0x11},
       {500}},
      {"ZCRCW with CRC-32 has no XON and no pause",
       [&](Link& q) {
         q.txCheck = BlockCheck::kCrc32;
         // The CRC-32 branch returns before the XON and the pause are reached.
         SendDataSubpacket(q, {}, ZCRCW);
       },
       {0x18, 0x6B, 0x5D, 0x57, 0x62, 0x08},
       {}},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The check bytes of the case before could end in an "@" and change how a leading CR goes out;
    // with 0 here the cases don't depend on their order.
    link.lastEscapedByte = 0;
    clock.pauses.clear();
    c.send(link);
    ByteList sent = line.Sent();
    EXPECT_EQ(sent, c.expected);
    // Must stop the test on a mismatch, since the loop below indexes both lists.
    ASSERT_EQ(clock.pauses.size(), c.pausesMs.size());
    for (size_t i = 0; i < c.pausesMs.size(); ++i) {
      EXPECT_EQ(clock.pauses[i].first, c.pausesMs[i]);
      // The pause starts only once everything before it is on the line.
      EXPECT_EQ(clock.pauses[i].second, static_cast<int>(sent.size()));
    }
  }
}

TEST_F(Transmitter, HeadersSetTheCheckOfTheFrame) {
  const Header zero = {};
  SendBinaryHeader(link, ZDATA, zero, BlockCheck::kCrc32);
  EXPECT_EQ(link.txCheck, BlockCheck::kCrc32);
  // Sent after a CRC-32 header so that the change shows: a hex header puts the link back to
  // CRC-16, and a subpacket behind it would follow.
  SendHexHeader(link, ZACK, zero);
  EXPECT_EQ(link.txCheck, BlockCheck::kCrc16);
  SendBinaryHeader(link, ZDATA, zero, BlockCheck::kCrc16);
  EXPECT_EQ(link.txCheck, BlockCheck::kCrc16);
}

TEST_F(Transmitter, EscapesExactlyTheListedBytesInEachMode) {
  // By the low seven bits: always escaped, and CR only behind "@" unless
  // newlines are escaped, which also escapes LF.
  const ByteList always = {0x10, 0x11, 0x13, 0x18};
  for (EscapeMode mode : {EscapeMode::kFraming, EscapeMode::kNewlines}) {
    link.escapeMode = mode;
    const bool newlines = mode == EscapeMode::kNewlines;
    // Tries each pair of neighbouring bytes, high bit set or not: 0x8D after 0xC0 counts as CR
    // behind "@" and goes out as 18 CD.
    for (int before = 0; before < 256; ++before) {
      ByteList expected;
      for (int b = 0; b < 256; ++b) {
        const int low = b & 0x7F;
        const bool afterAt = (before & 0x7F) == 0x40 && low == 0x0D;
        const bool newline = newlines && (low == 0x0D || low == 0x0A);
        const bool escaped =
            afterAt || newline || std::find(always.begin(), always.end(), low) != always.end();
        if (escaped) expected.push_back(0x18);
        expected.push_back(static_cast<uint8_t>(escaped ? b ^ 0x40 : b));
        // Set anew for each byte, or the byte sent just before would count as the neighbour.
        link.lastEscapedByte = static_cast<uint8_t>(before);
        SendEscaped(link, static_cast<uint8_t>(b));
        // The link remembers the byte as it went out, after the XOR: 0x4D for an escaped CR, not
        // 0x0D.
        ASSERT_EQ(link.lastEscapedByte, expected.back())
            << "byte " << b << " after " << before << " newlines " << newlines;
      }
      ASSERT_EQ(line.Sent(), expected) << "after " << before << " newlines " << newlines;
    }
  }
}

// How often a "~" comes right behind a newline (CR or LF, with or without
// the high bit), where ssh, cu and rlogin take it for their escape.
int TildesBehindNewlines(const ByteList& wire) {
  int found = 0;
  // Comparing i + 1 keeps an empty list out of the loop, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < wire.size(); ++i) {
    const int low = wire[i] & 0x7F;
    if ((low == 0x0D || low == 0x0A) && (wire[i + 1] & 0x7F) == '~') ++found;
  }
  return found;
}

TEST_F(Transmitter, WithNewlinesEscapedOnlyHexHeadersEndLinesAndNoTildeFollows) {
  // A batch's frames with data that holds the escapes of ssh, cu and
  // rlogin behind every kind of newline, header bytes and random data
  // whose checks hold newlines too.
  const ByteList tildes = Bytes("\r~.\n~.\x8d~.\x8a~~@\r~?\r\n~C");
  const Header newlineHeader = {0x0D, 0x0A, 0x8D, 0x8A};
  // A fixed seed gives the same data on each run, and the subpackets are built once, so both modes
  // send the same frames.
  std::mt19937 random(3);
  std::vector<ByteList> subpackets = {tildes};
  for (int i = 0; i < 300; ++i) {
    ByteList data(1 + random() % 64);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    subpackets.push_back(data);
  }
  const uint8_t ends[] = {ZCRCG, ZCRCQ, ZCRCE, ZCRCW};
  auto sendFrames = [&] {
    ByteList wire;
    int hexHeaders = 0;
    for (BlockCheck check : {BlockCheck::kCrc16, BlockCheck::kCrc32}) {
      SendHexHeader(link, ZRQINIT, {});
      // Has to follow the hex header, which set the link to CRC-16: this one sets the check of the
      // round, and the subpackets take it on.
      SendBinaryHeader(link, ZFILE, newlineHeader, check);
      for (size_t i = 0; i < subpackets.size(); ++i) {
        SendDataSubpacket(link, subpackets[i], ends[i % 4]);
        // Read as it goes, so that the socket never fills up.
        ByteList sent = line.Sent();
        wire.insert(wire.end(), sent.begin(), sent.end());
      }
      SendHexHeader(link, ZFIN, {});
      hexHeaders += 2;
    }
    ByteList sent = line.Sent();
    wire.insert(wire.end(), sent.begin(), sent.end());
    int lineEnds = 0;
    for (uint8_t b : wire) lineEnds += (b & 0x7F) == 0x0D || (b & 0x7F) == 0x0A;
    // A hex header ends in CR and LF, two newlines each: four headers in the two rounds account
    // for 8. Newlines beyond that came from binary headers or subpackets.
    return std::make_tuple(TildesBehindNewlines(wire), lineEnds, 2 * hexHeaders);
  };

  link.escapeMode = EscapeMode::kNewlines;
  auto [tildesBehind, lineEnds, hexLineEnds] = sendFrames();
  EXPECT_EQ(tildesBehind, 0);
  EXPECT_EQ(lineEnds, hexLineEnds) << "a newline went out in a binary header or a subpacket";

  // The same frames on a plain line carry them bare: five in the crafted
  // subpacket (the CR behind "@" is escaped there too), for each check.
  link.escapeMode = EscapeMode::kFraming;
  auto [plainTildes, plainLineEnds, plainHexLineEnds] = sendFrames();
  EXPECT_GE(plainTildes, 2 * 5);
  EXPECT_GT(plainLineEnds, plainHexLineEnds);
}

TEST_F(Transmitter, TheAtBeforeCrRuleReachesAcrossFrames) {
  // "GO" ends with the CRC bytes 78 40; the next subpacket's CR is escaped
  // although a bare ZDLE and frame end went out after that 0x40.
  const uint8_t go[2] = {'G', 'O'};
  const uint8_t cr[1] = {0x0D};
  link.txCheck = BlockCheck::kCrc16;
  SendDataSubpacket(link, go, ZCRCG);
  EXPECT_EQ(line.Sent(), (ByteList{0x47, 0x4F, 0x18, 0x69, 0x78, 0x40}));
  // The ZDLE and the frame end are sent past the escaping step and leave the remembered byte
  // alone, so it is still the 0x40 of the check.
  SendDataSubpacket(link, cr, ZCRCG);
  ByteList sent = line.Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(ByteList(sent.begin(), sent.begin() + 2), (ByteList{0x18, 0x4D}));
}

TEST_F(Transmitter, CancelSequencePacesTheCansAndEmptiesTheInput) {
  line.Feed("stale bytes from the other side");
  // Makes sure that there is input to throw away, or the check for an empty input at the end would
  // prove nothing.
  ASSERT_TRUE(line.port->ByteAvailable());
  SendCancel(link);
  ByteList expected(8, 0x18);
  expected.insert(expected.end(), 10, 0x08);
  EXPECT_EQ(line.Sent(), expected);
  ASSERT_EQ(clock.pauses.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(clock.pauses[i].first, 100);
    // Nothing is read in between, so the count grows by one CAN per pause. The backspaces come
    // after the eighth pause and show in none of them.
    EXPECT_EQ(clock.pauses[i].second, i + 1) << "CAN " << i + 1 << " not on the line";
  }
  EXPECT_FALSE(line.port->ByteAvailable());
  EXPECT_EQ(line.Message(), "Sending CANcel");
}

TEST_F(Transmitter, AttentionStringsGoOutBareWithTheirPauses) {
  // The 0x55 stands behind the ending 0 and must not go out.
  const uint8_t plain[] = {0x72, 0x7A, 0x0D, 0x00, 0x55};
  SendAttention(link, plain);
  EXPECT_EQ(line.Sent(), (ByteList{0x72, 0x7A, 0x0D}));
  EXPECT_TRUE(clock.pauses.empty());

  const uint8_t paused[] = {0x18, 0xDE, 0x41, 0xDD, 0x42, 0x00};
  SendAttention(link, paused);
  EXPECT_EQ(line.Sent(), (ByteList{0x18, 0x41, 0x42}));
  ASSERT_EQ(clock.pauses.size(), 1u);
  // The pause began with just the 0x18 on the line. That byte went out without a ZDLE before it,
  // and the break adds no byte to what was sent.
  EXPECT_EQ(clock.pauses[0], std::make_pair(2000, 1));

  // A string that fills the whole buffer stops at its end.
  std::vector<uint8_t> full(kAttentionSize, 'a');
  SendAttention(link, full);
  EXPECT_EQ(line.Sent(), ByteList(kAttentionSize, 'a'));
}

// A clock that raises a stop signal when the program first waits on it,
// as SIGTERM arriving in the middle of a pause.
class StopDuringWait : public FakeClock {
 public:
  int waits = 0;
  void Wait(int ms) override {
    // raise() returns after the handler has run, so the stop is already noted when the wait itself
    // begins. Poll does the same, since a pause may wait by either call.
    if (waits++ == 0) raise(SIGTERM);
    FakeClock::Wait(ms);
  }
  int Poll(pollfd* fds, int count, int timeoutMs) override {
    if (waits++ == 0) raise(SIGTERM);
    return FakeClock::Poll(fds, count, timeoutMs);
  }
};

TEST_F(Transmitter, AttentionPausesAddUpToTenSecondsAtMost) {
  std::vector<uint8_t> pauses(kAttentionSize - 1, 0xDE);
  pauses.push_back(0);
  SendAttention(link, pauses);
  int total = 0;
  for (const auto& pause : clock.pauses) total += pause.first;
  // Five pauses of 2000 ms use up the 10000; for the 0xDE bytes after them the time left is 0 and
  // no wait is made.
  EXPECT_EQ(total, 10000);
  EXPECT_TRUE(line.Sent().empty());
}

TEST_F(Transmitter, AStopEndsEveryFixedPauseAtOnce) {
  // Needed before the first signal is raised: by default SIGTERM would end the test program.
  InstallStopSignals();
  const Header zero = {0, 0, 0, 0};
  const uint8_t abc[3] = {0x61, 0x62, 0x63};
  std::vector<uint8_t> attention(kAttentionSize - 1, 0xDE);
  attention.push_back(0);
  struct Case {
    const char* name;
    std::function<void(Link&)> send;
    bool stops;  // false: the bytes go out whole without the pauses
  } cases[] = {
      {"attention of 0xDE bytes", [&](Link& q) { SendAttention(q, attention); }, true},
      {"CRC-16 binary header",
       [&](Link& q) { SendBinaryHeader(q, ZFILE, zero, BlockCheck::kCrc16); }, true},
      {"CRC-16 ZCRCW subpacket",
       [&](Link& q) {
         q.txCheck = BlockCheck::kCrc16;
         SendDataSubpacket(q, abc, ZCRCW);
       },
       true},
      {"cancel sequence", [&](Link& q) { SendCancel(q); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case: its count of waits starts at 0, so the signal is raised again, and so
    // does its time.
    StopDuringWait stopClock;
    // No terminal: the keyboard reports only the stop signals.
    std::unique_ptr<Keyboard> keyboard = MakeTerminalKeyboard(-1);
    line.console.clock = &stopClock;
    line.console.keyboard = keyboard.get();
    bool stopped = false;
    try {
      c.send(link);
    } catch (const TransferStopped&) {
      stopped = true;
    }
    EXPECT_EQ(stopped, c.stops);
    // The stop came in the first wait, and none of the pause's time may pass after it.
    EXPECT_EQ(stopClock.NowMs(), 0) << "the pause did not end at once";
    EXPECT_GE(stopClock.waits, 1);
    ByteList sent = line.Sent();
    if (!c.stops) {
      // The first pause reports the stop and the later ones are skipped, but the sequence still
      // goes out whole.
      EXPECT_EQ(std::count(sent.begin(), sent.end(), CAN), 8);
      EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x08), 10);
    }
    // Each case raises its own signal, so the one noted here must not reach the next.
    ClearStopSignal();
    // The clock and the keyboard of this round end with it; the console must not keep pointers to
    // them.
    line.console.clock = &clock;
    line.console.keyboard = &line.keyboard;
  }
}

TEST_F(Transmitter, PositionsAreLeastSignificantByteFirst) {
  SetHeaderPosition(link.txHeader, 0x12345678);
  EXPECT_EQ(ByteList(link.txHeader.begin(), link.txHeader.end()),
            (ByteList{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(HeaderPosition(link.txHeader), 0x12345678);
  // Positions are unsigned: up to 4 GiB - 1.
  SetHeaderPosition(link.txHeader, 0xFFFFFFFEu);
  EXPECT_EQ(ByteList(link.txHeader.begin(), link.txHeader.end()),
            (ByteList{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(HeaderPosition(link.txHeader), 0xFFFFFFFEu);
  // Sets bit 31 alone, which would come out negative if the top byte were shifted as a signed int.
  const Header high = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(HeaderPosition(high), 0x80000000u);
}

}  // namespace
}  // namespace quorlink
