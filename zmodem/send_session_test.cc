#include "zmodem/send_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/receiver_peer.h"

namespace quorlink {
namespace {

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

ProgramParams Params(const std::vector<std::string>& words) {
  ProgramParams params;
  params.words = words;
  return params;
}

TEST(SendFiles, WakesTheReceiverWithRzThenZrqinit) {
  TempDir dir;
  dir.Write("a.bin", TestBytes(10));
  SenderRig rig;
  EXPECT_TRUE(SendFiles(*rig.protocol, Params({"sz", dir.path + "/a.bin"}), 115200));
  rig.Settle();
  const std::string expected = "rz\r**\x18" "B00000000000000\r\x8a\x11";
  EXPECT_EQ(AsText(rig.peer->wire()).substr(0, expected.size()), expected);
}

TEST(SendFiles, WalksEveryPatternAndCountsDownTheBatch) {
  TempDir dir;
  std::vector<std::vector<uint8_t>> contents = {TestBytes(1000, 1), TestBytes(0, 2),
                                                TestBytes(2500, 3), TestBytes(333, 4)};
  dir.Write("a1.dat", contents[0]);
  dir.Write("a2.dat", contents[1]);
  dir.Write("a3.dat", contents[2]);
  dir.Write("b.txt", contents[3]);
  dir.Write("first.dat", TestBytes(50, 5));
  SenderRig rig;
  // The first parameter stands where the mode word goes and is no pattern.
  EXPECT_TRUE(SendFiles(*rig.protocol,
                        Params({dir.path + "/first.dat", dir.path + "/a?.dat", dir.path + "/*.txt"}),
                        115200));
  rig.Settle();
  const std::vector<ReceivedFile>& files = rig.peer->files();
  ASSERT_EQ(files.size(), 4u);
  std::vector<std::string> names;
  for (const ReceivedFile& f : files) names.push_back(f.name);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.begin() + 3);
  EXPECT_EQ(sorted, (std::vector<std::string>{"a1.dat", "a2.dat", "a3.dat", "b.txt"}));
  int64_t bytesLeft = 1000 + 0 + 2500 + 333;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = names[i];
    size_t index = name == "b.txt" ? 3 : static_cast<size_t>(name[1] - '1');
    EXPECT_EQ(files[i].data, contents[index]) << name;
    // name NUL size time mode serial filesLeft bytesLeft
    std::string info(files[i].information.begin() + static_cast<long>(name.size()) + 1,
                     files[i].information.end());
    info = info.substr(0, info.find('\0'));
    std::string tail = " 0 0 " + std::to_string(4 - i) + " " + std::to_string(bytesLeft) + " ";
    EXPECT_EQ(info.substr(0, std::to_string(contents[index].size()).size() + 1),
              std::to_string(contents[index].size()) + " ");
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail) << info;
    bytesLeft -= static_cast<int64_t>(contents[index].size());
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
  EXPECT_FALSE(SendFiles(*rig.protocol, Params({"sz", "-P1", "-S38400", dir.path + "/*.none"}),
                         38400));
  rig.Settle();
  EXPECT_TRUE(rig.Showed("No file(s)!"));
  EXPECT_GE(rig.clock.NowMs(), 2000);
  EXPECT_EQ(AsText(rig.peer->wire()), "rz\r" + std::string(8, CAN) + std::string(10, '\b'));
}

TEST(SendFiles, PassesOverAFileTooLargeForThePositions) {
  TempDir dir;
  std::vector<uint8_t> small = TestBytes(700);
  dir.Write("1-small.bin", small);
  std::string huge = dir.Write("2-huge.bin", {});
  ASSERT_EQ(truncate(huge.c_str(), int64_t{1} << 31), 0);   // sparse: costs no disk
  dir.Write("3-last.bin", small);
  SenderRig rig;
  EXPECT_TRUE(SendFiles(*rig.protocol, Params({"sz", dir.path + "/*.bin"}), 115200));
  rig.Settle();
  ASSERT_EQ(rig.peer->files().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const ReceivedFile& f = rig.peer->files()[i];
    EXPECT_EQ(f.name, i == 0 ? "1-small.bin" : "3-last.bin");
    EXPECT_EQ(f.data, small);
    // The batch figures leave the large file out.
    std::string info(f.information.begin() + static_cast<long>(f.name.size()) + 1,
                     f.information.end());
    info = info.substr(0, info.find('\0'));
    std::string tail = " " + std::to_string(2 - i) + " " + std::to_string(700 * (2 - i)) + " ";
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail) << info;
  }
  EXPECT_TRUE(rig.Showed("File too large: 2-huge.bin"));
}

TEST(GetReceiverInit, AnswersToZrqinit) {
  struct Case {
    const char* what;
    int garbled;            // answers with a bad CRC before the real one
    int answerType;         // then this header, -1 for none
    std::vector<uint8_t> bytes;
    int16_t result;
    size_t zrqinit, znak;
  } cases[] = {
      {"ZRINIT at once", 0, ZRINIT, {0x00, 0x08, 0x00, 0x23}, 0, 1, 0},
      {"garbled, then ZRINIT", 3, ZRINIT, {0, 0, 0, 0x23}, 0, 4, 3},
      {"garbled ten times", 10, -1, {}, -1, 10, 10},
      {"another sender's echo", 0, ZRQINIT, {0, 0, 0, 0x12}, -1, 10, 0},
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
    rig.protocol->readTimeout = 600;
    SenderBatch batch;
    EXPECT_EQ(GetReceiverInit(*rig.protocol, batch), c.result);
    rig.Settle();
    EXPECT_EQ(rig.peer->Headers(ZRQINIT).size(), c.zrqinit);
    EXPECT_EQ(rig.peer->Headers(ZNAK).size(), c.znak);
    for (const PeerFrame& f : rig.peer->frames()) EXPECT_EQ(f.format, 'B');
    if (c.result == 0) {
      EXPECT_EQ(batch.rxFlags, 0x23);
      EXPECT_EQ(batch.rxBufferSize, c.bytes[0] | (c.bytes[1] << 8));
      EXPECT_EQ(rig.protocol->useCrc32, 1);
    }
  }
}

TEST(GetReceiverInit, ChoosesTheCheckAndEchoesAChallenge) {
  SenderRig rig;
  // The challenge comes first; the echo of its value is answered with a
  // ZRINIT that offers no CRC-32.
  rig.peer->script = [](ScriptedReceiver& r, const PeerFrame& f) {
    if (f.kind != PeerFrame::kHeader) return true;
    if (f.type == ZRQINIT && r.Headers(ZRQINIT).size() == 1) {
      uint8_t value[4] = {0x78, 0x56, 0x34, 0x12};
      r.SendHex(ZCHALLENGE, value);
    } else if (f.type == ZACK) {
      r.SendZrinit(CANFDX | CANOVIO, 0);
    }
    return true;
  };
  rig.protocol->readTimeout = 600;
  SenderBatch batch;
  EXPECT_EQ(GetReceiverInit(*rig.protocol, batch), 0);
  std::vector<PeerFrame> ack = rig.peer->Headers(ZACK);
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].position, 0x12345678);
  EXPECT_EQ(rig.protocol->useCrc32, 0);
  EXPECT_EQ(batch.rxBufferSize, 0);
}

TEST(GetReceiverInit, ACancelOrSilenceEndsItAtOnce) {
  for (bool cancel : {true, false}) {
    SenderRig rig;
    rig.peer->script = [cancel](ScriptedReceiver& r, const PeerFrame&) {
      if (cancel) r.SendRaw(std::string(8, CAN) + std::string(10, '\b'));
      return true;
    };
    rig.protocol->readTimeout = 600;
    SenderBatch batch;
    EXPECT_EQ(GetReceiverInit(*rig.protocol, batch), -1);
    EXPECT_EQ(rig.peer->Headers(ZRQINIT).size(), 1u);
    if (cancel) {
      EXPECT_LT(rig.clock.NowMs(), 5000);
    } else {
      EXPECT_GE(rig.clock.NowMs(), 60000);   // one wait of 60 seconds
      EXPECT_LT(rig.clock.NowMs(), 70000);
    }
  }
}

TEST(FinishBatch, EndsOnTheListedAnswersAndSaysOverOnlyAfterZfin) {
  struct Case { const char* what; std::vector<int> answers; bool over; size_t zfinSent; } cases[] = {
      {"ZFIN", {ZFIN}, true, 1},
      {"ZNAK, then ZFIN", {ZNAK, ZFIN}, true, 2},
      {"ZFERR", {ZFERR}, false, 1},
      {"silence", {}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    size_t next = 0;
    rig.peer->script = [&next, &c](ScriptedReceiver& r, const PeerFrame& f) {
      if (f.kind == PeerFrame::kHeader && f.type == ZFIN && next < c.answers.size()) {
        r.SendHexPosition(c.answers[next++], 0);
      }
      return true;
    };
    rig.protocol->readTimeout = 100;
    FinishBatch(*rig.protocol);
    rig.Settle();
    EXPECT_EQ(rig.peer->Headers(ZFIN).size(), c.zfinSent);
    std::string outside = AsText(rig.peer->outside());
    EXPECT_EQ(outside.size() >= 2 && outside.substr(outside.size() - 2) == "OO", c.over);
  }
}

}  // namespace
}  // namespace quorlink
