/*
 * Checks the sender from two sides. Helpers that build the ZFILE text, outgoing names, paths and
 * subpacket lengths are called directly with tables of inputs. The session tests write files to a
 * temporary directory, run SendBatch between a SenderRig and its scripted receiver, and then
 * compare the recorded frames, the received files, the messages and the clock with what is
 * expected. A script is shown incoming frames: it returns true when it has dealt with one itself
 * and false to leave it to the peer's normal behaviour. Counters and flags captured by reference
 * limit a misbehaviour to one occurrence or a set number.
 */
#include "zmodem/file_sender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tools/receiver_peer.h"
#include "zmodem/send_session.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

TEST(FileInformation, DosNamesMatchTheDocumentedExampleToTheByte) {
  uint8_t buffer[kSubpacketMax];
  // Filled with a value other than zero, so that a byte BuildFileInformation failed to clear would
  // show up in the comparison of the tail.
  std::memset(buffer, 0xEE, sizeof buffer);
  const int64_t march1994 = 762552000;  // 1994-03-01 20:00:00 UTC
  // With -8 the name goes out in lower case, as the original sent it; a
  // mode of 0 says none is known.
  BuildFileInformation(buffer, SentName("FILE1.TXT", true), 1234, march1994, 0, 3, 50000);
  // The literal is split behind \0 on purpose: written in one piece, "\01234" would be read as the
  // octal escape \012 followed by "34".
  const char expected[] =
      "file1.txt\0"
      "1234 05534717300 0 0 3 50000 ";
  size_t length = sizeof expected - 1;
  // 39 is 10 bytes for "file1.txt" and its NUL plus 29 for the six fields with their spaces;
  // sizeof counts the literal's own closing NUL, hence the - 1.
  ASSERT_EQ(length, 39u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), std::string(expected, length));
  // The remaining 1024 - 39 = 985 bytes must be zero, because FileInformationLength finds the end
  // of the text by the NUL behind it.
  EXPECT_EQ(std::vector<uint8_t>(buffer + length, buffer + kSubpacketMax),
            std::vector<uint8_t>(985, 0));
}

// The mode goes out whole, type bits and set-user-ID bit included, and a negative time is clamped
// to 0 before it is turned into octal, so -86400 gives the field "0".
TEST(FileInformation, TimeToTheSecondAndTheWholeModeInOctal) {
  struct Case {
    int64_t mtime;
    uint32_t mode;
    const char* fields;
  } cases[] = {
      {1715982635, 0100755, "7 014621750453 0100755 0 1 7 "},  // an odd second, a script
      {1715982635, 0104755, "7 014621750453 0104755 0 1 7 "},  // whole: the receiver drops bits
      {0, 0100600, "7 0 0100600 0 1 7 "},
      {-86400, 0100644, "7 0 0100644 0 1 7 "},                 // before 1970: unknown
      {4102444800, 0100644, "7 036441453400 0100644 0 1 7 "},  // 2100, past 32 signed bits
  };
  for (const Case& c : cases) {
    uint8_t buffer[kSubpacketMax];
    BuildFileInformation(buffer, "run.sh", 7, c.mtime, c.mode, 1, 7);
    // The offset 7 skips "run.sh" and its NUL. The string built from there ends at the first zero
    // behind the fields, so it holds exactly the field text with its trailing space.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 7), c.fields) << c.mtime;
  }
}

TEST(FileInformation, KeepsTheWholeLinuxNameAndLargeBatchFigures) {
  uint8_t buffer[kSubpacketMax];
  std::string name(200, 'N');
  // The figures are chosen to break narrow types: 70000 files do not fit 16 bits and 5000000000
  // bytes do not fit 32. The name is 200 + 7 = 207 bytes long and must come through uncut, with
  // its capitals.
  BuildFileInformation(buffer, SentName(name + ".Tar.GZ", false), 0, 0, 0, 70000, 5000000000LL);
  std::string text(reinterpret_cast<char*>(buffer));
  EXPECT_EQ(text, name + ".Tar.GZ");
  std::string rest(reinterpret_cast<char*>(buffer) + text.size() + 1);
  // The last 17 characters are "70000 " (6) and "5000000000 " (11), the two batch fields with the
  // space that closes each.
  EXPECT_EQ(rest.substr(rest.size() - 17), "70000 5000000000 ");
}

// Lower case touches the bytes A to Z alone. The bytes of a multi-byte UTF-8 character are all
// 0x80 or higher, so the Japanese name keeps them and only its extension changes; a backslash is
// an ordinary character of the name.
TEST(SentName, IsTheNameOnDiskOrWithDashEightInLowerCase) {
  struct Case {
    const char* disk;
    const char* sent;
    const char* dosSent;
  } cases[] = {
      {"My Photo 2024.JPEG", "My Photo 2024.JPEG", "my photo 2024.jpeg"},
      {"README", "README", "readme"},
      {"日本語ファイル.TXT", "日本語ファイル.TXT", "日本語ファイル.txt"},
      {"C:\\x\\Y.txt", "C:\\x\\Y.txt", "c:\\x\\y.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SentName(c.disk, false), c.sent);
    EXPECT_EQ(SentName(c.disk, true), c.dosSent);
  }
}

TEST(FileInformation, LengthEndsAtTheNulBehindTheText) {
  uint8_t buffer[kSubpacketMax];
  BuildFileInformation(buffer, "FILE1.TXT", 1234, 0, 0100644, 3, 50000);
  // "FILE1.TXT", NUL, the fields and their closing NUL.
  EXPECT_EQ(FileInformationLength(buffer),
            10 + std::strlen(reinterpret_cast<char*>(buffer) + 10) + 1);
  // The edge cases of the two searches for a NUL: with no NUL at all, or with one behind the name
  // but none behind the fields, the whole buffer counts. Two NULs at the start give 2, an empty
  // name and an empty text.
  struct Case {
    // A std::string with an explicit length, since a plain C string would end at the NUL the case
    // is about.
    std::string bytes;
    size_t length;
  } cases[] = {
      {std::string("a\0"
                   "1 2 \0",
                   7),
       7},
      {std::string("\0\0", 2), 2},                       // no name, no fields
      {std::string(kSubpacketMax, 'x'), kSubpacketMax},  // no NUL at all
      {"name" + std::string(1, '\0') + std::string(kSubpacketMax - 5, '7'), kSubpacketMax},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that bytes left by a longer one before it cannot shift where the
    // NUL is found.
    std::fill(std::begin(buffer), std::end(buffer), 0);
    std::copy(c.bytes.begin(), c.bytes.end(), buffer);
    EXPECT_EQ(FileInformationLength(buffer), c.length) << c.bytes.substr(0, 12);
  }
}

TEST(FilePath, IsThePatternsDirectoryAndTheFoundName) {
  struct Case {
    const char* pattern;
    const char* name;
    const char* path;
  } cases[] = {
      {"*.tx?", "FILE2.TXS", "FILE2.TXS"},
      {"a/*.txt", "file1.txt", "a/file1.txt"},
      {"/srv/out/data.*", "data.bin", "/srv/out/data.bin"},
      {"../x", "x", "../x"},
      {"dir/", "f", "dir/f"},
  };
  for (const Case& c : cases) EXPECT_EQ(FilePathFor(c.pattern, c.name), c.path) << c.pattern;
}

// The length is 256 for each full 300 bps, at most 1024, and 128 below 300: 1199 / 300 is 3 in
// whole numbers, so 768. A positive receiver buffer that is smaller caps it (300 bps with 100
// gives 100), while a negative one is ignored here, as is 0.
TEST(SubpacketLength, FollowsLineSpeedAndReceiverBuffer) {
  struct Case {
    int32_t speed;
    int16_t buffer;
    uint16_t length;
  } cases[] = {
      {110, 0, 128},      {299, 0, 128},    {300, 0, 256},        {600, 0, 512},
      {1199, 0, 768},     {1200, 0, 1024},  {115200, 0, 1024},    {300, 100, 100},
      {9600, 2048, 1024}, {9600, 512, 512}, {9600, -32768, 1024}, {0, 0, 1024},
      {0, 512, 512},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaxBlockLength(c.speed, c.buffer), c.length) << c.speed << " " << c.buffer;
  }
}

// Runs "sz <pattern>" against the scripted receiver.
// A session that unwinds for want of an answer ends as the driver ends
// it: with the cancel sequence, and false (noAnswer, when given, says so).
bool SendBatch(SenderRig& rig, const std::vector<std::string>& patterns, bool* noAnswer = nullptr) {
  // Stays false when SendFiles throws, because the assignment is then not reached.
  bool result = false;
  try {
    result = SendFiles(rig.link, rig.files, patterns, rig.port->Speed());
  } catch (const TransferStopped& stop) {
    // Only the stop for want of an answer is an expected ending; any other one is passed on and
    // fails the test that caused it.
    if (!stop.noAnswer) throw;
    if (noAnswer != nullptr) *noAnswer = true;
    SendCancel(rig.link);
  }
  rig.Settle();
  return result;
}

struct FrameShape {
  std::vector<int> lengths;         // subpacket data lengths, in order
  // The letters are the frame end bytes themselves: h is ZCRCE (the frame ends), i is ZCRCG (more
  // follows at once) and k is ZCRCW (the sender waits for an acknowledgement).
  std::string ends;                 // their frame ends as letters
  std::vector<int32_t> dataStarts;  // the positions of the ZDATA headers
};

FrameShape DataShape(const ScriptedReceiver& peer) {
  FrameShape shape;
  for (const PeerFrame& f : peer.frames()) {
    // A subpacket carries the type of the header it followed, which keeps the ZFILE information
    // out of the data lengths.
    if (f.kind == PeerFrame::kSubpacket && f.type == ZDATA) {
      EXPECT_TRUE(f.crcOk);
      shape.lengths.push_back(static_cast<int>(f.data.size()));
      shape.ends.push_back(static_cast<char>(f.frameEnd));
    } else if (f.kind == PeerFrame::kHeader && f.type == ZDATA) {
      shape.dataStarts.push_back(f.position);
    }
  }
  return shape;
}

// The ZDATA frames as expected, and the file arrived whole.
void ExpectFramesAndFile(const ScriptedReceiver& peer, const FrameShape& expected,
                         const std::vector<uint8_t>& content) {
  FrameShape shape = DataShape(peer);
  EXPECT_EQ(shape.lengths, expected.lengths);
  EXPECT_EQ(shape.ends, expected.ends);
  EXPECT_EQ(shape.dataStarts, expected.dataStarts);
  // A failed ASSERT leaves only this helper, not the test that called it; it is here to protect
  // the index into files() on the next line.
  ASSERT_EQ(peer.files().size(), 1u);
  EXPECT_EQ(peer.files()[0].data, content);
}

// A subpacket shorter than the block length marks the end of the file, so 2048 bytes need a third,
// empty one. With a buffer of 2048 the window falls to 1024 (i) and then to 0 (k), and a new ZDATA
// starts at 2048.
TEST(DataStream, SubpacketsAndFrameEndsFollowSizeSpeedAndBuffer) {
  struct Case {
    const char* what;
    size_t size;
    int32_t baud;
    // Unsigned here but kept in 16 signed bits by the sender: 32768 and 65535 become -32768 and
    // -1, so the window is below zero from the start and every full subpacket ends with k.
    uint16_t buffer;
    FrameShape expected;  // lengths, frame ends, ZDATA positions
  } cases[] = {
      {"empty file", 0, 115200, 0, {{0}, "h", {0}}},
      {"2048 bytes, streaming", 2048, 2400, 0, {{1024, 1024, 0}, "iih", {0}}},
      {"buffer of 2048", 3000, 115200, 2048, {{1024, 1024, 952}, "ikh", {0, 2048}}},
      {"buffer of 32768", 2500, 115200, 32768, {{1024, 1024, 452}, "kkh", {0, 1024, 2048}}},
      {"buffer of 65535", 1500, 115200, 65535, {{1024, 476}, "kh", {0, 1024}}},
      {"300 bps", 600, 300, 0, {{256, 256, 88}, "iih", {0}}},
      {"buffer of 100", 250, 300, 100, {{100, 100, 50}, "kkh", {0, 100, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<uint8_t> content = TestBytes(c.size);
    dir.Write("data.bin", content);
    SenderRig rig(c.baud);
    rig.peer->bufferSize = c.buffer;
    EXPECT_TRUE(SendBatch(rig, {dir.path + "/data.bin"}));
    ExpectFramesAndFile(*rig.peer, c.expected, content);
    std::vector<PeerFrame> eof = rig.peer->Headers(ZEOF);
    ASSERT_EQ(eof.size(), 1u);
    // The ZEOF must name the offset just past the last byte; the empty file has it at 0.
    EXPECT_EQ(eof[0].position, static_cast<int32_t>(c.size));
  }
}

// The peer's file holds only the bytes sent in this session, so the 2000 from offset 5000 on are
// compared, not the whole file.
TEST(DataStream, StartsWhereTheReceiversFirstZrposSays) {
  TempDir dir;
  std::vector<uint8_t> content = TestBytes(7000);
  dir.Write("resume.bin", content);
  SenderRig rig;
  rig.peer->startPositionFor = [](const std::string&) { return 5000; };
  EXPECT_TRUE(SendBatch(rig, {dir.path + "/resume.bin"}));
  FrameShape shape = DataShape(*rig.peer);
  ASSERT_FALSE(shape.dataStarts.empty());
  EXPECT_EQ(shape.dataStarts[0], 5000);
  ASSERT_EQ(rig.peer->files().size(), 1u);
  EXPECT_EQ(rig.peer->files()[0].data, std::vector<uint8_t>(content.begin() + 5000, content.end()));
  EXPECT_TRUE(rig.Showed("Setting Start Position..."));
}

TEST(DataStream, BinaryHeadersAndSubpacketsUseTheCheckTheReceiverOffers) {
  // Without CANFC32 in the ZRINIT flags the sender has to fall back from CRC-32 to CRC-16.
  for (uint8_t flags : {uint8_t{CANFDX | CANOVIO | CANFC32}, uint8_t{CANFDX | CANOVIO}}) {
    TempDir dir;
    std::vector<uint8_t> content = TestBytes(3000);
    dir.Write("a.bin", content);
    SenderRig rig;
    rig.peer->zrinitFlags = flags;
    EXPECT_TRUE(SendBatch(rig, {dir.path + "/a.bin"}));
    // The format letter of a binary header: C announces CRC-32 and A CRC-16, for the header and
    // the subpackets behind it. Hex headers (B) have a check of their own kind and are skipped.
    char expected = (flags & CANFC32) ? 'C' : 'A';
    int binary = 0;
    for (const PeerFrame& f : rig.peer->frames()) {
      if (f.format == 'B') continue;
      EXPECT_EQ(f.format, expected) << "frame type " << f.type;
      EXPECT_TRUE(f.crcOk);
      ++binary;
    }
    // Guards against a loop that passes because it found no binary frame to look at.
    EXPECT_GT(binary, 4);
    ASSERT_EQ(rig.peer->files().size(), 1u);
    EXPECT_EQ(rig.peer->files()[0].data, content);
  }
}

TEST(ReverseChannel, WhatComesBackWhileStreamingChangesTheFrames) {
  struct Case {
    const char* what;
    // An empty string selects the other case, in which a second ZRPOS is sent in place of raw
    // bytes.
    std::string behindAnswer;  // bytes right behind the answer to ZFILE
    FrameShape expected;
  } cases[] = {
      // The frame at 0 ends with an empty ZCRCE; the one at 3072 asks for an
      // acknowledgement at once, and the good receiver, which stands at
      // 1024, moves the sender back there.
      {"a second ZRPOS",
       "",
       {{1024, 0, 1024, 1024, 1024, 1024, 904}, "ihkkiih", {0, 3072, 1024, 2048}}},
      // More than three stray bytes: the next subpacket waits for a ZACK.
      {"noise", "\x01\x02\x03\x04", {{1024, 1024, 1024, 1024, 904}, "ikiih", {0, 2048}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<uint8_t> content = TestBytes(5000);
    dir.Write("stream.bin", content);
    SenderRig rig;
    rig.peer->script = [&c](ScriptedReceiver& r, const PeerFrame& f) {
      if (f.kind != PeerFrame::kSubpacket || f.type != ZFILE) return false;
      // The proper ZRPOS goes first, so that the sender starts streaming and finds the extra bytes
      // only when it looks at the reverse channel after its first subpacket.
      r.AnswerWell(f);
      if (c.behindAnswer.empty()) {
        r.SendHexPosition(ZRPOS, 3072);
      } else {
        r.SendRaw(c.behindAnswer);
      }
      return true;
    };
    EXPECT_TRUE(SendBatch(rig, {dir.path + "/stream.bin"}));
    // In the noise case just one subpacket ends with k: the wait behind it resets the count of
    // stray bytes, so the frame at 2048 streams again. In the other case a k appears wherever a
    // subpacket starts at the last ZRPOS, at 3072 and at 1024.
    ExpectFramesAndFile(*rig.peer, c.expected, content);
    // The message belongs to a frame broken off by a header. Stray bytes are only counted, so
    // noise must not show it.
    EXPECT_EQ(rig.Showed("Trouble?"), c.behindAnswer.empty());
  }
}

TEST(Repositioning, AZrposAfterZeofResendsTheTailAtOnce) {
  TempDir dir;
  std::vector<uint8_t> content = TestBytes(5000);
  dir.Write("tail.bin", content);
  SenderRig rig(9600);
  bool rewound = false;
  rig.peer->script = [&rewound](ScriptedReceiver& r, const PeerFrame& f) {
    // Only the first ZEOF is refused; the second one is left to the peer, which completes the
    // file.
    if (f.kind != PeerFrame::kHeader || f.type != ZEOF || rewound) return false;
    rewound = true;  // the tail was lost on the way
    // The peer's own file goes back to 2000 as well, so that the data sent again lands where the
    // first copy was lost.
    r.Rewind(2000);
    r.SendHexPosition(ZRPOS, 2000);
    return true;
  };
  EXPECT_TRUE(SendBatch(rig, {dir.path + "/tail.bin"}));
  // The subpacket that starts at a repositioned offset asks for an acknowledgement, so the frame
  // at 2000 carries 1024 bytes and the rest follows in a new frame at 3024.
  EXPECT_EQ(DataShape(*rig.peer).dataStarts, (std::vector<int32_t>{0, 2000, 3024}));
  ASSERT_EQ(rig.peer->files().size(), 1u);
  EXPECT_EQ(rig.peer->files()[0].data, content);
  // No header wait ran out: the XON behind the ZRPOS is no reason to wait.
  EXPECT_LT(rig.clock.NowMs(), 1000);
}

TEST(Repositioning, RepeatedZrposShrinksTheSubpacketsAndFinallyGivesUp) {
  TempDir dir;
  dir.Write("bad.bin", TestBytes(4096));
  SenderRig rig;
  int zrpos = 0;
  rig.peer->script = [&zrpos](ScriptedReceiver& r, const PeerFrame& f) {
    bool frameEnds = f.kind == PeerFrame::kSubpacket && f.type == ZDATA &&
                     (f.frameEnd == ZCRCW || f.frameEnd == ZCRCE);
    bool eof = f.kind == PeerFrame::kHeader && f.type == ZEOF;
    if (frameEnds || eof) {
      // A ZCRCE is swallowed without an answer because the ZEOF comes right behind it and gets the
      // ZRPOS; answering both would count one pass through the file twice.
      if (f.kind == PeerFrame::kSubpacket && f.frameEnd == ZCRCE) return true;
      ++zrpos;
      r.SendHexPosition(ZRPOS, 0);
      return true;
    }
    // The other data subpackets are swallowed too, so the peer's file does not grow and offset 0
    // stays the only answer. The ZFILE still gets its normal treatment.
    return f.type == ZDATA;
  };
  EXPECT_FALSE(SendBatch(rig, {dir.path + "/bad.bin"}));
  // The first ZDATA frame streams the file; every later one starts at the
  // repeated offset and ends with its first subpacket.
  FrameShape shape = DataShape(*rig.peer);
  std::vector<int> firstOfFrame;
  for (size_t i = 0; i < shape.lengths.size(); ++i) {
    // A frame starts with the first subpacket of all or with one that follows a k or an h.
    bool frameBegins = i == 0 || shape.ends[i - 1] == 'k' || shape.ends[i - 1] == 'h';
    if (frameBegins) firstOfFrame.push_back(shape.lengths[i]);
  }
  // The first ZRPOS only sets the offset and the next four repeats change nothing, which gives six
  // frames of 1024 with the opening stream. From the fifth repeat on the length is halved, 512,
  // 256, 128, 64, 32, and 32 is the floor.
  EXPECT_EQ(firstOfFrame, (std::vector<int>{1024, 1024, 1024, 1024, 1024, 1024, 512, 256, 128, 64,
                                            32, 32, 32, 32}));
  // One ZRPOS that is no repeat and then 13 that are: the sender tolerates 12 repeats in a row and
  // gives up on the thirteenth, which is also why errorCount is 13.
  EXPECT_EQ(zrpos, 14);
  EXPECT_EQ(rig.link.errorCount, 13);
  EXPECT_TRUE(rig.Showed("Time to give up..."));
  EXPECT_TRUE(rig.Showed("Sending CANcel..."));
}

TEST(Repositioning, RepeatsSpreadOverAFileThatKeepsMovingDoNotGiveItUp) {
  // Every kilobyte is refused twice before it is taken: fourteen repeated
  // offsets in the file, but never two in a row.
  TempDir dir;
  std::vector<uint8_t> content = TestBytes(16 * 1024);
  dir.Write("noisy.bin", content);
  SenderRig rig;
  // Equal to the subpacket length, so the window is used up by one full subpacket and the sender
  // waits for an answer behind each.
  rig.peer->bufferSize = 1024;
  std::map<int32_t, int> refused;
  bool ignoring = false;
  rig.peer->script = [&](ScriptedReceiver& r, const PeerFrame& f) {
    if (f.kind == PeerFrame::kHeader) {
      // A new ZDATA header means the sender has moved back. Until then what is left of the refused
      // frame must be dropped: once the subpackets have shrunk, several can be under way, and they
      // would otherwise be taken at the wrong offset.
      if (f.type == ZDATA) ignoring = false;
      return false;
    }
    if (f.type != ZDATA) return false;
    if (ignoring) return true;
    int32_t at = r.position();
    // At this point position() is where the arriving subpacket begins. The offsets refused are
    // 1024 to 14 * 1024, fourteen of them, twice each.
    if (at > 0 && at % 1024 == 0 && at < 15 * 1024 && refused[at] < 2) {
      ++refused[at];
      ignoring = true;
      r.SendHexPosition(ZRPOS, at);
      return true;
    }
    return false;
  };
  EXPECT_TRUE(SendBatch(rig, {dir.path + "/noisy.bin"}));
  ASSERT_EQ(rig.peer->files().size(), 1u);
  EXPECT_EQ(rig.peer->files()[0].data, content);
  // Of the two refusals at an offset the first is a new position and only the second a repeat, so
  // 14 offsets make 14 errors. The run of repeats goes back to 0 at each new offset and stays far
  // from the limit of 12.
  EXPECT_EQ(rig.link.errorCount, 14);
  EXPECT_FALSE(rig.Showed("Time to give up..."));
}

std::vector<int> HeaderTypes(const ScriptedReceiver& peer) {
  std::vector<int> types;
  for (const PeerFrame& f : peer.frames()) {
    if (f.kind == PeerFrame::kHeader) types.push_back(f.type);
  }
  return types;
}

// The cancel sequence is eight CAN and ten backspaces. The size is compared first, since stepping
// back 18 bytes from the end of a shorter vector would leave it.
bool EndsWithCancel(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> cancel(8, CAN);
  cancel.insert(cancel.end(), 10, 0x08);
  return bytes.size() >= cancel.size() &&
         std::equal(cancel.begin(), cancel.end(), bytes.end() - static_cast<long>(cancel.size()));
}

// A skipped file costs one ZFILE and the batch goes on to its ZFIN. After a ZFERR neither a second
// ZFILE nor a ZFIN may appear: the session ends with the cancel sequence.
TEST(Answers, SkipGoesOnWithTheBatchAndFileErrorGivesItUp) {
  struct Case {
    int answer;
    bool result;
    std::vector<int> headers;
  } cases[] = {
      {ZSKIP, true, {ZRQINIT, ZFILE, ZFILE, ZDATA, ZEOF, ZFIN}},
      {ZFERR, false, {ZRQINIT, ZFILE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TempDir dir;
    dir.Write("1-first.bin", TestBytes(3000, 1));
    dir.Write("2-second.bin", TestBytes(2000, 2));
    SenderRig rig;
    int answer = c.answer;
    rig.peer->script = [answer](ScriptedReceiver& r, const PeerFrame& f) {
      // The subpacket begins with the name and its NUL, so reading it as a C string yields the
      // name alone.
      if (f.kind == PeerFrame::kSubpacket && f.type == ZFILE &&
          std::string(reinterpret_cast<const char*>(f.data.data())) == "1-first.bin") {
        r.SendHexPosition(answer, 0);
        return true;
      }
      return false;
    };
    EXPECT_EQ(SendBatch(rig, {dir.path + "/1-*", dir.path + "/2-*"}), c.result);
    EXPECT_EQ(HeaderTypes(*rig.peer), c.headers);
    if (c.result) {
      ASSERT_EQ(rig.peer->files().size(), 1u);
      EXPECT_EQ(rig.peer->files()[0].name, "2-second.bin");
      EXPECT_EQ(rig.peer->files()[0].data, TestBytes(2000, 2));
    } else {
      EXPECT_TRUE(EndsWithCancel(rig.peer->outside()));
      EXPECT_TRUE(rig.Showed("Sending CANcel..."));
    }
  }
}

TEST(Answers, AStartPositionThatCannotBeSetIsReportedAsAFileError) {
  TempDir dir;
  dir.Write("short.bin", TestBytes(100));
  SenderRig rig;
  rig.peer->script = [](ScriptedReceiver& r, const PeerFrame& f) {
    if (f.kind != PeerFrame::kSubpacket || f.type != ZFILE) return false;
    r.SendHexPosition(ZRPOS, -2);  // 4 GiB - 2: far past the end of the file
    return true;
  };
  EXPECT_FALSE(SendBatch(rig, {dir.path + "/short.bin"}));
  std::vector<PeerFrame> ferr = rig.peer->Headers(ZFERR);
  ASSERT_EQ(ferr.size(), 1u);
  // The refusal goes out as a hex header. ZF0 is the last of the four header bytes and ZF1 the one
  // before it, hence the order of the expected flags.
  EXPECT_EQ(ferr[0].format, 'B');
  // The header still holds the flags of the ZFILE.
  EXPECT_EQ(std::vector<uint8_t>(ferr[0].bytes, ferr[0].bytes + 4),
            (std::vector<uint8_t>{0, 0, ZMCRC, ZCRESUM}));
  EXPECT_TRUE(rig.peer->Headers(ZDATA).empty());
  EXPECT_TRUE(rig.Showed("File Positioning Error"));
  EXPECT_TRUE(EndsWithCancel(rig.peer->outside()));
}

TEST(Answers, AFileHeaderTheReceiverMissedIsSentAgain) {
  // kSilence: the receiver's answer was lost and nothing came back.
  constexpr int kSilence = -1;
  for (int answer : {int{ZNAK}, int{ZRINIT}, kSilence}) {
    SCOPED_TRACE(answer);
    TempDir dir;
    std::vector<uint8_t> content = TestBytes(1500);
    dir.Write("again.bin", content);
    SenderRig rig;
    // Two refusals; a receiver that missed the header sends ZRINIT after
    // the header and again when its wait runs out.
    int refused = 0;
    rig.peer->script = [&refused, answer](ScriptedReceiver& r, const PeerFrame& f) {
      if (f.kind == PeerFrame::kSubpacket && f.type == ZFILE && refused < 2) {
        ++refused;
        // Two ZRINIT for each refusal: the sender takes the first one behind a ZFILE for a late
        // answer to its ZRQINIT and repeats the header only on the second.
        if (answer == ZRINIT) {
          r.SendZrinit(r.zrinitFlags, 0);
          r.SendZrinit(r.zrinitFlags, 0);
        } else if (answer == ZNAK) {
          r.SendHexPosition(ZNAK, 0);
        }
        return true;
      }
      return false;
    };
    EXPECT_TRUE(SendBatch(rig, {dir.path + "/again.bin"}));
    // Two offers refused and a third one taken, whichever way the refusal was made, by ZNAK,
    // ZRINIT or silence.
    EXPECT_EQ(rig.peer->Headers(ZFILE).size(), 3u);
    ASSERT_EQ(rig.peer->files().size(), 1u);
    EXPECT_EQ(rig.peer->files()[0].data, content);
  }
}

TEST(Answers, AFileHeaderRefusedEveryTimeEndsTheBatchAfterTwentySends) {
  TempDir dir;
  dir.Write("never.bin", TestBytes(100));
  SenderRig rig;
  rig.peer->script = [](ScriptedReceiver& r, const PeerFrame& f) {
    if (f.kind != PeerFrame::kSubpacket || f.type != ZFILE) return false;
    r.SendHexPosition(ZNAK, 0);
    return true;
  };
  EXPECT_FALSE(SendBatch(rig, {dir.path + "/never.bin"}));
  // Twenty is kFileHeaderTries; a ZNAK ends the wait at once, so each one uses up a try.
  EXPECT_EQ(rig.peer->Headers(ZFILE).size(), 20u);
  EXPECT_TRUE(rig.peer->files().empty());
}

TEST(Answers, AStaleZrinitDoesNotRepeatTheFileHeader) {
  TempDir dir;
  std::vector<uint8_t> content = TestBytes(1500);
  dir.Write("once.bin", content);
  SenderRig rig;
  // Two ZRINIT for one ZRQINIT, as when the receiver greeted first and
  // then answered the sender's ZRQINIT.
  rig.peer->script = [](ScriptedReceiver& r, const PeerFrame& f) {
    if (f.kind != PeerFrame::kHeader || f.type != ZRQINIT) return false;
    r.SendZrinit(r.zrinitFlags, 0);
    r.SendZrinit(r.zrinitFlags, 0);
    return true;
  };
  EXPECT_TRUE(SendBatch(rig, {dir.path + "/once.bin"}));
  // The opening of the session uses one ZRINIT, and the second is read while the answer to the
  // ZFILE is awaited. There it is the first of its kind, so the sender goes on waiting and reads
  // the ZRPOS.
  EXPECT_EQ(rig.peer->Headers(ZFILE).size(), 1u);
  EXPECT_EQ(DataShape(*rig.peer).dataStarts, (std::vector<int32_t>{0}));
  ASSERT_EQ(rig.peer->files().size(), 1u);
  EXPECT_EQ(rig.peer->files()[0].data, content);
}

// The file results, as the window and the log get them.
class SentOutcomes : public NoTransferEvents {
 public:
  void FileFinished(const FileOutcome& outcome) override { outcomes.push_back(outcome); }
  std::vector<FileOutcome> outcomes;
};

struct RecordedRig : SenderRig {
  RecordedRig() {
    // The recorder is added beside the rig's own listeners instead of replacing them, so Showed
    // keeps working in the tests that use this rig.
    both = std::make_unique<EventFanout>(*fanout, recorder);
    link.events = both.get();
  }
  SentOutcomes recorder;
  std::unique_ptr<EventFanout> both;
};

TEST(ReceiverStartedAgain, TheFileIsOfferedAnewAndArrivesWhole) {
  // The receiver is started again once 6000 bytes have arrived; the new
  // one takes the file from the start, or resumes it from what the first
  // one kept (as with -EA).
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resumed" : "from the start");
    TempDir dir;
    std::vector<uint8_t> content = TestBytes(30000, 7);
    dir.Write("restart.bin", content);
    RecordedRig rig;
    // The sender waits for an acknowledgement every 2048 bytes and so
    // hears the new receiver's ZRINIT while it sends the file. (A ZRINIT
    // that comes only after the ZEOF cannot be told from the answer to it.)
    rig.peer->bufferSize = 2048;
    std::vector<uint8_t> kept;
    bool restarted = false;
    rig.peer->script = [&](ScriptedReceiver& r, const PeerFrame& f) {
      // Subpackets are 1024 bytes long, so the first position that reaches 6000 is 6144, and that
      // is what the first receiver has kept. The subpacket arriving then is lost.
      if (restarted || f.kind != PeerFrame::kSubpacket || f.type != ZDATA || r.position() < 6000)
        return false;
      restarted = true;
      // Copied before the restart, while the first receiver's data is still the current file.
      kept = r.current().data;
      r.StartAgain();
      return true;
    };
    // Asked at both offers: the first starts at 0 because restarted is still false, and the second
    // at 6144 when resuming.
    rig.peer->startPositionFor = [&](const std::string&) {
      return resume && restarted ? static_cast<int32_t>(kept.size()) : 0;
    };
    EXPECT_TRUE(SendBatch(rig, {dir.path + "/restart.bin"}));
    ASSERT_TRUE(restarted);
    ASSERT_EQ(rig.peer->Headers(ZFILE).size(), 2u);
    // Offered anew with the same options: resumable, with a CRC, and no
    // trace of the data positions sent in between.
    for (const PeerFrame& h : rig.peer->Headers(ZFILE)) {
      EXPECT_EQ(std::vector<uint8_t>(h.bytes, h.bytes + 4),
                (std::vector<uint8_t>{0, 0, ZMCRC, ZCRESUM}));
    }
    ASSERT_EQ(rig.peer->files().size(), 1u);
    const ReceivedFile& got = rig.peer->files()[0];
    // After a resume the new receiver holds only the tail, so the file is put together from the
    // kept part and that tail.
    std::vector<uint8_t> whole = resume ? kept : std::vector<uint8_t>{};
    whole.insert(whole.end(), got.data.begin(), got.data.end());
    EXPECT_EQ(whole, content);
    EXPECT_TRUE(rig.Showed("Receiver started again..."));
    // Two offers but a single result: the sender reports the file once, after the last try. Its
    // kind follows the start position of the second offer, which replaced that of the first.
    ASSERT_EQ(rig.recorder.outcomes.size(), 1u);
    EXPECT_EQ(rig.recorder.outcomes[0].kind,
              resume ? FileOutcome::Kind::kResumed : FileOutcome::Kind::kSent);
  }
}

TEST(ReceiverStartedAgain, AReceiverThatKeepsStartingAgainFailsTheFile) {
  TempDir dir;
  dir.Write("never.bin", TestBytes(30000, 8));
  dir.Write("next.bin", TestBytes(100, 9));
  RecordedRig rig;
  rig.peer->bufferSize = 2048;
  rig.peer->script = [](ScriptedReceiver& r, const PeerFrame& f) {
    if (f.kind != PeerFrame::kSubpacket || f.type != ZDATA || r.position() < 2000) return false;
    r.StartAgain();
    return true;
  };
  EXPECT_FALSE(SendBatch(rig, {dir.path + "/never.bin", dir.path + "/next.bin"}));
  // Each restart uses up one of the header's twenty tries, so a receiver that makes no headway
  // cannot hold the batch forever. All twenty are for never.bin; next.bin is not offered.
  EXPECT_EQ(rig.peer->Headers(ZFILE).size(), 20u);
  EXPECT_TRUE(rig.peer->files().empty());
  EXPECT_TRUE(rig.peer->Headers(ZFIN).empty());
  ASSERT_EQ(rig.recorder.outcomes.size(), 1u);
  EXPECT_EQ(rig.recorder.outcomes[0].kind, FileOutcome::Kind::kFailed);
}

TEST(Answers, APositionPastTheEndOfTheFileFailsIt) {
  // The end itself is a legal position: 4000 is not greater than the size, so the sender goes
  // straight to an empty end and reports a resumed file. 4001 is the first one refused.
  const std::vector<uint8_t> content = TestBytes(4000, 10);
  struct Case {
    const char* what;
    int32_t start;  // the first ZRPOS
    int32_t later;  // a ZRPOS in the data phase, or -1
    bool ok;
  } cases[] = {
      {"at the end: nothing left to send", 4000, -1, true},
      {"one past the end", 4001, -1, false},
      {"far past the end", 0x7FFFFFF0, -1, false},
      {"past the end while streaming", 0, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("end.bin", content);
    RecordedRig rig;
    rig.peer->startPositionFor = [&c](const std::string&) { return c.start; };
    bool asked = false;
    rig.peer->script = [&c, &asked](ScriptedReceiver& r, const PeerFrame& f) {
      if (c.later < 0 || asked || f.kind != PeerFrame::kSubpacket || f.type != ZDATA) return false;
      asked = true;
      r.SendHexPosition(ZRPOS, c.later);
      return true;
    };
    EXPECT_EQ(SendBatch(rig, {dir.path + "/end.bin"}), c.ok);
    ASSERT_EQ(rig.recorder.outcomes.size(), 1u);
    const FileOutcome& outcome = rig.recorder.outcomes[0];
    if (c.ok) {
      EXPECT_EQ(outcome.kind, FileOutcome::Kind::kResumed);
      ASSERT_EQ(rig.peer->files().size(), 1u);
      EXPECT_TRUE(rig.peer->files()[0].data.empty());
      continue;
    }
    EXPECT_EQ(outcome.kind, FileOutcome::Kind::kFailed);
    // The reason must be the one noted when the position was refused, not the general "transfer
    // stopped".
    EXPECT_NE(outcome.reason.find("past the end"), std::string::npos) << outcome.reason;
    EXPECT_TRUE(rig.Showed("Position past the end of the file"));
    for (int type : {int{ZDATA}, int{ZEOF}}) {
      for (const PeerFrame& h : rig.peer->Headers(type)) EXPECT_LE(h.position, 4000) << type;
    }
    // Refused at the first ZRPOS, the sender does not enter the data phase and so has no ZEOF to
    // send. When the bad position comes later, a ZEOF at 4000 may already have gone out.
    if (c.later < 0) {
      EXPECT_TRUE(rig.peer->Headers(ZEOF).empty()) << "an empty file end was sent";
    }
    EXPECT_TRUE(rig.peer->files().empty());
    EXPECT_TRUE(EndsWithCancel(rig.peer->outside()));
  }
}

std::vector<uint8_t> Hex(std::string_view digits) {
  std::vector<uint8_t> bytes;
  // Steps over two digits and one space at a time; the test i + 1 < size also admits the last
  // pair, which has no space behind it.
  for (size_t i = 0; i + 1 < digits.size(); i += 3)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
  return bytes;
}

TEST(Answers, AZcrcRequestGetsTheCrcOfTheFilesFirstBytesToTheByte) {
  // "1\n2\n...2000\n", 8893 bytes. The answer is a binary header with the
  // receiver's check: the standard CRC-32 of the first N bytes, low byte
  // first; 0 and a count past the end ask for the whole file.
  std::string numbers;
  for (int i = 1; i <= 2000; ++i) numbers += std::to_string(i) + "\n";
  const std::vector<uint8_t> content(numbers.begin(), numbers.end());
  struct Request {
    int32_t count;
    const char* answer;  // its wire bytes
  };
  struct Case {
    const char* what;
    uint8_t flags;  // of the receiver's ZRINIT
    std::vector<Request> requests;
  } cases[] = {
      {"CRC-32",
       CANFDX | CANOVIO | CANFC32,
       {
           {4, "2a 18 43 0d 61 78 e1 69 73 81 c1 94"},      // CRC 0x69E17861
           {13, "2a 18 43 0d 18 d0 b9 8b 47 24 82 b2 79"},  // 0x478BB990: 0x90 escaped
           {8893, "2a 18 43 0d a9 9d f9 5a 9e ac da b5"},   // the whole file: 0x5AF99DA9
           {0, "2a 18 43 0d a9 9d f9 5a 9e ac da b5"},
           {100000, "2a 18 43 0d a9 9d f9 5a 9e ac da b5"},
       }},
      {"CRC-16", CANFDX | CANOVIO, {{4, "2a 18 41 0d 61 78 e1 69 a1 b9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("numbers.txt", content, 762517230);
    RecordedRig rig;
    rig.peer->zrinitFlags = c.flags;
    rig.peer->startPositionFor = [](const std::string&) { return 4; };
    // The ZFILE subpacket is kept because the normal answer to it is given only after the last CRC
    // request.
    PeerFrame offer;
    size_t asked = 0;
    std::vector<std::vector<uint8_t>> answers;
    rig.peer->script = [&](ScriptedReceiver& r, const PeerFrame& f) {
      if (f.kind == PeerFrame::kSubpacket && f.type == ZFILE && f.crcOk) {
        offer = f;
      } else if (f.kind == PeerFrame::kHeader && f.type == ZCRC) {
        const std::vector<uint8_t>& wire = r.wire();
        // The expected answer sets how many bytes to take, since escaping changes the length on
        // the wire. The limit to what has arrived makes a short answer fail the comparison instead
        // of reading past the end.
        const size_t length = std::min<size_t>(Hex(c.requests[answers.size()].answer).size(),
                                               wire.size() - f.wireOffset);
        answers.emplace_back(wire.begin() + static_cast<long>(f.wireOffset),
                             wire.begin() + static_cast<long>(f.wireOffset + length));
        // asked counts the requests sent and answers the replies stored. Once the last reply is
        // in, the offer gets its ZRPOS at 4; before that the next request goes out.
        if (asked == c.requests.size()) {
          r.AnswerWell(offer);  // the resume from 4
          return true;
        }
      } else {
        return false;
      }
      r.SendHexPosition(ZCRC, c.requests[asked++].count);
      return true;
    };
    EXPECT_TRUE(SendBatch(rig, {dir.path + "/numbers.txt"}));
    ASSERT_EQ(answers.size(), c.requests.size());
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i], Hex(c.requests[i].answer)) << "the answer to " << c.requests[i].count;
    }
    ASSERT_EQ(rig.peer->files().size(), 1u);
    EXPECT_EQ(rig.peer->files()[0].data, std::vector<uint8_t>(content.begin() + 4, content.end()));
    ASSERT_EQ(rig.recorder.outcomes.size(), 1u);
    EXPECT_EQ(rig.recorder.outcomes[0].kind, FileOutcome::Kind::kResumed);
    // A ZCRC request is answered inside the wait for the header's answer, so the ZFILE is not
    // repeated.
    EXPECT_EQ(rig.peer->Headers(ZFILE).size(), 1u) << "a request cost the file header a try";
  }
}

TEST(Answers, SilenceAfterTheEndOfFileEndsTheSession) {
  // At 9600 bps a header is awaited for 10 seconds and eight such waits
  // end the file; by default the answer time-out ends it at 60 s first.
  struct Case {
    int32_t answerTimeoutMs;
    bool noAnswer;
    int64_t endMs;
  } cases[] = {{kDefaultAnswerTimeoutMs, true, 60000}, {200'000, false, 80000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answerTimeoutMs);
    TempDir dir;
    dir.Write("quiet.bin", TestBytes(100));
    SenderRig rig(9600);
    rig.link.answerTimeoutMs = c.answerTimeoutMs;
    rig.peer->script = [](ScriptedReceiver&, const PeerFrame& f) {
      return f.kind == PeerFrame::kHeader && f.type == ZEOF;  // never answered
    };
    bool noAnswer = false;
    EXPECT_FALSE(SendBatch(rig, {dir.path + "/quiet.bin"}, &noAnswer));
    // Tells the two endings apart: the answer time-out unwinds the session with an exception,
    // while eight header waits in a row simply return a failure.
    EXPECT_EQ(noAnswer, c.noAnswer);
    EXPECT_GE(rig.clock.NowMs(), c.endMs);
    // The margin leaves room for one more header wait of 10 s and a second besides.
    EXPECT_LT(rig.clock.NowMs(), c.endMs + 11000);
    // The sender only waits when a header fails to come: a time-out repeats neither the ZEOF nor
    // sends a ZNAK, which is kept for headers that arrive damaged or do not fit.
    EXPECT_EQ(rig.peer->Headers(ZEOF).size(), 1u);
    EXPECT_TRUE(rig.peer->Headers(ZNAK).empty());
  }
}

TEST(Answers, ReceiverThatDiesMidFileIsGivenUpAMinuteAfterTheLastData) {
  // The receiver takes three subpackets and then answers nothing more, the
  // line staying up: the rest of the file goes out, then the ZEOF, and the
  // session ends 60 s after the last data, the log telling each try.
  TempDir dir;
  dir.Write("long.bin", TestBytes(20000));
  SenderRig rig(9600);
  int subpackets = 0;
  rig.peer->script = [&](ScriptedReceiver&, const PeerFrame& f) {
    // Counted even when the subpacket is then ignored, so the total shows what the sender put out
    // and not what the receiver took.
    if (f.kind == PeerFrame::kSubpacket && f.type == ZDATA) ++subpackets;
    return subpackets > 3;
  };
  int64_t lastDataMs = -1;
  struct DataClock : public NoTransferEvents {
    explicit DataClock(Clock& c, int64_t& at) : clock(c), lastMs(at) {}
    // Progress is reported after each data subpacket, so the last call marks the moment from which
    // the 60 s are measured.
    void Progress(int64_t) override { lastMs = clock.NowMs(); }
    Clock& clock;
    int64_t& lastMs;
  } dataClock(rig.clock, lastDataMs);
  EventFanout events(*rig.fanout, dataClock);
  rig.link.events = &events;
  bool noAnswer = false;
  EXPECT_FALSE(SendBatch(rig, {dir.path + "/long.bin"}, &noAnswer));
  EXPECT_TRUE(noAnswer);
  // Still -1 if no progress was reported, which would make the two differences below meaningless.
  ASSERT_GE(lastDataMs, 0);
  EXPECT_GE(rig.clock.NowMs() - lastDataMs, 60000);
  EXPECT_LT(rig.clock.NowMs() - lastDataMs, 61000);
  EXPECT_EQ(rig.peer->Headers(ZEOF).size(), 1u);
  // 19 full subpackets make 19456 bytes and the twentieth carries the remaining 544.
  EXPECT_EQ(subpackets, 20) << "the whole file went out, 1024 bytes a subpacket";
  for (const char* message :
       {"Waiting for the other side: try 1 of 8", "Waiting for the other side: try 6 of 8",
        "No answer from the other side"})
    EXPECT_TRUE(rig.Showed(message)) << message;
  // Each try waits 10 s, so the sixth begins 50 s after the last data and the answer time-out at
  // 60 s comes before a seventh.
  EXPECT_FALSE(rig.Showed("Waiting for the other side: try 7 of 8"));
}

}  // namespace
}  // namespace quorlink
