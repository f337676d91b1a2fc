/*
 * Puts chosen bytes on a TestLine and checks what ReceiveHeader, ReceiveDataSubpacket and
 * ReadHexByte return, what they change in the link and which byte they leave unread. Some input is
 * spelled out byte by byte, to pin the wire format and its failures; the rest comes from the
 * transmitter on the same link and is fed back to it. The link's check kind, escape mode and error
 * count carry over from one read to the next within a test. Table loops therefore set what they
 * depend on and purge the input before the next case.
 */
#include "zmodem/frame_receiver.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "zmodem/crc.h"
#include "zmodem/framing_test_line.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

using ByteList = std::vector<uint8_t>;

// B, then type 08, four zero bytes and the check 022d, all in hex digits, then the line end. The
// literal is split because \x18 would otherwise take the B and the digits behind it into its own
// escape.
const ByteList kHexZfin = Bytes(
    "**\x18"
    "B0800000000022d\r\x8a");

// Each test gets a fresh line and link, so the error count starts anew per test but not per case
// within one.
class FrameReceiver : public ::testing::Test {
 protected:
  // Sets the garbage limit of the header search, twice this speed: 4800 bytes.
  FrameReceiver() { link.lineSpeed = 2400; }
  // The header's frame type, or kReceivedError, kReceivedTimeout...
  int Header() { return FrameCode(ReceiveHeader(link)); }
  ByteList HeaderBytes() const { return ByteList(link.rxHeader.begin(), link.rxHeader.end()); }
  // The next byte left on the line, or kNothing.
  int Next() {
    // Takes the byte off the line. Any failed read, not just a time-out, comes back as kNothing.
    LineByte b = ReadTimedByte(link, 1);
    return b.ok() ? b.value : kNothing;
  }
  // Outside 0 to 255, so no byte can be mistaken for it.
  static constexpr int kNothing = -1;

  // Must stay declared before link, which is bound to a member of it during construction.
  TestLine line;
  Link& link = line.link;
};

TEST_F(FrameReceiver, ReadsAHexHeaderAndItsLineEnd) {
  // The check kind and position start with values other than the expected ones, so the test passes
  // only if the header read sets both.
  link.rxCheck = BlockCheck::kCrc32;
  link.rxPosition = 77;
  line.Feed(Join({kHexZfin, Bytes("Z")}));
  EXPECT_EQ(Header(), ZFIN);
  EXPECT_EQ(HeaderBytes(), ByteList(4, 0));
  EXPECT_EQ(link.rxPosition, 0);
  EXPECT_EQ(link.rxCheck, BlockCheck::kCrc16);
  EXPECT_EQ(Next(), 'Z');  // CR and 0x8A are gone
  EXPECT_EQ(link.errorCount, 0);
}

// A failed check counts as an error on the link, while a bad digit ends the read without being
// counted. The next byte shows where reading stopped: in "2D" the D is the second digit, so CR
// follows; in "D2" the first digit fails and the 2 stays unread.
TEST_F(FrameReceiver, RejectsBadHexHeaders) {
  struct Case {
    const char* name;
    std::string bytes;
    int errors;
    int next;
  };
  const std::vector<Case> cases = {
      // A changed digit fails the check; the line end is left unread.
      {"changed digit",
       "**\x18"
       "B0800000100022d\r\x8a",
       1, '\r'},
      // Upper-case hex is not a digit: an error at once, nothing more read.
      {"upper case",
       "**\x18"
       "B08000000000"
       "2D\r\x8a",
       0, '\r'},
      {"upper case first",
       "**\x18"
       "B08000000000"
       "D2\r\x8a",
       0, '2'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.errorCount = 0;
    line.Feed(c.bytes);
    EXPECT_EQ(Header(), kReceivedError);
    EXPECT_EQ(link.errorCount, c.errors);
    EXPECT_EQ(Next(), c.next);
    // Drops the rest of the rejected header, which would otherwise stand as noise in front of the
    // next case.
    line.port->PurgeInput();
  }
}

// Characters from 0x57 up count as their code minus 0x57, so "a" 0x61 is 10 and "`" 0x60 is 9. The
// high bit is ignored: 0xB1 reads as "1", which makes 0xB1 0x32 the byte 0x12. "/", ":" and "g"
// lie just outside the accepted ranges.
TEST_F(FrameReceiver, HexDigitsFollowTheirOwnArithmetic) {
  // 0x57 to 0x60 pass as the values 0 to 9: "W" 0x57 is 0.
  struct Case {
    std::string text;
    LineByte value;
  };
  const LineByte bad{LinkResult::kError};
  auto byte = [](uint8_t b) { return LineByte{LinkResult::kOk, b}; };
  for (const Case& c : {Case{"00", byte(0x00)}, Case{"9f", byte(0x9F)}, Case{"a0", byte(0xA0)},
                        Case{"W`", byte(0x09)}, Case{"\xb1\x32", byte(0x12)}, Case{"g0", bad},
                        Case{"/0", bad}, Case{":0", bad}}) {
    line.Feed(c.text);
    EXPECT_EQ(ReadHexByte(link), c.value) << c.text;
    line.port->PurgeInput();
  }
  // With nothing on the line the time-out itself is passed on, not turned into kError.
  EXPECT_EQ(ReadHexByte(link), LineByte{LinkResult::kTimeout});
}

TEST_F(FrameReceiver, ReadsBinaryHeadersWithEitherCheck) {
  struct Case {
    ByteList bytes;
    BlockCheck check;
  };
  // The byte behind ZDLE picks the check: 0x41 means two CRC-16 bytes, 0x43 four CRC-32 bytes.
  // Type 0x0A and four zero bytes come between.
  for (const Case& c :
       {Case{{0x2A, 0x18, 0x41, 0x0A, 0, 0, 0, 0, 0x46, 0xAE}, BlockCheck::kCrc16},
        Case{{0x2A, 0x18, 0x43, 0x0A, 0, 0, 0, 0, 0xBC, 0xEF, 0x92, 0x8C}, BlockCheck::kCrc32}}) {
    // Starts from the opposite check, so that the header has to switch it.
    link.rxCheck = c.check == BlockCheck::kCrc32 ? BlockCheck::kCrc16 : BlockCheck::kCrc32;
    line.Feed(c.bytes);
    EXPECT_EQ(Header(), ZDATA);
    EXPECT_EQ(link.rxCheck, c.check);
    EXPECT_EQ(link.rxPosition, 0);
    EXPECT_EQ(link.errorCount, 0);
  }
  // The CRC-32 header from above with its last check byte changed from 0x8C to 0x8D.
  line.Feed(ByteList{0x2A, 0x18, 0x43, 0x0A, 0, 0, 0, 0, 0xBC, 0xEF, 0x92, 0x8D});
  EXPECT_EQ(Header(), kReceivedError);
  EXPECT_EQ(link.errorCount, 1);
}

TEST_F(FrameReceiver, FrameEndsAndCancelsInsideABinaryHeaderGiveNoFrameType) {
  // In the type's place a frame end or a cancel is checked as one byte (a
  // cancel as 0x10) and the header read on; among the bytes behind the
  // type it ends the header at once.
  auto checked = [&](uint8_t checkedType) {
    uint16_t crc = UpdateCrc16(checkedType, 0);
    for (int i = 0; i < 4; ++i) crc = UpdateCrc16(0, crc);
    crc = FinishCrc16(crc);
    // Both check bytes are encoded from the same starting state in every case, whatever was sent
    // before.
    link.lastEscapedByte = 0;
    SendEscaped(link, static_cast<uint8_t>(crc >> 8));
    SendEscaped(link, static_cast<uint8_t>(crc));
    return Join({ByteList(4, 0), line.Sent()});
  };
  const ByteList start = {0x2A, 0x18, 0x41};
  // Inside a header five CAN make a cancel; the search for a header needs six.
  const ByteList cancel(5, 0x18);
  struct Case {
    const char* name;
    ByteList bytes;
    int result;
    int errors;
    int next;
  };
  // A header with no frame type is not counted as an error; only the failed check is. The two
  // cases behind the type carry no check at all, and "z" being next shows that none was waited
  // for.
  const std::vector<Case> cases = {
      {"frame end as the type", Join({start, {0x18, ZCRCG}, checked(ZCRCG), Bytes("z")}),
       kNoFrameType, 0, 'z'},
      {"cancel as the type", Join({start, cancel, checked(0x10), Bytes("z")}), kNoFrameType, 0,
       'z'},
      {"cancel as the type, checked as CAN", Join({start, cancel, checked(0x18), Bytes("z")}),
       kReceivedError, 1, 'z'},
      {"frame end behind the type", Join({start, {0x0A, 0x00, 0x18, ZCRCW}, Bytes("z")}),
       kNoFrameType, 0, 'z'},
      {"cancel behind the type", Join({start, {0x0A}, cancel, Bytes("z")}), kNoFrameType, 0, 'z'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.errorCount = 0;
    line.Feed(c.bytes);
    EXPECT_EQ(Header(), c.result);
    EXPECT_EQ(link.errorCount, c.errors);
    EXPECT_EQ(Next(), c.next);
    line.port->PurgeInput();
  }
}

TEST_F(FrameReceiver, HeadersSentByTheTransmitterReadBack) {
  // Positions whose bytes need escapes, in every header form.
  std::mt19937 random(7);
  // Covers CAN, XON, XOFF and 0x10, the same four with the high bit set, CR beside "@", and
  // newlines in both halves. The fixed seed keeps the random position the same in every run.
  const int32_t positions[] = {0,          0x18111310, static_cast<int32_t>(0x98919390),
                               0x0D400D40, -1,         static_cast<int32_t>(random()),
                               0x0A0D8A8D};
  // form % 3 picks hex, CRC-16 or CRC-32, and form / 3 the escape mode: form 5 is a CRC-32 header
  // with newlines escaped.
  for (int form = 0; form < 6; ++form) {
    // Forms 3 to 5 are 0 to 2 with newlines escaped.
    link.escapeMode = form < 3 ? EscapeMode::kFraming : EscapeMode::kNewlines;
    for (int32_t position : positions) {
      SetHeaderPosition(link.txHeader, position);
      if (form % 3 == 0)
        SendHexHeader(link, ZRPOS, link.txHeader);
      else
        SendBinaryHeader(link, ZRPOS, link.txHeader,
                         form % 3 == 2 ? BlockCheck::kCrc32 : BlockCheck::kCrc16);
      line.Feed(line.Sent());
      EXPECT_EQ(Header(), ZRPOS) << form << " " << position;
      EXPECT_EQ(link.rxPosition, position);
      // A hex header also selects CRC-16, so CRC-32 is expected for forms 2 and 5 only.
      EXPECT_EQ(link.rxCheck, form % 3 == 2 ? BlockCheck::kCrc32 : BlockCheck::kCrc16);
    }
  }
  // Never reset above, so this one look covers all 42 headers.
  EXPECT_EQ(link.errorCount, 0);
}

// 0xAA is the pad with its high bit set. Noise below the garbage limit is skipped without counting
// as an error.
TEST_F(FrameReceiver, SkipsNoiseBeforeAHeader) {
  // Stray bytes, extra pads, 0xAA as a pad, and a pad followed by garbage.
  line.Feed(Join({Bytes("noise\r\n*x**"), {0xAA, 0x11, 0x2A}, kHexZfin}));
  EXPECT_EQ(Header(), ZFIN);
  EXPECT_EQ(link.errorCount, 0);
}

TEST_F(FrameReceiver, GarbageLimitIsTwiceTheLineSpeedPerCall) {
  // At 2400 bps 4800 bytes of garbage pass, the 4801st ends the search.
  for (int garbage : {4800, 4801}) {
    SCOPED_TRACE(garbage);
    link.errorCount = 0;
    // For 4800 that is 4799 "x" and the "y"; the pad between them is not counted.
    line.Feed(Join({ByteList(garbage - 1, 'x'), Bytes("*"), Bytes("y"), kHexZfin}));
    // The pad in the middle does not restart the count, its follower counts.
    if (garbage == 4800) {
      EXPECT_EQ(Header(), ZFIN);
      EXPECT_EQ(link.errorCount, 0);
    } else {
      EXPECT_EQ(Header(), kReceivedError);
      EXPECT_EQ(link.errorCount, 1);
      EXPECT_EQ(line.Message(), "Garbage count exceeded");
      // The failed call stopped right after the "y", and a new call counts garbage from zero.
      EXPECT_EQ(Header(), ZFIN);  // the header behind is still there
    }
  }
}

TEST_F(FrameReceiver, RecognisesTheCancelSequence) {
  struct Case {
    const char* name;
    ByteList bytes;
    int result;
    int next;
  };
  // Six CAN in a row make the cancel and no more are taken, so two of the eight remain. Runs of
  // five or of four and four count as noise, and the header behind them is found. In "CAN then k"
  // the pair is a frame end, which has no place in the search and ends it with an error.
  const std::vector<Case> cases = {
      {"eight CAN", ByteList(8, 0x18), ZCAN, 0x18},
      {"six CAN", Join({ByteList(6, 0x18), Bytes("A")}), ZCAN, 'A'},
      // Only the search itself reads without parity.
      {"0x98 starts a cancel", Join({{0x98}, ByteList(5, 0x18), Bytes("A")}), ZCAN, 'A'},
      {"CAN then k", Bytes("\x18k!"), kReceivedError, '!'},
      {"five CAN are not enough", Join({ByteList(5, 0x18), kHexZfin}), ZFIN, kNothing},
      {"a byte between restarts the count",
       Join({ByteList(4, 0x18), Bytes("x"), ByteList(4, 0x18), kHexZfin}), ZFIN, kNothing},
      {"CAN as the frame kind", Join({Bytes("*\x18"), ByteList(6, 0x18), Bytes("!")}), ZCAN, '!'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.Feed(c.bytes);
    EXPECT_EQ(Header(), c.result);
    EXPECT_EQ(Next(), c.next);
    line.port->PurgeInput();
  }
}

// readTimeout is in tenths of a second: 50 moves the fake clock by 5000 ms. The key is read during
// the wait but does not end it.
TEST_F(FrameReceiver, HeaderSearchEndsOnTimeOutAndKeepsWaitingThroughKeys) {
  link.readTimeout = 50;
  line.keyboard.Press('q');
  EXPECT_EQ(Header(), kReceivedTimeout);
  EXPECT_EQ(line.keyboard.keysRead(), 1);
  EXPECT_EQ(line.clock.NowMs(), 5000);
  // A header that breaks off after ZDLE is reported as a time-out too, not as a damaged one.
  line.Feed("*\x18");
  EXPECT_EQ(Header(), kReceivedTimeout);
}

// Adds a buffer with 16 spare bytes behind the largest subpacket, filled with 0xEE so that a write
// past the limit shows.
class Subpacket : public FrameReceiver {
 protected:
  SubpacketEnd Read(size_t maxLength = kSubpacketMax) {
    buffer.assign(kSubpacketMax + 16, 0xEE);
    // maxLength must not exceed the buffer's size, as first() needs that many elements.
    last = ReceiveDataSubpacket(link, std::span(buffer).first(maxLength));
    return last.end;
  }
  // Valid only after Read, which sets last; after a failed read it gives the bytes stored up to
  // the failure.
  ByteList Stored() const { return ByteList(buffer.begin(), buffer.begin() + last.length); }
  SubpacketRead last;
  ByteList buffer;
};

TEST_F(Subpacket, ReadsAGoodSubpacketAndRejectsADamagedOne) {
  line.Feed(ByteList{0x61, 0x62, 0x63, 0x18, 0x68, 0x69, 0xBA});
  EXPECT_EQ(Read(), SubpacketEnd::kCrcE);
  EXPECT_EQ(Stored(), Bytes("abc"));
  EXPECT_EQ(line.Message(), "Receiving...");

  // "c" 0x63 has become 0x64 under the old check.
  line.Feed(ByteList{0x61, 0x62, 0x64, 0x18, 0x68, 0x69, 0xBA});
  EXPECT_EQ(Read(), SubpacketEnd::kError);
  EXPECT_EQ(link.errorCount, 1);

  link.rxCheck = BlockCheck::kCrc32;
  line.Feed(ByteList{0x61, 0x62, 0x63, 0x18, 0x68, 0x3A, 0x81, 0x34, 0xE4});
  EXPECT_EQ(Read(), SubpacketEnd::kCrcE);
  EXPECT_EQ(Stored(), Bytes("abc"));
  // Here the data is intact and only the frame end differs, 0x69 for 0x68. The check covers the
  // frame end as well, so this fails too.
  line.Feed(ByteList{0x61, 0x62, 0x63, 0x18, 0x69, 0x3A, 0x81, 0x34, 0xE4});
  EXPECT_EQ(Read(), SubpacketEnd::kError);
  EXPECT_EQ(link.errorCount, 2);
}

TEST_F(Subpacket, UndoesEscapesAndDropsFlowControl) {
  struct Case {
    const char* name;
    ByteList body;
    ByteList data;
  };
  // Most escapes flip bit 0x40: 0x58 stands for 0x18 and 0xCD for 0x8D. 0x6C and 0x6D are the
  // exceptions, for 0x7F and 0xFF. Flow control between ZDLE and its letter is skipped, including
  // 0x91, which counts as data when it stands alone.
  const std::vector<Case> cases = {
      {"ZRUB0 and ZRUB1", {0x18, 0x6C, 0x18, 0x6D}, {0x7F, 0xFF}},
      {"XON inside an escape", {0x18, 0x91, 0x58}, {0x18}},
      {"all four inside an escape", {0x18, 0x11, 0x13, 0x91, 0x93, 0x50}, {0x10}},
      {"bare XOFF dropped, 0x91 kept", {0x41, 0x13, 0x42, 0x91, 0x11, 0x93}, {0x41, 0x42, 0x91}},
      {"other control bytes are data",
       {0x00, 0x0D, 0x8A, 0x7F, 0x80},
       {0x00, 0x0D, 0x8A, 0x7F, 0x80}},
      {"escaped high half", {0x18, 0xD8, 0x18, 0xCD}, {0x98, 0x8D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check covers the data as delivered.
    uint16_t crc = 0;
    for (uint8_t b : c.data) crc = UpdateCrc16(b, crc);
    // The frame end goes into the check after the data; the two zero bytes then finish the CRC-16.
    crc = UpdateCrc16(0, UpdateCrc16(0, UpdateCrc16(ZCRCG, crc)));
    line.Feed(Join({c.body, {0x18, ZCRCG}}));
    link.txCheck = BlockCheck::kCrc16;
    link.lastEscapedByte = 0;
    SendEscaped(link, static_cast<uint8_t>(crc >> 8));
    SendEscaped(link, static_cast<uint8_t>(crc));
    line.Feed(line.Sent());
    EXPECT_EQ(Read(), SubpacketEnd::kCrcG);
    EXPECT_EQ(Stored(), c.data);
  }
  EXPECT_EQ(link.errorCount, 0);
}

TEST_F(Subpacket, HoldsAtMostMaxLengthBytes) {
  for (BlockCheck check : {BlockCheck::kCrc16, BlockCheck::kCrc32}) {
    SCOPED_TRACE(static_cast<int>(check));
    link.rxCheck = check;
    link.txCheck = check;
    std::mt19937 random(static_cast<unsigned>(check));
    // One byte more than fits: the first send leaves it out, the second includes it.
    ByteList data(kSubpacketMax + 1);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());

    SendDataSubpacket(link, std::span(data).first(kSubpacketMax), ZCRCW);
    line.Feed(line.Sent());
    EXPECT_EQ(Read(), SubpacketEnd::kCrcW);
    EXPECT_EQ(Stored(), ByteList(data.begin(), data.end() - 1));

    SendDataSubpacket(link, data, ZCRCW);
    line.Feed(line.Sent());
    EXPECT_EQ(Read(), SubpacketEnd::kError);
    // The bytes that fitted are still reported, although the subpacket failed.
    EXPECT_EQ(last.length, kSubpacketMax);
    EXPECT_EQ(buffer[kSubpacketMax], 0xEE);  // nothing past the limit
    EXPECT_EQ(line.Message(),
              check == BlockCheck::kCrc32 ? "Data subpacket too long" : "Data subpacked too long");
    line.port->PurgeInput();
  }
  // An empty subpacket: frame end and check alone are good even with no room for data, while a
  // single data byte is already too long.
  line.Feed(ByteList{0x18, 0x68, 0xED, 0xAE});
  link.rxCheck = BlockCheck::kCrc16;
  EXPECT_EQ(Read(0), SubpacketEnd::kCrcE);
  line.Feed(Bytes("a"));
  EXPECT_EQ(Read(0), SubpacketEnd::kError);
  EXPECT_EQ(last.length, 0);
}

TEST_F(Subpacket, ReportsEachFailureInItsOwnWords) {
  struct Case {
    const char* name;
    BlockCheck check;
    ByteList bytes;
    SubpacketEnd result;
    std::string message;
    // Whether the reader throws away what is waiting behind the failure.
    bool purged;
  };
  // A time-out straight after ZDLE counts as a bad escape and gives kError; between data bytes it
  // gives kTimeout. A cancel is recognised among the check bytes as well as in the data.
  const std::vector<Case> cases = {
      {"bad escape, CRC-16", BlockCheck::kCrc16, Bytes("ab\x18\x01tail"), SubpacketEnd::kError,
       "Bad data subpacket", true},
      {"bad escape, CRC-32", BlockCheck::kCrc32, Bytes("ab\x18\x01tail"), SubpacketEnd::kError,
       "Debris", true},
      {"time-out after ZDLE", BlockCheck::kCrc16, Bytes("ab\x18"), SubpacketEnd::kError,
       "Bad data subpacket", true},
      {"cancel", BlockCheck::kCrc16, Join({Bytes("ab"), ByteList(5, 0x18), Bytes("tail")}),
       SubpacketEnd::kCancelled, "Sender CANcelled", false},
      {"cancel among the check bytes", BlockCheck::kCrc32,
       Join({Bytes("ab\x18h"), ByteList(5, 0x18), Bytes("tail")}), SubpacketEnd::kCancelled,
       "Sender CANcelled", false},
      // The wait is reported as it lasts: the two time-outs of the table so far.
      {"time-out", BlockCheck::kCrc32, Bytes("ab"), SubpacketEnd::kTimeout,
       "Waiting 20 s for an answer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.rxCheck = c.check;
    line.Feed(c.bytes);
    EXPECT_EQ(Read(), c.result);
    EXPECT_EQ(line.Message(), c.message);
    // After a bad escape "tail" must be gone, while after a cancel its "t" is still the next byte.
    if (c.purged) {
      EXPECT_EQ(Next(), kNothing);
    } else if (c.result == SubpacketEnd::kCancelled) {
      EXPECT_EQ(Next(), 't');
    }
    line.port->PurgeInput();
  }
}

TEST_F(Subpacket, AFrameEndAmongTheCheckBytesStartsTheCheckAgain) {
  // "ab" ZDLE h, then ZDLE i before any check byte: the check runs on over
  // both letters, so the good check is that of "ab" h i.
  uint16_t crc = 0;
  for (uint8_t b : {'a', 'b', 'h', 'i'}) crc = UpdateCrc16(b, crc);
  crc = UpdateCrc16(0, UpdateCrc16(0, crc));
  // The check bytes go out unescaped, which works only while neither is ZDLE or a flow control
  // byte. Other data here may need SendEscaped.
  line.Feed(ByteList{'a', 'b', 0x18, 'h', 0x18, 'i', static_cast<uint8_t>(crc >> 8),
                     static_cast<uint8_t>(crc)});
  // The later frame end, "i", is the one reported, and neither letter is stored as data.
  EXPECT_EQ(Read(), SubpacketEnd::kCrcG);
  EXPECT_EQ(Stored(), Bytes("ab"));
}

TEST_F(Subpacket, StreamsOfSubpacketsSurviveTheRoundTrip) {
  // Random bytes (every escape, both halves) and text with CR after "@"
  // and newlines, many subpackets in a row so the ring wraps several times,
  // with and without the newlines escaped.
  std::mt19937 random(11);
  const uint8_t ends[] = {ZCRCG, ZCRCQ, ZCRCE, ZCRCW};
  const char text[] = "@\r\x18\x11\x93 x\n\x8d\x8a~";
  for (EscapeMode mode : {EscapeMode::kFraming, EscapeMode::kNewlines}) {
    link.escapeMode = mode;
    for (BlockCheck check : {BlockCheck::kCrc16, BlockCheck::kCrc32}) {
      link.txCheck = check;
      link.rxCheck = check;
      for (int round = 0; round < 40; ++round) {
        // From 0 to kSubpacketMax inclusive, so empty and full subpackets are possible.
        int length = static_cast<int>(random() % (kSubpacketMax + 1));
        ByteList data(length);
        for (uint8_t& b : data)
          b = round % 2 ? static_cast<uint8_t>(random())
                        : static_cast<uint8_t>(text[random() % (sizeof text - 1)]);
        // Even rounds send text and end in ZCRCG or ZCRCE; odd rounds send random bytes and end in
        // ZCRCQ or ZCRCW.
        uint8_t end = ends[round % 4];
        SendDataSubpacket(link, data, end);
        line.Feed(line.Sent());
        ASSERT_EQ(Read(), static_cast<SubpacketEnd>(end))
            << static_cast<int>(mode) << " " << static_cast<int>(check) << " " << round;
        ASSERT_EQ(Stored(), data);
      }
    }
  }
  EXPECT_EQ(link.errorCount, 0);
}

TEST_F(Subpacket, ReadsASubpacketCutAnywhere) {
  // The bytes reach the port in two reads, cut at every place in turn
  // (inside escapes, between the frame end and its check).
  const ByteList data = {0x18, 'a', 0x11, 0x7F, 0xFF, 0x93, 0x0D, 0x40, 0x0D, 0x10, 'z'};
  // Old bytes in every place of the ring first: an escape cut in two must
  // not be completed from what the ring held before.
  const ByteList old(kSubpacketMax, 'A');
  for (int i = 0; i < 9; ++i) {
    SendDataSubpacket(link, old, ZCRCG);
    line.Feed(line.Sent());
    ASSERT_EQ(Read(), SubpacketEnd::kCrcG);
  }
  for (BlockCheck check : {BlockCheck::kCrc16, BlockCheck::kCrc32}) {
    link.txCheck = check;
    link.rxCheck = check;
    SendDataSubpacket(link, data, ZCRCQ);
    const ByteList wire = line.Sent();
    // Runs through wire.size() inclusive, so the first or the second part may be empty.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
      line.Feed(ByteList(wire.begin(), wire.begin() + cut));
      line.port->ByteAvailable();  // the first part is in the ring before the rest comes
      line.Feed(ByteList(wire.begin() + cut, wire.end()));
      ASSERT_EQ(Read(), SubpacketEnd::kCrcQ) << static_cast<int>(check) << " cut at " << cut;
      ASSERT_EQ(Stored(), data);
    }
  }
}

TEST_F(Subpacket, LostLineEndsTheSubpacket) {
  for (BlockCheck check : {BlockCheck::kCrc16, BlockCheck::kCrc32}) {
    // A new line for each check, as the hang-up ends the use of the one before.
    TestLine other;
    other.link.rxCheck = check;
    other.Feed("abc");
    other.HangUp();
    uint8_t data[kSubpacketMax];
    EXPECT_EQ(ReceiveDataSubpacket(other.link, data).end, SubpacketEnd::kNoCarrier);
    // The result is the same for both checks, but only the CRC-16 read replaces the message.
    EXPECT_EQ(other.Message(), check == BlockCheck::kCrc32 ? "Receiving..." : "Lost Carrier");
  }
}

}  // namespace
}  // namespace quorlink
