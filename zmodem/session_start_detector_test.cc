/*
 * Checks the detector against streams built by hand, made at random and written by the program's
 * own transmitter. HexHeader builds a 21-byte header whose fixed layout the tests index into: pads
 * at 0 and 1, ZDLE at 2, the letter at 3, digits at 4 to 17, CR at 18, then LF and XON. Detect
 * runs a fresh detector over a list of blocks and gathers what was shown, what went to the session
 * and which kind started. Most tests then compare that with the input, so a byte lost, doubled or
 * moved shows up as a difference. Cutting the same stream in other ways, or flushing between
 * blocks, must not change whether a session starts.
 */
#include "zmodem/session_start_detector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zmodem/crc.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/framing_test_line.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

using Kind = SessionStartKind;

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }
// The span points into the string, so the string must outlive its use; a temporary lasts only to
// the end of the full expression.
std::span<const uint8_t> View(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A hex header as senders write it: lower-case digits, CR, LF with bit 7,
// and an XON.
std::string HexHeader(uint8_t type, std::array<uint8_t, 4> bytes, bool upperCase = false) {
  // The check runs over the type and then the four header bytes, and goes out high byte first as
  // the last four digits.
  uint16_t crc = UpdateCrc16(type, 0);
  for (uint8_t b : bytes) crc = UpdateCrc16(b, crc);
  crc = FinishCrc16(crc);
  const uint8_t values[] = {type,
                            bytes[0],
                            bytes[1],
                            bytes[2],
                            bytes[3],
                            static_cast<uint8_t>(crc >> 8),
                            static_cast<uint8_t>(crc)};
  std::string digits;
  for (uint8_t v : values) {
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    std::snprintf(pair, sizeof pair, upperCase ? "%02X" : "%02x", v);
    digits += pair;
  }
  // The literal is split after \x18 because B is itself a hex digit and would otherwise be read as
  // part of the escape.
  return std::string(
             "**\x18"
             "B") +
         digits + "\r\x8a\x11";
}

const std::string kZrqinit = HexHeader(ZRQINIT, {0, 0, 0, 0});
// ZRINIT with CANFDX, CANOVIO, CANBRK and CANFC32: the check has letters.
const std::string kZrinit = HexHeader(ZRINIT, {0, 0, 0, CANFDX | CANOVIO | CANBRK | CANFC32});

// Everything a detector gives for a run of blocks, with optional flushes
// between them; bytes after a start are the session's, as a relay would
// hand them on.
struct Outcome {
  Kind start = Kind::kNone;
  std::string shown;
  std::string session;
};

// With flushBetween, a flush follows each block that did not complete a header, standing for a
// pause of the line at that cut. Text copies the bytes at once, since a view from Feed or Flush is
// valid only until the next call.
Outcome Detect(const std::vector<std::string>& blocks, bool flushBetween = false) {
  SessionStartDetector detector;
  Outcome o;
  for (const std::string& block : blocks) {
    if (o.start != Kind::kNone) {
      // Once a session has started the detector is out of the path, so later blocks go to the
      // session unread.
      o.session += block;
      continue;
    }
    DetectorOutput out = detector.Feed(View(block));
    o.shown += Text(out.show);
    if (out.start != Kind::kNone) {
      o.start = out.start;
      o.session = Text(out.session);
    } else if (flushBetween) {
      o.shown += Text(detector.Flush());
    }
  }
  // A candidate still open at the end is released here; without this a stream ending in a cut
  // header would seem to lose bytes.
  if (o.start == Kind::kNone) o.shown += Text(detector.Flush());
  return o;
}

TEST(SessionStartDetector, EverySplitOfARealHeaderStartsTheSessionAndShowsExactlyWhatCameBefore) {
  struct Case {
    const char* name;
    std::string before, header, after;
    Kind kind;
  };
  const Case cases[] = {
      {"far sender", "$ sz notes.txt\r\nrz\r", kZrqinit, "", Kind::kFarSends},
      {"far receiver", "$ rz\r\n", kZrinit,
       "**\x18"
       "B0900",
       Kind::kFarReceives},
      {"stars and escapes before",
       "a**b*\x18*\x18"
       "Bx***",
       kZrqinit, "tail", Kind::kFarSends},
      {"nothing before", "", kZrinit, "z", Kind::kFarReceives},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = c.before + c.header + c.after;
    const size_t crEnd = c.before.size() + c.header.size() - 2;  // just past the CR
    // Both ends are included, so an empty first block and an empty second block are tried too.
    for (size_t k = 0; k <= stream.size(); ++k) {
      SCOPED_TRACE("split at " + std::to_string(k));
      Outcome o = Detect({stream.substr(0, k), stream.substr(k)});
      EXPECT_EQ(o.start, c.kind);
      EXPECT_EQ(o.shown, c.before);
      // The LF and XON go with the header when they come in its block.
      std::string trailer = k == crEnd ? "\x8a\x11" : k == crEnd + 1 ? "\x11" : "";
      // With the cut at crEnd the first block already completes the header, so the LF and XON open
      // the second block and reach the session; one byte later only the XON does.
      EXPECT_EQ(o.session, trailer + c.after);

      // A pause at the split releases the held bytes; the header still counts.
      if (k < crEnd) {
        Outcome paused = Detect({stream.substr(0, k), stream.substr(k)}, true);
        EXPECT_EQ(paused.start, c.kind);
        // The pause shows what had come up to k, even header bytes, and the rest of the header
        // stays hidden. With the six bytes "$ rz\r\n" before it, k = 8 shows those and the two
        // pads, while k = 3 still shows just the six.
        EXPECT_EQ(paused.shown, stream.substr(0, std::max(k, c.before.size())));
        EXPECT_EQ(paused.session, c.after);
      }
    }
    std::vector<std::string> single;
    for (char ch : stream) single.push_back(std::string(1, ch));
    Outcome o = Detect(single);
    EXPECT_EQ(o.start, c.kind);
    EXPECT_EQ(o.shown, c.before);
    // The CR completes the header in a block of its own, so here the LF and XON always come too
    // late to be taken with it.
    EXPECT_EQ(o.session, "\x8a\x11" + c.after);
  }
}

TEST(SessionStartDetector, NearMissesAreShownUnchanged) {
  std::string badCheck = kZrqinit;
  // Index 10 is the first digit of the third header byte; the check digits stay as they were and
  // no longer match.
  badCheck[10] = '1';
  // The ten digits before the check are 0100000023, so upper case can only alter letters in the
  // check.
  std::string upper = HexHeader(ZRINIT, {0, 0, 0, 0x23}, true);
  std::string noCr = kZrqinit.substr(0, 18) + "\n";
  std::string cut = kZrqinit.substr(0, 12);
  std::string floodedWithXon = kZrqinit;
  // Nine XONs behind the fourth digit, one more than kFlowControlMax lets a candidate hold.
  floodedWithXon.insert(8, std::string(9, '\x11'));
  const std::pair<const char*, std::string> cases[] = {
      {"two stars", "2**3 = 8\r\n"},
      {"many stars", "******** banner ********"},
      {"stars then ZDLE",
       "**\x18\x18**\x18"
       "A**\x18"
       "C"},
      {"binary ZRQINIT",
       "*\x18"
       "A\x00\x00\x00\x00\x00\x00\x00"},
      {"one changed digit", badCheck},
      {"upper-case hex", upper},
      {"ZFIN", HexHeader(ZFIN, {0, 0, 0, 0})},
      {"ZRPOS", HexHeader(ZRPOS, {0x45, 0x23, 1, 0})},
      {"ZACK", HexHeader(ZACK, {0, 0, 0, 0})},
      {"no CR after the digits", noCr},
      {"one pad only", kZrqinit.substr(1)},
      {"cut short at the end", "text " + cut},
      {"cut short, then text", cut + "ls -l\r\n"},
      {"a CAN run", std::string(8, '\x18') + std::string(10, '\x08')},
      {"more XON inside than a sender writes", floodedWithXon},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Outcome whole = Detect({bytes});
    EXPECT_EQ(whole.start, Kind::kNone);
    EXPECT_EQ(whole.shown, bytes);
    std::vector<std::string> single;
    for (char ch : bytes) single.push_back(std::string(1, ch));
    // Comparing the shown bytes is enough here: a start would keep the header out of them.
    EXPECT_EQ(Detect(single).shown, bytes);
  }
}

// The byte that breaks one candidate may open the next. The cut header, for example, has five
// digits and then meets a pad where a sixth is due; that pad must count as the first of the real
// header.
TEST(SessionStartDetector, ARealHeaderBehindAFailedCandidateStillCounts) {
  const std::string cut = kZrqinit.substr(0, 9);
  const std::pair<const char*, std::string> starts[] = {
      {"cut header", cut},
      {"extra stars", "****"},
      {"XON inside pads", "*\x11"},
      {"XON between extra pads", "**\x11"},
      {"ZFIN just before", HexHeader(ZFIN, {0, 0, 0, 0})},
  };
  for (const auto& [name, before] : starts) {
    SCOPED_TRACE(name);
    Outcome o = Detect({before + kZrinit + "x"});
    EXPECT_EQ(o.start, Kind::kFarReceives);
    EXPECT_EQ(o.shown, before);
    EXPECT_EQ(o.session, "x");
  }
}

// The detector must start exactly when the program's own frame receiver
// would read the same bytes as a ZRQINIT or ZRINIT (given the two pads and
// the CR that every sender writes).
TEST(SessionStartDetector, AgreesWithTheFrameReceiverOnHexDigitsAndParity) {
  auto withBit7 = [](std::string s, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) s[i] = static_cast<char>(s[i] | 0x80);
    return s;
  };
  std::string quirkDigits = kZrqinit;  // 0x57 to 0x60 read as 0 to 9
  for (size_t i = 4; i < 18; ++i) {
    // On the scale where 'a' (0x61) is worth 10, a character is worth its code less 0x57, so '0' +
    // 0x27 = 0x57 gives 0 and '9' + 0x27 = 0x60 gives 9.
    if (quirkDigits[i] >= '0' && quirkDigits[i] <= '9')
      quirkDigits[i] = static_cast<char>(quirkDigits[i] + 0x27);
  }
  std::string xonInside = kZrinit;
  // This falls between the two digits of the first header byte; 0x93 is XOFF with bit 7 set.
  xonInside.insert(7, "\x11\x93");
  std::string mixedCase = kZrinit;  // the check of this one has letters
  for (size_t i = 4; i < 18; ++i) {
    if (mixedCase[i] >= 'a' && mixedCase[i] <= 'f' && i % 2)
      mixedCase[i] = static_cast<char>(mixedCase[i] - 0x20);
  }
  // Only letters at odd positions were changed; had there been none, the case would just repeat
  // the plain header.
  ASSERT_NE(mixedCase, kZrinit);
  std::string changedCheck = kZrinit;
  changedCheck[16] = changedCheck[16] == '0' ? '1' : '0';

  TestLine sender;
  const Header caps = {0, 0, 0, CANFDX | CANFC32};
  SendHexHeader(sender.link, ZRINIT, caps);
  std::vector<uint8_t> sent = sender.Sent();
  const std::string transmitted(sent.begin(), sent.end());

  const std::pair<const char*, std::string> cases[] = {
      {"our transmitter's ZRINIT", transmitted},
      {"plain ZRQINIT", kZrqinit},
      {"bit 7 on pads and ZDLE", withBit7(kZrqinit, 0, 4)},
      {"bit 7 on digits", withBit7(kZrinit, 4, 18)},
      {"digits 0x57 to 0x60", quirkDigits},
      {"XON and XOFF inside", xonInside},
      {"upper-case letters mixed in", mixedCase},
      {"all upper case", HexHeader(ZRINIT, {0, 0, 0, 0x23}, true)},
      {"changed check", changedCheck},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    TestLine line;
    line.link.lineSpeed = 2400;
    line.Feed(bytes);
    HeaderRead frame = ReceiveHeader(line.link);
    bool receiverStarts = frame.Is(ZRQINIT) || frame.Is(ZRINIT);
    Outcome o = Detect({bytes});
    // The expected answer is whatever the frame receiver read, so a change to its digit rules must
    // be matched in the detector.
    EXPECT_EQ(o.start != Kind::kNone, receiverStarts) << "frame receiver read " << FrameCode(frame);
  }
}

// A few hundred blocks of binary output rich in the bytes a header is made
// of, with broken headers among them: nothing starts, and every byte comes
// out once, in order, however the blocks are cut and paused.
TEST(SessionStartDetector, RandomBinaryWithBrokenHeadersNeverStarts) {
  // The fixed seed gives the same streams on each run, so a failing round can be repeated.
  std::mt19937 random(18);
  const std::string alphabet = std::string(
      "**\x18\x18"
      "BBB0123456789abcdefABCDEF\r\n\x8a\x11\x13\xaa\x98\x00\xff",
      37);
  auto broken = [&]() {
    std::string h = random() % 2 ? kZrqinit : kZrinit;
    switch (random() % 5) {
      case 0:
        // The mask is 1 to 15, never 0, so the character always changes.
        h[4 + random() % 14] ^= static_cast<char>(1 + random() % 15);
        break;  // a digit
      case 1:
        h[18] = 'x';
        break;  // no CR
      case 2:
        h.erase(2 + random() % 16, 1);
        break;  // a byte lost
      case 3:
        // Types 2 to 19 with a good check: whole headers, but neither ZRQINIT (0) nor ZRINIT (1).
        h = HexHeader(static_cast<uint8_t>(2 + random() % 18), {0, 0, 0, 0});
        break;
      case 4:
        h = HexHeader(ZRQINIT, {1, 2, 3, 4}, true);
        break;
    }
    return h;
  };
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    int pieces = 1 + random() % 6;
    for (int i = 0; i < pieces; ++i) {
      if (random() % 3 == 0) {
        stream += broken();
      } else {
        int n = random() % 64;
        for (int j = 0; j < n; ++j) {
          stream +=
              random() % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
        }
      }
    }
    std::vector<std::string> blocks;
    for (size_t at = 0; at < stream.size();) {
      // The last cut may reach past the end; substr shortens it and the loop stops.
      size_t n = 1 + random() % 40;
      blocks.push_back(stream.substr(at, n));
      at += n;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    // Odd rounds flush after each block, even rounds only at the end.
    Outcome o = Detect(blocks, round % 2);
    ASSERT_EQ(o.start, Kind::kNone);
    ASSERT_EQ(o.shown, stream);
  }
}

// The header's pads are the second and third stars, so the XON between them is hidden with it and
// only the first star is shown.
TEST(SessionStartDetector, AnXonBetweenTheHeadersPadsStaysWithTheHeader) {
  Outcome o =
      Detect({"*"
              "*\x11" +
              kZrqinit.substr(1)});
  EXPECT_EQ(o.start, Kind::kFarSends);
  EXPECT_EQ(o.shown, "*");
}

// Found by the fuzz target: XOFF between extra pads counted differently
// once a pause had released the held bytes.
TEST(SessionStartDetector, PausesDoNotChangeWhetherAHeaderCounts) {
  // The streams have 9, 9, 8 and 1 flow-control bytes before the CR, but only 1, 0, 8 and 1 of
  // them behind the first of the last two pads, so a count that keeps those of dropped pads can
  // pass the limit of eight.
  const std::string streams[] = {
      "*\x93\x93*" + std::string(6, '\x93') +
          "**\x18"
          "B\x93" +
          kZrqinit.substr(4),
      "*\x93\x93*" + std::string(7, '\x93') + kZrqinit,
      "**" + std::string(8, '\x11') +
          "*\x18"
          "B" +
          kZrinit.substr(4),
      "***\x11" + kZrinit.substr(2),
  };
  for (const std::string& stream : streams) {
    std::vector<std::string> single;
    for (char ch : stream) single.push_back(std::string(1, ch));
    EXPECT_EQ(Detect({stream}).start, Detect(single, true).start) << testing::PrintToString(stream);
  }
}

TEST(SessionStartDetector, HoldsOnlyWhileACandidateIsOpen) {
  SessionStartDetector detector;
  EXPECT_EQ(Text(detector.Feed(View("hello *")).show), "hello ");
  EXPECT_TRUE(detector.holding());
  EXPECT_EQ(Text(detector.Flush()), "*");
  EXPECT_FALSE(detector.holding());
  // The star shown by Flush still counts as a first pad, yet it must not be shown again when the
  // space ends the candidate.
  EXPECT_EQ(Text(detector.Feed(View("* plain")).show), "* plain");
  EXPECT_FALSE(detector.holding());
}

}  // namespace
}  // namespace quorlink
