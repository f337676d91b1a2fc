/*
 * Plays a receiver against the sending session and judges the session by what crossed the wire,
 * what the user was shown and what the rig's clock reads. Most tests build their files in a
 * temporary directory, run the whole of SendFiles and let the rig settle before they read the
 * peer's records; the others call the opening or the closing exchange alone. A script on the peer
 * sees the frames as they arrive: returning true keeps the peer from answering by itself, so true
 * without a reply is silence, while false leaves the frame to its normal handling. Scripts hold
 * references to locals of the test, which must outlive the run.
 */
#include "zmodem/send_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/receiver_peer.h"

namespace quorlink {
namespace {

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

using Paths = std::vector<std::string>;

TEST(SendFiles, WakesTheReceiverWithRzThenZrqinit) {
  TempDir dir;
  dir.Write("a.bin", TestBytes(10));
  SenderRig rig;
  EXPECT_TRUE(SendFiles(rig.link, rig.files, Paths({dir.path + "/a.bin"}), 115200));
  rig.Settle();
  // The literal is split after \x18 because a hex escape swallows every hex digit behind it, the B
  // and the zeros included. The 14 digits are type 00, four zero bytes and the CRC, which is 0000
  // because a CRC-16 that starts at 0 stays 0 over zero bytes. CR, LF with bit 7 set (0x8A) and
  // XON close the header.
  const std::string expected =
      "rz\r**\x18"
      "B00000000000000\r\x8a\x11";
  EXPECT_EQ(AsText(rig.peer->wire()).substr(0, expected.size()), expected);
}

// The file information behind the name: size, time, mode, serial number,
// files and bytes left.
std::string InformationFields(const ReceivedFile& f) {
  // The subpacket holds the name, a NUL, the fields and another NUL; the 1 steps over the first
  // NUL.
  std::string info(f.information.begin() + static_cast<long>(f.name.size()) + 1,
                   f.information.end());
  return info.substr(0, info.find('\0'));
}

TEST(SendFiles, WalksEveryPatternAndCountsDownTheBatch) {
  TempDir dir;
  const long kTime = 762517230;  // 1994-03-01 10:20:30 UTC
  struct File {
    const char* name;
    size_t size;
    mode_t mode;
  } batch[] = {
      {"a1.dat", 1000, 0755}, {"a2.dat", 0, 0600}, {"a3.dat", 2500, 04755}, {"b.txt", 333, 0644}};
  for (const File& f : batch) {
    const std::string path =
        dir.Write(f.name, TestBytes(f.size, static_cast<uint32_t>(f.size)), kTime);
    // chmod sets the bits exactly, whereas a mode given at creation is cut by the umask. The
    // fields below compare every bit, the set-user-ID bit of 04755 included.
    ASSERT_EQ(chmod(path.c_str(), f.mode), 0);
  }
  SenderRig rig;
  EXPECT_TRUE(
      SendFiles(rig.link, rig.files, Paths({dir.path + "/a?.dat", dir.path + "/*.txt"}), 115200));
  rig.Settle();
  const std::vector<ReceivedFile>& files = rig.peer->files();
  // Fatal on purpose: the loop below indexes four entries.
  ASSERT_EQ(files.size(), 4u);
  // The time to the second, the mode whole (the receiver takes what it may).
  const char* fields[] = {"1000 05534613356 0100755 0 4 3833 ", "0 05534613356 0100600 0 3 2833 ",
                          "2500 05534613356 0104755 0 2 2833 ", "333 05534613356 0100644 0 1 333 "};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(files[i].name, batch[i].name);
    EXPECT_EQ(files[i].data, TestBytes(batch[i].size, static_cast<uint32_t>(batch[i].size)));
    // For a1.dat: size 1000, the time 762517230 in octal, 0100000 for a regular file plus 0755,
    // serial number 0, then 4 files and 1000 + 0 + 2500 + 333 = 3833 bytes left. Both counts
    // include the current file, so the empty a2.dat lowers the file count for a3.dat but leaves
    // the bytes at 2833.
    EXPECT_EQ(InformationFields(files[i]), fields[i]);
    // The subpacket ends with the NUL behind the fields: no padding.
    EXPECT_EQ(files[i].information.size(), files[i].name.size() + 1 + std::strlen(fields[i]) + 1);
  }
  // The closing exchange follows the fourth file: ZFIN answered, then "OO".
  std::vector<PeerFrame> fin = rig.peer->Headers(ZFIN);
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_GT(fin[0].wireOffset, rig.peer->Headers(ZEOF).back().wireOffset);
  EXPECT_EQ(AsText(rig.peer->wire()).substr(rig.peer->wire().size() - 2), "OO");
}

TEST(SendFiles, NoMatchingFileBeepsCancelsAndFails) {
  TempDir dir;
  SenderRig rig;
  EXPECT_FALSE(SendFiles(rig.link, rig.files, Paths({dir.path + "/*.none"}), 38400));
  rig.Settle();
  EXPECT_TRUE(rig.Showed("No file(s)!"));
  EXPECT_GE(rig.clock.NowMs(), 2000);
  // Compares the whole wire: the wake-up goes out even when nothing matches, but no ZRQINIT
  // follows it, only the cancel sequence of eight CANs and ten backspaces.
  EXPECT_EQ(AsText(rig.peer->wire()), "rz\r" + std::string(8, CAN) + std::string(10, '\b'));
}

TEST(SendFiles, PositionsAbove2GiBReachTheEndOfA3GiBFile) {
  // Sparse: costs no disk. The receiver resumes 3000 bytes before its end.
  TempDir dir;
  std::string path = dir.Write("big.bin", {});
  const int64_t size = int64_t{3} << 30;
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  std::vector<uint8_t> tail = TestBytes(3000);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Writing only the last 3000 bytes leaves a hole before them that reads as zeros, so data sent
  // from a wrong offset would not equal the tail.
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - 3000), 3000);
  close(fd);
  SenderRig rig;
  rig.peer->startPositionFor = [&](const std::string&) {
    // 3221222472 does not fit a signed 32-bit number. The casts keep its bit pattern, which as
    // int32_t reads -1073744824; the sender has to take it as unsigned again to seek to the right
    // place.
    return static_cast<int32_t>(static_cast<uint32_t>(size - 3000));
  };
  EXPECT_TRUE(SendFiles(rig.link, rig.files, Paths({path}), 115200));
  rig.Settle();
  ASSERT_EQ(rig.peer->files().size(), 1u);
  EXPECT_EQ(rig.peer->files()[0].data, tail);
  std::vector<PeerFrame> eof = rig.peer->Headers(ZEOF);
  ASSERT_EQ(eof.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(eof[0].position), 3221225472u);
  EXPECT_NE(InformationFields(rig.peer->files()[0]).find("3221225472 "), std::string::npos);
  EXPECT_TRUE(rig.Showed("big.bin: resumed from 3,221,222,472, 3,221,225,472 bytes"));
}

TEST(SendFiles, PassesOverAFileTooLargeForThePositions) {
  TempDir dir;
  std::vector<uint8_t> small = TestBytes(700);
  dir.Write("1-small.bin", small);
  std::string huge = dir.Write("2-huge.bin", {});
  // 2^32 is one more than the largest unsigned 32-bit position, 4294967295. The digits in the
  // names put this file between the two small ones, so the batch has to go on after it.
  ASSERT_EQ(truncate(huge.c_str(), int64_t{1} << 32), 0);  // sparse: costs no disk
  dir.Write("3-last.bin", small);
  SenderRig rig;
  EXPECT_TRUE(SendFiles(rig.link, rig.files, Paths({dir.path + "/*.bin"}), 115200));
  rig.Settle();
  ASSERT_EQ(rig.peer->files().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const ReceivedFile& f = rig.peer->files()[i];
    EXPECT_EQ(f.name, i == 0 ? "1-small.bin" : "3-last.bin");
    EXPECT_EQ(f.data, small);
    // The batch figures leave the large file out.
    std::string info = InformationFields(f);
    // Gives " 2 1400 " for the first file and " 1 700 " for the second.
    std::string tail = " " + std::to_string(2 - i) + " " + std::to_string(700 * (2 - i)) + " ";
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail) << info;
  }
  EXPECT_TRUE(rig.Showed("2-huge.bin: skipped (too large); 4 GiB is the limit"));
}

TEST(SendFiles, AFileThatCannotBeOpenedIsPassedOver) {
  TempDir dir;
  std::vector<uint8_t> content = TestBytes(900);
  dir.Write("a.bin", content);
  std::string gone = dir.Write("b.bin", content);
  dir.Write("c.bin", content);
  SenderRig rig;
  // b.bin disappears after the search found it.
  rig.peer->script = [&gone](ScriptedReceiver&, const PeerFrame& f) {
    // The first ZEOF is that of a.bin, so b.bin is already counted in the batch but not yet
    // opened. At the ZEOF of c.bin the unlink merely fails.
    if (f.kind == PeerFrame::kHeader && f.type == ZEOF) unlink(gone.c_str());
    return false;
  };
  EXPECT_TRUE(SendFiles(rig.link, rig.files, Paths({dir.path + "/*.bin"}), 115200));
  rig.Settle();
  ASSERT_EQ(rig.peer->files().size(), 2u);
  EXPECT_EQ(rig.peer->files()[0].name, "a.bin");
  EXPECT_EQ(rig.peer->files()[1].name, "c.bin");
  EXPECT_EQ(rig.peer->files()[1].data, content);
  // The file that failed to open was never announced to the receiver.
  EXPECT_EQ(rig.peer->Headers(ZFILE).size(), 2u);
  EXPECT_TRUE(rig.Showed("Failure to Open b.bin"));
}

TEST(GetReceiverInit, AnswersToZrqinit) {
  struct Case {
    const char* what;
    int garbled;     // answers with a bad CRC before the real one
    int answerType;  // then this header, -1 for none
    std::vector<uint8_t> bytes;
    int16_t result;
    // Headers the sender must have sent by the time it returns. Each garbled answer costs one ZNAK
    // and a fresh ZRQINIT, so three of them give 4 and 3, and the tenth try is the last. An echoed
    // ZRQINIT draws a ZNAK too, unless its last byte is ZCOMMAND.
    size_t zrqinit, znak;
  } cases[] = {
      {"ZRINIT at once", 0, ZRINIT, {0x00, 0x08, 0x00, 0x23}, 0, 1, 0},
      {"garbled, then ZRINIT", 3, ZRINIT, {0, 0, 0, 0x23}, 0, 4, 3},
      {"garbled ten times", 10, -1, {}, -1, 10, 10},
      {"ZRQINIT announcing a command", 0, ZRQINIT, {0, 0, 0, ZCOMMAND}, -1, 10, 0},
      {"a plain ZRQINIT", 0, ZRQINIT, {0, 0, 0, 0}, -1, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig(38400);
    int seen = 0;
    rig.peer->script = [&seen, &c](ScriptedReceiver& r, const PeerFrame& f) {
      if (f.kind != PeerFrame::kHeader || f.type != ZRQINIT) return true;
      if (seen++ < c.garbled) {
        r.SendGarbledHex(ZRINIT);
      } else if (c.answerType >= 0) {
        r.SendHex(c.answerType, c.bytes.data());
      }
      return true;
    };
    rig.link.readTimeout = 600;
    SenderBatch batch;
    EXPECT_EQ(GetReceiverInit(rig.link, batch), c.result);
    rig.Settle();
    EXPECT_EQ(rig.peer->Headers(ZRQINIT).size(), c.zrqinit);
    EXPECT_EQ(rig.peer->Headers(ZNAK).size(), c.znak);
    for (const PeerFrame& f : rig.peer->frames()) EXPECT_EQ(f.format, 'B');
    if (c.result == 0) {
      EXPECT_EQ(batch.rxFlags, 0x23);
      // The buffer length comes low byte first: 0x00, 0x08 is 0x0800, or 2048. The flags are the
      // fourth byte, and 0x20 within 0x23 is the offer of CRC-32.
      EXPECT_EQ(batch.rxBufferSize, c.bytes[0] | (c.bytes[1] << 8));
      EXPECT_EQ(batch.check, BlockCheck::kCrc32);
    }
  }
}

TEST(GetReceiverInit, ChoosesTheCheckAndEchoesAChallenge) {
  SenderRig rig;
  // The challenge comes first; the echo of its value is answered with a
  // ZRINIT that offers no CRC-32.
  rig.peer->script = [](ScriptedReceiver& r, const PeerFrame& f) {
    if (f.kind != PeerFrame::kHeader) return true;
    // The peer has already recorded the frame when the script runs, so a count of 1 means the
    // first ZRQINIT. Later ones would go unanswered.
    if (f.type == ZRQINIT && r.Headers(ZRQINIT).size() == 1) {
      uint8_t value[4] = {0x78, 0x56, 0x34, 0x12};
      r.SendHex(ZCHALLENGE, value);
    } else if (f.type == ZACK) {
      r.SendZrinit(CANFDX | CANOVIO, 0);
    }
    return true;
  };
  rig.link.readTimeout = 600;
  SenderBatch batch;
  EXPECT_EQ(GetReceiverInit(rig.link, batch), 0);
  std::vector<PeerFrame> ack = rig.peer->Headers(ZACK);
  ASSERT_EQ(ack.size(), 1u);
  // Header bytes hold a position low byte first, so 78 56 34 12 reads as 0x12345678.
  EXPECT_EQ(ack[0].position, 0x12345678);
  EXPECT_EQ(batch.check, BlockCheck::kCrc16);
  EXPECT_EQ(batch.rxBufferSize, 0);
}

TEST(GetReceiverInit, ACancelOrSilenceEndsItAtOnce) {
  for (bool cancel : {true, false}) {
    SenderRig rig;
    rig.peer->script = [cancel](ScriptedReceiver& r, const PeerFrame&) {
      if (cancel) r.SendRaw(std::string(8, CAN) + std::string(10, '\b'));
      return true;
    };
    rig.link.readTimeout = 600;
    SenderBatch batch;
    EXPECT_EQ(GetReceiverInit(rig.link, batch), -1);
    // Neither a cancel nor a timeout is retried, unlike the garbled answers above.
    EXPECT_EQ(rig.peer->Headers(ZRQINIT).size(), 1u);
    if (cancel) {
      EXPECT_LT(rig.clock.NowMs(), 5000);
    } else {
      EXPECT_GE(rig.clock.NowMs(), 60000);  // one wait of 60 seconds
      EXPECT_LT(rig.clock.NowMs(), 70000);
    }
  }
}

TEST(SendFiles, AReceiverThatNeverEndsTheSessionFailsTheRun) {
  for (int answer : {int{ZRINIT}, int{ZACK}}) {
    SCOPED_TRACE(answer);
    TempDir dir;
    dir.Write("a.bin", TestBytes(500));
    SenderRig rig;
    rig.peer->script = [answer](ScriptedReceiver& r, const PeerFrame& f) {
      // Everything before ZFIN is left to the peer, so the file arrives whole and only the closing
      // exchange fails the run.
      if (f.kind != PeerFrame::kHeader || f.type != ZFIN) return false;
      r.SendHexPosition(answer, 0);
      return true;
    };
    EXPECT_FALSE(SendFiles(rig.link, rig.files, Paths({dir.path + "/a.bin"}), 115200));
    rig.Settle();
    ASSERT_EQ(rig.peer->files().size(), 1u);
    EXPECT_EQ(rig.peer->Headers(ZFIN).size(), 4u);
    EXPECT_LT(rig.clock.NowMs(), 60000);
  }
}

TEST(FinishBatch, EndsOnTheListedAnswersAndSaysOverOnlyAfterZfin) {
  struct Case {
    const char* what;
    std::vector<int> answers;
    bool over;
    size_t zfinSent;
    // Rows that leave this out expect true: silence and ZFERR also count as an ended session.
    bool result = true;
  } cases[] = {
      {"ZFIN", {ZFIN}, true, 1},
      {"ZNAK, then ZFIN", {ZNAK, ZFIN}, true, 2},
      {"ZFERR", {ZFERR}, false, 1},
      {"silence", {}, false, 1},
      // A receiver that answers ZFIN with ZRINIT or ZACK for ever.
      {"ZRINIT for ever", std::vector<int>(100, ZRINIT), false, 4, false},
      {"ZACK for ever", std::vector<int>(100, ZACK), false, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    size_t next = 0;
    rig.peer->script = [&next, &c](ScriptedReceiver& r, const PeerFrame& f) {
      // Once the answers are used up the peer stays silent. The 100 entries of the endless rows
      // outlast the four ZFINs after which the sender gives up.
      if (f.kind == PeerFrame::kHeader && f.type == ZFIN && next < c.answers.size()) {
        r.SendHexPosition(c.answers[next++], 0);
      }
      return true;
    };
    rig.link.readTimeout = 100;
    EXPECT_EQ(FinishBatch(rig.link), c.result);
    rig.Settle();
    EXPECT_EQ(rig.peer->Headers(ZFIN).size(), c.zfinSent);
    std::string outside = AsText(rig.peer->outside());
    // The size test comes first because size() - 2 would wrap around on a shorter string and make
    // substr throw.
    EXPECT_EQ(outside.size() >= 2 && outside.substr(outside.size() - 2) == "OO", c.over);
  }
}

}  // namespace
}  // namespace quorlink
