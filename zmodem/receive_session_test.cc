// The receiver against our scripted sender over a socket pair, with the
// files landing in a fresh temporary directory.
#include "zmodem/receive_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>

#include "display/status_fields.h"
#include "display/status_log.h"
#include "display/status_window.h"
#include "driver/program_loop.h"
#include "files/guarded_file.h"
#include "serial/descriptor_line.h"
#include "tools/sender_peer.h"
#include "tools/test_files.h"

namespace quorlink {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr uint8_t kNoFlags[4] = {0, 0, 0, 0};
constexpr uint32_t kMarch1994 = 762517230;  // 1994-03-01 10:20:30, counted as UTC

// Shows nothing. As no terminal (the default) every new message goes to
// the log, which the tests read back; as a terminal the prompt can show.
class LogOnlyBackend : public NullBackend {
 public:
  bool terminal = false;
  bool IsTerminal() const override { return terminal; }
};

// Keys for the file-exists prompt only: the waits on the line, which drop
// every key but ESC, never see them. Once the script is used up it answers
// S and notes that the prompt asked more often than the test expected.
class PromptKeyboard : public Keyboard {
 public:
  explicit PromptKeyboard(bool present) : present_(present) {}
  void Press(int key) { keys_.push_back(key); }
  bool Present() const override { return present_; }
  bool KeyWaiting() override { return false; }
  int ReadKey() override {
    if (keys_.empty()) {
      exhausted = true;
      return 'S';
    }
    int key = keys_.front();
    keys_.pop_front();
    return key;
  }
  int PollFds(int[2]) const override { return 0; }
  bool exhausted = false;

 private:
  bool present_;
  std::deque<int> keys_;
};

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The receiving program's records on one end of a socket pair, the
// scripted sender on the other, and a temporary current directory.
class ReceiverRig {
 public:
  explicit ReceiverRig(bool keyboardPresent = false, bool terminal = false)
      : keyboard(keyboardPresent), speaker(clock) {
    backend.terminal = terminal;
    char pattern[] = "/tmp/quorlink-rx-XXXXXX";
    dir = mkdtemp(pattern);
    oldDir = fs::current_path();
    fs::current_path(dir);
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    log = std::tmpfile();

    console.backend = &backend;
    console.keyboard = &keyboard;
    console.clock = &clock;
    console.speaker = &speaker;
    InitStatusScreen(status, console);
    DrawStatusScreen(status, "Receive");
    ShowPortSettings(status, "test", kBaud, 0, false);
    files.questions = &questions;
    // Without a terminal the log reports too, as in the program.
    statusLog = std::make_unique<StatusLog>(fileno(log));
    fanout = std::make_unique<EventFanout>(window, *statusLog);
    port = std::make_unique<DescriptorLine>(fds[0], fds[0], DescriptorLineOptions{.speed = kBaud});
    link.line = port.get();
    link.wait = &loop;
    link.events = terminal ? static_cast<TransferEvents*>(&window) : fanout.get();
  }

  ~ReceiverRig() {
    port->Close();
    close(fds[0]);
    close(fds[1]);
    std::fclose(log);
    fs::current_path(oldDir);
    fs::remove_all(dir);
  }

  // Runs the receiver while the script plays the sender.
  bool Run(std::function<void(ScriptedSender&)> script, ReceiveOptions options = {},
           ReceiveReport* report = nullptr) {
    SenderThread thread(fds[1], std::move(script));
    clock.Follow(&thread.sender());
    bool ok = ReceiveFiles(link, files, kBaud, options, report);
    port->Flush();
    shutdown(fds[0], SHUT_RDWR);  // the sender's reads end
    thread.Join();
    clock.Follow(nullptr);
    sender = std::make_unique<Transcript>(thread.sender());
    return ok;
  }

  // Every new "Last Message", in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> lines;
    std::fflush(log);
    std::ifstream in("/proc/self/fd/" + std::to_string(fileno(log)));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("quorlink: ", 0) == 0) lines.push_back(line.substr(10));
    }
    return lines;
  }

  bool Said(std::string_view message) const {
    for (const auto& m : Messages()) {
      if (m == message) return true;
    }
    return false;
  }

  std::string File(const std::string& name) const { return dir + "/" + name; }

  // What the sender saw, kept after its thread ended.
  struct Transcript {
    explicit Transcript(const ScriptedSender& s)
        : headers(s.headers()), wire(s.wire()), types(s.HeaderTypes()) {}
    std::vector<PeerHeader> headers;
    std::vector<uint8_t> wire;
    std::vector<int> types;
    int Count(int type) const {
      return static_cast<int>(std::count(types.begin(), types.end(), type));
    }
    // The raw bytes between the end of header i and the next header.
    std::vector<uint8_t> After(size_t i) const {
      size_t end = i + 1 < headers.size() ? headers[i + 1].wireBegin : wire.size();
      return {wire.begin() + static_cast<long>(headers[i].wireEnd),
              wire.begin() + static_cast<long>(end)};
    }
  };

  static constexpr int32_t kBaud = 115200;
  LockstepClock clock;
  PromptKeyboard keyboard;
  LogOnlyBackend backend;
  RecordingSpeaker speaker;
  Console console;
  StatusDisplay status;
  StatusWindow window{status};
  WindowQuestions questions{status};
  ProgramLoop loop{console};
  std::unique_ptr<StatusLog> statusLog;
  std::unique_ptr<EventFanout> fanout;
  FileServices files;
  std::unique_ptr<DescriptorLine> port;
  Link link;
  int fds[2] = {-1, -1};
  std::FILE* log = nullptr;
  std::string dir;
  fs::path oldDir;
  std::unique_ptr<Transcript> sender;
};

// The start of a session: wake-up and ZRQINIT. The receiver greets first
// and answers the ZRQINIT with another ZRINIT.
bool Greet(ScriptedSender& s) {
  s.SendRaw("rz\r");
  s.SendHexPosition(ZRQINIT, 0);
  return s.NextHeaderOf(ZRINIT) && s.NextHeaderOf(ZRINIT);
}

PeerFile MakeFile(std::string name, std::vector<uint8_t> data, uint32_t mtime = kMarch1994) {
  return PeerFile{std::move(name), std::move(data), mtime};
}

// ---------------------------------------------------------------------------
// Whole batches.

TEST(ReceiveBatchTest, BatchOfFilesArrivesWholeWithTimeStamps) {
  ReceiverRig rig;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of the letter\r\n";
  const std::vector<PeerFile> batch = {
      MakeFile("c:\\docs\\letter.txt", Bytes(text)),
      MakeFile("random.bin", RandomBytes(70000, 1), kMarch1994 + 86400),
      MakeFile("empty.dat", {}),
      MakeFile("k1.bin", RandomBytes(1024, 2)),
      MakeFile("k2.bin", RandomBytes(2048, 3)),
      MakeFile("sub/dir/mega.bin", RandomBytes(1 << 20, 4)),
      // Every byte that needs an escape, and the CR after "@".
      MakeFile("escapes.bin", Bytes("\x18\x10\x11\x13\x90\x91\x93\x98@\r@\x8d\x7f\xff\x18\x18")),
  };
  bool peerOk = false;
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) { peerOk = s.SendBatch(batch); }));
  EXPECT_TRUE(peerOk);

  const char* stored[] = {"letter.txt", "random.bin", "empty.dat",  "k1.bin",
                          "k2.bin",     "mega.bin",   "escapes.bin"};
  for (size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE(stored[i]);
    ASSERT_TRUE(fs::exists(rig.File(stored[i])));
    EXPECT_TRUE(ReadWholeFile(rig.File(stored[i])) == batch[i].data) << "contents differ";
    struct stat st;
    ASSERT_EQ(stat(rig.File(stored[i]).c_str(), &st), 0);
    tm local;
    localtime_r(&st.st_mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 1994);
    EXPECT_EQ(local.tm_mon + 1, 3);
    EXPECT_EQ(local.tm_mday, i == 1 ? 2 : 1);
    EXPECT_EQ(local.tm_hour, 10);
    EXPECT_EQ(local.tm_min, 20);
    EXPECT_EQ(local.tm_sec, 30);
  }
  // Nothing but the files, nothing outside the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(rig.dir), fs::directory_iterator()), 7);

  // Every ZRINIT and ZRPOS of the session, and the two closing exchanges.
  const auto& t = *rig.sender;
  EXPECT_EQ(t.Count(ZRPOS), 7);
  EXPECT_EQ(t.Count(ZACK), 0) << "a stream of ZCRCG and ZCRCE needs no acknowledgement";
  EXPECT_EQ(t.Count(ZFIN), 2);
  for (const auto& h : t.headers) {
    if (h.type == ZRPOS) {
      EXPECT_EQ(h.position, 0);
    }
    if (h.type == ZRINIT) {
      EXPECT_EQ(std::vector<uint8_t>(h.bytes, h.bytes + 4), (std::vector<uint8_t>{0, 0, 0, 0x27}));
    }
  }
  EXPECT_EQ(rig.status.stats.bytesRemaining, 0);
}

TEST(ReceiveBatchTest, CrcSixteenSenderWithSmallSubpackets) {
  ReceiverRig rig;
  const PeerFile file = MakeFile("small.bin", RandomBytes(5000, 9));
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    s.crc32 = false;
    s.subpacketLength = 128;
    s.SendBatch({file});
  }));
  EXPECT_TRUE(ReadWholeFile(rig.File("small.bin")) == file.data);
}

// ---------------------------------------------------------------------------
// The session frames.

TEST(ReceiverSessionTest, SilentSenderGetsElevenZrinitThenTheCancel) {
  ReceiverRig rig;
  EXPECT_FALSE(rig.Run([](ScriptedSender& s) {
    while (s.NextHeader()) {
    }
  }));
  const auto& t = *rig.sender;
  ASSERT_EQ(t.types.size(), 12u);
  EXPECT_EQ(t.Count(ZRINIT), 11);
  EXPECT_EQ(t.types.back(), ZCAN) << "the cancel sequence ends it";
  EXPECT_TRUE(rig.Said("TIMEOUT"));
  // Eleven header waits of ten seconds.
  EXPECT_GE(rig.clock.NowMs(), 110000);
  EXPECT_LT(rig.clock.NowMs(), 125000);
}

TEST(ReceiverSessionTest, RepeatedZrqinitUsesUpTheTries) {
  ReceiverRig rig;
  EXPECT_FALSE(rig.Run([](ScriptedSender& s) {
    s.SendHexPosition(ZRQINIT, 0);
    while (std::optional<PeerHeader> h = s.NextHeader()) {
      if (h->type == ZRINIT) s.SendHexPosition(ZRQINIT, 0);
    }
  }));
  EXPECT_EQ(rig.sender->Count(ZRINIT), 11);
  EXPECT_EQ(rig.sender->types.back(), ZCAN);
  EXPECT_TRUE(rig.Said("TIMEOUT"));
}

TEST(ReceiverSessionTest, SessionWithoutFilesEndsWithOneFinish) {
  ReceiverRig rig;
  EXPECT_TRUE(rig.Run([](ScriptedSender& s) {
    if (Greet(s)) s.Finish();
    while (s.NextHeader()) {
    }
  }));
  EXPECT_EQ(rig.sender->types, (std::vector<int>{ZRINIT, ZRINIT, ZFIN}));
}

TEST(ReceiverSessionTest, FramesAnsweredWithoutUsingATry) {
  // Before a file: ZSINIT, ZFREECNT and a bad ZFILE subpacket, each ten
  // times: had any of them cost a try the handshake would have failed.
  ReceiverRig rig;
  const PeerFile file = MakeFile("a.txt", Bytes("hello"));
  std::vector<int> answers;
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    if (!Greet(s)) return;
    for (int i = 0; i < 10; ++i) {
      s.SendBinary(ZSINIT, kNoFlags);
      s.SendData("ATT\0"s, ZCRCW);
      answers.push_back(s.NextHeader()->type);
      s.SendHex(ZFREECNT, kNoFlags);
      answers.push_back(s.NextHeader()->type);
      s.SendFileHeader(FileInformationText(file, 1, 5), /*corrupt=*/true);
      answers.push_back(s.NextHeader()->type);
    }
    s.SendOneFile(file, 1, 5);
    s.Finish();
  }));
  const int expected[] = {ZACK, ZACK, ZNAK};
  ASSERT_EQ(answers.size(), 30u);
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], expected[i % 3]) << i;
  EXPECT_EQ(rig.sender->Count(ZRINIT), 3) << "the greeting, the answer to ZRQINIT, after the file";
  EXPECT_EQ(ReadWholeFile(rig.File("a.txt")), Bytes("hello"));
}

TEST(ReceiverSessionTest, AttentionStringIsSentAtDataErrorsUntilTheNextHandshake) {
  ReceiverRig rig;
  const PeerFile first = MakeFile("one.txt", Bytes("first file"));
  const PeerFile second = MakeFile("two.txt", Bytes("second file"));
  // A bad subpacket in each file, so the receiver answers with the
  // attention string (when it has one) and a ZRPOS.
  auto sendWithOneError = [](ScriptedSender& s, const PeerFile& f) {
    s.SendFileHeader(FileInformationText(f, 1, 0));
    s.NextHeaderOf(ZRPOS);
    s.SendBinaryPosition(ZDATA, 0);
    s.SendData(f.data.data(), f.data.size(), ZCRCE, /*corrupt=*/true);
    s.NextHeaderOf(ZRPOS);
    s.StreamFrom(f, 0);
    s.NextHeaderOf(ZRINIT);
  };
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    if (!Greet(s)) return;
    s.SendBinary(ZSINIT, kNoFlags);
    s.SendData("!ATTN!\0"s, ZCRCW);
    s.NextHeaderOf(ZACK);
    sendWithOneError(s, first);
    sendWithOneError(s, second);
    s.Finish();
  }));
  const auto& t = *rig.sender;
  std::vector<std::string> beforeRepositions;
  for (size_t i = 0; i + 1 < t.headers.size(); ++i) {
    if (t.headers[i + 1].type == ZRPOS && t.headers[i + 1].position == 0 && i > 0) {
      std::vector<uint8_t> between = t.After(i);
      beforeRepositions.emplace_back(between.begin(), between.end());
    }
  }
  // First file: the ZRPOS after the ZFILE, then the one after the error.
  ASSERT_EQ(beforeRepositions.size(), 4u);
  EXPECT_NE(beforeRepositions[1].find("!ATTN!"), std::string::npos);
  EXPECT_EQ(beforeRepositions[3].find("!ATTN!"), std::string::npos) << "the handshake cleared it";
  EXPECT_EQ(ReadWholeFile(rig.File("one.txt")), first.data);
  EXPECT_EQ(ReadWholeFile(rig.File("two.txt")), second.data);
}

TEST(ReceiverSessionTest, AnAttentionOfPausesHoldsUpADataErrorTenSecondsAtMost) {
  ReceiverRig rig;
  const PeerFile f = MakeFile("slow.txt", Bytes("held up"));
  std::string pauses(kAttentionSize - 1, '\xDE');
  int64_t before = -1, after = -1;
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    if (!Greet(s)) return;
    s.SendBinary(ZSINIT, kNoFlags);
    s.SendData(pauses + '\0', ZCRCW);
    s.NextHeaderOf(ZACK);
    s.SendFileHeader(FileInformationText(f, 1, 0));
    s.NextHeaderOf(ZRPOS);
    s.SendBinaryPosition(ZDATA, 0);
    before = rig.clock.NowMs();
    s.SendData(f.data.data(), f.data.size(), ZCRCE, /*corrupt=*/true);
    s.NextHeaderOf(ZRPOS);
    after = rig.clock.NowMs();
    s.StreamFrom(f, 0);
    s.NextHeaderOf(ZRINIT);
    s.Finish();
  }));
  // Each 0xDE pauses 2 s, 1023 of them would be 34 minutes.
  EXPECT_GE(after - before, 10000);
  EXPECT_LT(after - before, 11000);
  EXPECT_EQ(ReadWholeFile(rig.File("slow.txt")), f.data);
}

TEST(ReceiverSessionTest, FreeCountAnswersTheFreeBytesOfTheDirectory) {
  ReceiverRig rig;
  std::optional<PeerHeader> answer;
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    if (!Greet(s)) return;
    s.SendHex(ZFREECNT, kNoFlags);
    answer = s.NextHeader();
    s.Finish();
  }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->type, ZACK);
  uint32_t reported = static_cast<uint32_t>(answer->position);
  uint32_t now = FreeSpaceOfCurrentDrive();
  EXPECT_GT(reported, 0u);
  EXPECT_LT(std::abs(static_cast<int64_t>(now) - reported), 64 << 20);
}

TEST(ReceiverSessionTest, CommandIsAnsweredButNeverCarriedOut) {
  struct Case {
    bool senderFinishes;
    int completions;
  } cases[] = {{true, 1}, {false, 11}};
  for (const auto& c : cases) {
    ReceiverRig rig;
    EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
      if (!Greet(s)) return;
      s.SendBinary(ZCOMMAND, kNoFlags);
      s.SendData("touch PWNED\0"s, ZCRCW);
      if (c.senderFinishes && s.NextHeaderOf(ZCOMPL)) s.Finish();
    }));
    EXPECT_FALSE(fs::exists(rig.File("PWNED")));
    EXPECT_EQ(rig.sender->Count(ZCOMPL), c.completions);
    EXPECT_GE(rig.sender->Count(ZFIN), 1) << "the session ends like after a ZFIN";
  }
}

TEST(ReceiverSessionTest, CancelFromTheSenderFailsTheSession) {
  ReceiverRig rig;
  EXPECT_FALSE(rig.Run([](ScriptedSender& s) {
    if (Greet(s)) s.SendCancel();
  }));
}

TEST(ReceiverSessionTest, CancelInsideASessionFrameEndsTheSessionAtOnce) {
  // The cancel comes where the subpacket of a ZFILE, ZSINIT or ZCOMMAND
  // belongs; the sender is gone and no try is waited out.
  for (int type : {ZFILE, ZSINIT, ZCOMMAND}) {
    SCOPED_TRACE(type);
    ReceiverRig rig;
    EXPECT_FALSE(rig.Run([type](ScriptedSender& s) {
      if (!Greet(s)) return;
      const uint8_t none[4] = {};
      s.SendBinary(type, none);
      s.SendCancel();
    }));
    // No ZRINIT beyond the two that Greet waited for, no ten-second wait.
    EXPECT_EQ(rig.sender->Count(ZRINIT), 2);
    EXPECT_LT(rig.clock.NowMs(), 10000);
  }
}

TEST(ReceiverSessionTest, SkippedFileIsAnsweredWithOneZskip) {
  ReceiverRig rig;
  WriteWholeFile(rig.File("keep.txt"), Bytes("local copy"));
  const PeerFile keep = MakeFile("keep.txt", Bytes("remote copy"));
  const PeerFile next = MakeFile("next.txt", Bytes("next file"));
  bool peerOk = false;
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) { peerOk = s.SendBatch({keep, next}); }));
  EXPECT_TRUE(peerOk);
  const auto& t = *rig.sender;
  ASSERT_EQ(t.Count(ZSKIP), 1);
  auto skip = std::find(t.types.begin(), t.types.end(), ZSKIP);
  ASSERT_NE(skip + 1, t.types.end());
  EXPECT_EQ(*(skip + 1), ZRPOS) << "the next file follows at once";
  const PeerHeader& h = t.headers[static_cast<size_t>(skip - t.types.begin())];
  EXPECT_EQ(std::vector<uint8_t>(h.bytes, h.bytes + 4), (std::vector<uint8_t>{0, 0, 0, 0x27}));
  EXPECT_EQ(t.types.back(), ZFIN);
  EXPECT_EQ(ReadWholeFile(rig.File("keep.txt")), Bytes("local copy"));
  EXPECT_EQ(ReadWholeFile(rig.File("next.txt")), next.data);
  EXPECT_TRUE(rig.Said("Skipping File..."));
  EXPECT_EQ(rig.status.stats.batchBytes, 9) << "the skipped file left the batch figures";
  EXPECT_EQ(rig.status.stats.bytesRemaining, 0);
}

TEST(ReceiverSessionTest, BadSessionSubpacketsAreAnsweredWithZnak) {
  struct Case {
    int type;
    const char* text;
    uint8_t frameEnd;
    bool corrupt;
  } cases[] = {
      {ZSINIT, "!ATTN!", ZCRCW, true},
      {ZSINIT, "!ATTN!", ZCRCG, false},  // a good check, but not the end asked for
      {ZCOMMAND, "touch PWNED", ZCRCW, true},
      {ZCOMMAND, "touch PWNED", ZCRCE, false},
  };
  const PeerFile f = MakeFile("after.txt", Bytes("after the bad subpacket"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReceiverRig rig;
    std::optional<PeerHeader> answer;
    EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
      if (!Greet(s)) return;
      s.SendBinary(c.type, kNoFlags);
      s.SendData(std::string(c.text) + '\0', c.frameEnd, c.corrupt);
      answer = s.NextHeader();
      // A damaged data subpacket: had the text become the attention
      // string, the receiver would send it before its ZRPOS.
      s.SendFileHeader(FileInformationText(f, 1, 0));
      s.NextHeaderOf(ZRPOS);
      s.SendBinaryPosition(ZDATA, 0);
      s.SendData(f.data.data(), f.data.size(), ZCRCE, /*corrupt=*/true);
      s.NextHeaderOf(ZRPOS);
      s.StreamFrom(f, 0);
      s.NextHeaderOf(ZRINIT);
      s.Finish();
    }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->type, ZNAK);
    EXPECT_EQ(rig.sender->Count(ZCOMPL), 0);
    EXPECT_FALSE(fs::exists(rig.File("PWNED")));
    const std::string sent(rig.sender->wire.begin(), rig.sender->wire.end());
    EXPECT_EQ(sent.find(c.text), std::string::npos) << "taken as the attention string";
    EXPECT_EQ(ReadWholeFile(rig.File("after.txt")), f.data);
  }
}

TEST(ReceiverSessionTest, FinishIsRepeatedUntilOoAtMostFourTimes) {
  struct Case {
    int closing;  // what the sender ends the session with
    std::string answer;
    int finishes;  // the receiver's ZFIN headers
  } cases[] = {
      {ZFIN, "OO", 1},
      {ZCOMPL, "OO", 1},
      {ZFIN, "xx", 4},
      {ZFIN, "", 1},
      // The line end and XON of the sender's ZFIN, late, before the "OO".
      {ZFIN, "\r\x8a\x11OO", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.closing << " '" << c.answer << "'");
    ReceiverRig rig;
    EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
      if (!Greet(s)) return;
      s.SendHexPosition(c.closing, 0);
      while (s.NextHeaderOf(ZFIN)) {
        if (!c.answer.empty()) s.SendRaw(c.answer);
      }
    }));
    EXPECT_EQ(rig.sender->Count(ZFIN), c.finishes);
  }
}

// A batch with files ends with a second finish unless the caller (a
// terminal, whose sender has gone back to its shell) turns it off.
TEST(ReceiverSessionTest, SecondFinishAfterFilesOnlyWhenAskedFor) {
  for (bool second : {true, false}) {
    SCOPED_TRACE(second);
    ReceiverRig rig;
    ReceiveOptions options;
    options.secondFinish = second;
    bool peerOk = false;
    EXPECT_TRUE(rig.Run(
        [&](ScriptedSender& s) {
          peerOk = s.SendBatch({MakeFile("one.bin", RandomBytes(3000, 9))});
        },
        options));
    EXPECT_TRUE(peerOk);
    EXPECT_EQ(rig.sender->Count(ZFIN), second ? 2 : 1);
  }
}

TEST(ReceiverSessionTest, OnlyTheFirstHeaderAfterASkipIsZskip) {
  ReceiverRig rig;
  WriteWholeFile(rig.File("keep.txt"), Bytes("local copy"));
  const PeerFile keep = MakeFile("keep.txt", Bytes("remote copy"));
  std::vector<int> after;
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    if (!Greet(s)) return;
    s.SendFileHeader(FileInformationText(keep, 1, 11));
    // Silence: the receiver repeats its header after each time-out.
    for (int i = 0; i < 3; ++i) after.push_back(s.NextHeader()->type);
    s.Finish();
  }));
  EXPECT_EQ(after, (std::vector<int>{ZSKIP, ZRINIT, ZRINIT}));
}

// ---------------------------------------------------------------------------
// The data phase.

// Greets, sends the file header and waits for the first ZRPOS.
std::optional<PeerHeader> Offer(ScriptedSender& s, const PeerFile& f) {
  if (!Greet(s)) return std::nullopt;
  s.SendFileHeader(FileInformationText(f, 1, static_cast<int64_t>(f.data.size())));
  return s.NextHeaderOf(ZRPOS);
}

void Close(ScriptedSender& s, const PeerFile& f) {
  s.SendBinaryPosition(ZEOF, static_cast<int32_t>(f.data.size()));
  if (s.NextHeaderOf(ZRINIT)) s.Finish();
}

TEST(IncomingFileTest, FileInformationIsReadAtAnyLengthUpToAFullSubpacket) {
  // The text with its closing NUL, as a lean sender sends it, and the same
  // text padded with zeros to 1024 bytes, as others do.
  const PeerFile f = MakeFile("both.txt", Bytes("0123456789"));
  const std::string text = FileInformationText(f, 1, 10);
  for (size_t length : {text.size(), size_t{1024}}) {
    SCOPED_TRACE(length);
    ReceiverRig rig;
    std::string information = text;
    information.resize(length, '\0');
    std::optional<PeerHeader> start;
    EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
      if (!Greet(s)) return;
      s.SendFileHeader(information);
      start = s.NextHeaderOf(ZRPOS);
      if (!start) return;
      s.SendBinaryPosition(ZDATA, 0);
      s.SendData("0123456789", ZCRCE);
      Close(s, f);
    }));
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->position, 0);
    EXPECT_EQ(ReadWholeFile(rig.File("both.txt")), f.data);
    EXPECT_EQ(rig.status.stats.bytesRemaining, 0);
  }
}

TEST(DataReceptionTest, AcknowledgesZcrcqAndZcrcwWithTheFileOffset) {
  ReceiverRig rig;
  const PeerFile f = MakeFile("acks.txt", Bytes("abcdefghijk"));
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    if (!Offer(s, f)) return;
    s.SendBinaryPosition(ZDATA, 0);
    s.SendData("abc", ZCRCQ);
    s.SendData("defg", ZCRCG);
    s.SendData("hi", ZCRCW);
    s.NextHeaderOf(ZACK);
    s.NextHeaderOf(ZACK);
    s.SendBinaryPosition(ZDATA, 9);
    s.SendData("jk", ZCRCE);
    Close(s, f);
  }));
  EXPECT_EQ(ReadWholeFile(rig.File("acks.txt")), f.data);
  const auto& t = *rig.sender;
  std::vector<int32_t> acks;
  for (size_t i = 0; i < t.headers.size(); ++i) {
    if (t.headers[i].type != ZACK) continue;
    acks.push_back(t.headers[i].position);
    std::vector<uint8_t> after = t.After(i);
    EXPECT_EQ(std::count(after.begin(), after.end(), XON), acks.size() == 1 ? 0 : 1)
        << "ZACK at " << acks.back();
  }
  EXPECT_EQ(acks, (std::vector<int32_t>{3, 9}));
}

TEST(DataReceptionTest, ZeofAtAnotherOffsetIsIgnored) {
  const PeerFile f = MakeFile("eof.txt", Bytes("0123456789"));
  ReceiverRig rig;
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    if (!Offer(s, f)) return;
    s.SendBinaryPosition(ZDATA, 0);
    s.SendData(f.data.data(), f.data.size(), ZCRCE);
    s.SendBinaryPosition(ZEOF, 4);
    s.SendBinaryPosition(ZEOF, 99);
    Close(s, f);
  }));
  EXPECT_EQ(ReadWholeFile(rig.File("eof.txt")), f.data);
  EXPECT_EQ(rig.sender->Count(ZRPOS), 1) << "no repositioning for a ZEOF at the wrong offset";
}

// One error of each kind the data phase counts against its budget; the
// receiver answers each with a ZRPOS at the current offset.
enum class Fault { kBadSubpacket, kWrongOffset, kNak, kBadHeader, kSilence };

void SendFault(ScriptedSender& s, Fault fault, const PeerFile& f, int32_t at) {
  switch (fault) {
    case Fault::kBadSubpacket:
      s.SendBinaryPosition(ZDATA, at);
      s.SendData(f.data.data() + at, 16, ZCRCE, /*corrupt=*/true);
      break;
    case Fault::kWrongOffset:
      s.SendBinaryPosition(ZDATA, at + 100);
      break;
    case Fault::kNak:
      s.SendHexPosition(ZNAK, 0);
      break;
    case Fault::kBadHeader:
      s.SendRaw(
          "**\x18"
          "B0a00000000ffff\r\x8a"s);
      break;
    case Fault::kSilence:
      break;
  }
}

TEST(DataReceptionTest, TwentyErrorsInARowAreSurvivedTheTwentyFirstIsNot) {
  const PeerFile f = MakeFile("budget.bin", RandomBytes(4096, 7));
  const Fault faults[] = {Fault::kBadSubpacket, Fault::kWrongOffset, Fault::kNak, Fault::kBadHeader,
                          Fault::kSilence};
  for (Fault fault : faults) {
    for (int errors : {20, 21}) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(fault) << ", " << errors);
      ReceiverRig rig;
      bool ok = rig.Run([&](ScriptedSender& s) {
        if (!Offer(s, f)) return;
        for (int i = 0; i < errors; ++i) {
          SendFault(s, fault, f, 0);
          std::optional<PeerHeader> h = s.NextHeader();
          if (!h || h->type != ZRPOS || h->position != 0) return;
        }
        s.StreamFrom(f, 0);
        if (s.NextHeaderOf(ZRINIT)) s.Finish();
      });
      EXPECT_EQ(ok, errors == 20);
      EXPECT_EQ(rig.sender->Count(ZRPOS), 21) << "the first, then one per error survived";
      if (errors == 20) {
        EXPECT_EQ(ReadWholeFile(rig.File("budget.bin")), f.data);
      } else {
        EXPECT_EQ(rig.sender->types.back(), ZCAN);
      }
      if (fault == Fault::kWrongOffset) {
        EXPECT_TRUE(rig.Said("Bad Position"));
      }
    }
  }
}

TEST(DataReceptionTest, SubpacketCutShortIsAskedForAgainCancelledEndsTheFile) {
  const PeerFile f = MakeFile("cut.bin", Bytes(std::string(2000, 'q')));
  struct Case {
    const char* what;
    std::string tail;  // what follows half a subpacket
    bool ok;
  } cases[] = {
      {"silence", "", true},
      {"cancel", std::string(8, '\x18') + std::string(10, '\x08'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig;
    bool ok = rig.Run([&](ScriptedSender& s) {
      if (!Offer(s, f)) return;
      s.SendBinaryPosition(ZDATA, 0);
      s.SendRaw(std::string(40, 'q'));  // half a subpacket, no frame end
      if (!c.tail.empty()) s.SendRaw(c.tail);
      std::optional<PeerHeader> h = s.NextHeaderOf(ZRPOS);
      if (!h) return;
      s.StreamFrom(f, h->position);
      if (s.NextHeaderOf(ZRINIT)) s.Finish();
    });
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(ReadWholeFile(rig.File("cut.bin")), f.data);
    }
  }
}

TEST(DataReceptionTest, GoodSubpacketRefillsTheBudgetAndRepeatedZfileCostsNothing) {
  ReceiverRig rig;
  const PeerFile f = MakeFile("refill.bin", RandomBytes(3000, 8));
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    if (!Offer(s, f)) return;
    for (int i = 0; i < 20; ++i) {
      SendFault(s, Fault::kBadSubpacket, f, 0);
      s.NextHeaderOf(ZRPOS);
    }
    s.SendBinaryPosition(ZDATA, 0);
    s.SendData(f.data.data(), 1000, ZCRCW);  // good: the budget is full again
    s.NextHeaderOf(ZACK);
    for (int i = 0; i < 19; ++i) {
      SendFault(s, Fault::kBadSubpacket, f, 1000);
      s.NextHeaderOf(ZRPOS);
    }
    s.SendFileHeader(FileInformationText(f, 1, 3000));  // answered, not counted
    std::optional<PeerHeader> h = s.NextHeaderOf(ZRPOS);
    if (!h || h->position != 1000) return;
    SendFault(s, Fault::kBadSubpacket, f, 1000);
    s.NextHeaderOf(ZRPOS);
    s.StreamFrom(f, 1000);
    if (s.NextHeaderOf(ZRINIT)) s.Finish();
  }));
  EXPECT_EQ(ReadWholeFile(rig.File("refill.bin")), f.data);
}

TEST(DataReceptionTest, CutOffFileKeepsTheTimeOfItsLastWrite) {
  struct Case {
    const char* what;
    std::function<void(ScriptedSender&)> end;
  } cases[] = {
      {"ZFIN in the data", [](ScriptedSender& s) { s.SendHexPosition(ZFIN, 0); }},
      {"cancel", [](ScriptedSender& s) { s.SendCancel(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig;
    const time_t before = time(nullptr);
    const PeerFile f = MakeFile("part.bin", RandomBytes(5000, 5));
    EXPECT_FALSE(rig.Run([&](ScriptedSender& s) {
      if (!Offer(s, f)) return;
      s.SendBinaryPosition(ZDATA, 0);
      s.SendData(f.data.data(), 1024, ZCRCG);
      s.SendData(f.data.data() + 1024, 1024, ZCRCE);
      c.end(s);
    }));
    std::vector<uint8_t> part = ReadWholeFile(rig.File("part.bin"));
    EXPECT_TRUE(part == std::vector<uint8_t>(f.data.begin(), f.data.begin() + 2048));
    struct stat st;
    ASSERT_EQ(stat(rig.File("part.bin").c_str(), &st), 0);
    // Not the sender's 1994: a partial file must not pass for complete.
    EXPECT_GE(st.st_mtime, before);
    EXPECT_LE(st.st_mtime, time(nullptr));
  }
}

// ---------------------------------------------------------------------------
// Existing files, names.

TEST(IncomingFileTest, ExistingFileIsOverwrittenAppendedOrSkipped) {
  const std::vector<uint8_t> remote = RandomBytes(8000, 11);
  const std::vector<uint8_t> head(remote.begin(), remote.begin() + 5000);
  const std::vector<uint8_t> other = RandomBytes(9000, 12);
  struct Case {
    const char* what;
    std::optional<FileExistsChoice> option;
    bool keyboard;
    int key;  // the answer at the prompt; the prompt is on a terminal
    std::vector<uint8_t> local, result;
    const char* message;  // from the log, which only runs without a terminal
    int32_t firstPosition;
  } cases[] = {
      {"-EO", OverwriteFile, false, 0, other, remote, "Overwriting File...", 0},
      {"-EA", AppendFile, false, 0, head, remote, "Recovering...", 5000},
      {"-ES", SkipFile, true, 0, other, other, "Skipping File...", -1},
      {"no keyboard", std::nullopt, false, 0, other, other, "Skipping File...", -1},
      {"keyboard, no screen", std::nullopt, true, 0, other, other, "Skipping File...", -1},
      {"prompt O", std::nullopt, true, 'o', other, remote, nullptr, 0},
      {"prompt A", std::nullopt, true, 'A', head, remote, nullptr, 5000},
      {"prompt S", std::nullopt, true, 's', other, other, nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig(c.keyboard, /*terminal=*/c.key != 0);
    if (c.key != 0) rig.keyboard.Press(c.key);
    WriteWholeFile(rig.File("data.bin"), c.local);
    ReceiveOptions options;
    options.existingFile = c.option;
    bool peerOk = false;
    EXPECT_TRUE(rig.Run(
        [&](ScriptedSender& s) { peerOk = s.SendBatch({MakeFile("data.bin", remote)}); }, options));
    EXPECT_TRUE(peerOk);
    EXPECT_TRUE(ReadWholeFile(rig.File("data.bin")) == c.result);
    if (c.message != nullptr) {
      EXPECT_TRUE(rig.Said(c.message));
    }
    int32_t firstPosition = -1;
    for (const auto& h : rig.sender->headers) {
      if (h.type == ZRPOS) {
        firstPosition = h.position;
        break;
      }
    }
    EXPECT_EQ(firstPosition, c.firstPosition);
    int tones = 0;
    for (const auto& e : rig.speaker.events) tones += e.start;
    EXPECT_EQ(tones, c.key != 0 ? 9 : 0) << "the tune plays with the prompt only";
    EXPECT_FALSE(rig.keyboard.exhausted);
  }
}

// The file results, as the window and the log get them.
class ReceivedOutcomes : public NoTransferEvents {
 public:
  void FileFinished(const FileOutcome& outcome) override { outcomes.push_back(outcome); }
  std::vector<FileOutcome> outcomes;
};

struct RecordedReceiverRig : ReceiverRig {
  RecordedReceiverRig() {
    both = std::make_unique<EventFanout>(*fanout, recorder);
    link.events = both.get();
  }
  ReceivedOutcomes recorder;
  std::unique_ptr<EventFanout> both;
};

TEST(IncomingFileTest, AppendOnlyResumesALocalFileShorterThanTheOffer) {
  const std::vector<uint8_t> remote = RandomBytes(8000, 21);
  const std::vector<uint8_t> head(remote.begin(), remote.begin() + 5000);
  struct Case {
    const char* what;
    std::vector<uint8_t> local;
    FileOutcome::Kind kind;
    const char* reason;
  } cases[] = {
      {"shorter: resumed", head, FileOutcome::Kind::kResumed, ""},
      {"as long: already complete", RandomBytes(8000, 22), FileOutcome::Kind::kSkipped,
       "already complete"},
      {"longer", RandomBytes(9000, 23), FileOutcome::Kind::kSkipped,
       "local file is longer than the one offered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedReceiverRig rig;
    WriteWholeFile(rig.File("data.bin"), c.local);
    const std::string path = rig.File("data.bin");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, 0);
    ReceiveOptions options;
    options.existingFile = AppendFile;
    bool peerOk = false;
    EXPECT_TRUE(rig.Run(
        [&](ScriptedSender& s) { peerOk = s.SendBatch({MakeFile("data.bin", remote)}); }, options));
    EXPECT_TRUE(peerOk);
    ASSERT_EQ(rig.recorder.outcomes.size(), 1u);
    EXPECT_EQ(rig.recorder.outcomes[0].kind, c.kind);
    EXPECT_EQ(rig.recorder.outcomes[0].reason, c.reason);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (c.kind == FileOutcome::Kind::kResumed) {
      EXPECT_EQ(ReadWholeFile(path), remote);
      continue;
    }
    EXPECT_EQ(rig.sender->Count(ZSKIP), 1);
    EXPECT_EQ(rig.sender->Count(ZRPOS), 0) << "a position at or past the end was asked for";
    EXPECT_EQ(ReadWholeFile(path), c.local);
    EXPECT_EQ(st.st_mtime, 1000000000) << "the local file got the sender's time stamp";
  }
}

TEST(IncomingFileTest, ALocalFileBeyondThePositionsIsNeverResumed) {
  // Without a size in the file information only the positions limit it.
  RecordedReceiverRig rig;
  const std::string path = rig.File("huge.bin");
  WriteWholeFile(path, {});
  ASSERT_EQ(truncate(path.c_str(), (int64_t{1} << 32) + 5000), 0);  // sparse
  ReceiveOptions options;
  options.existingFile = AppendFile;
  EXPECT_TRUE(rig.Run(
      [&](ScriptedSender& s) {
        if (!Greet(s)) return;
        s.SendFileHeader("huge.bin"s + '\0' + '\0');
        if (s.NextHeaderOf(ZSKIP)) s.Finish();
      },
      options));
  EXPECT_EQ(rig.sender->Count(ZRPOS), 0);
  ASSERT_EQ(rig.recorder.outcomes.size(), 1u);
  EXPECT_EQ(rig.recorder.outcomes[0].kind, FileOutcome::Kind::kSkipped);
  EXPECT_EQ(rig.recorder.outcomes[0].skip, FileOutcome::Skip::kTooLarge);
  EXPECT_EQ(fs::file_size(path), (uint64_t{1} << 32) + 5000);
}

TEST(DataReceptionTest, DataPastTheLargestPositionIsRefused) {
  // No size announced; the local file is resumed 100 bytes below 4 GiB.
  RecordedReceiverRig rig;
  const std::string path = rig.File("edge.bin");
  WriteWholeFile(path, {});
  const int64_t local = (int64_t{1} << 32) - 100;
  ASSERT_EQ(truncate(path.c_str(), local), 0);  // sparse
  ReceiveOptions options;
  options.existingFile = AppendFile;
  const std::vector<uint8_t> data = RandomBytes(1024, 26);
  std::optional<PeerHeader> start;
  EXPECT_FALSE(rig.Run(
      [&](ScriptedSender& s) {
        if (!Greet(s)) return;
        s.SendFileHeader("edge.bin"s + '\0' + '\0');
        start = s.NextHeaderOf(ZRPOS);
        if (!start) return;
        s.SendBinaryPosition(ZDATA, start->position);
        s.SendData(data.data(), data.size(), ZCRCE);
        s.SendBinaryPosition(ZEOF, static_cast<int32_t>(static_cast<uint32_t>(local + 1024)));
      },
      options));
  ASSERT_TRUE(start);
  EXPECT_EQ(static_cast<uint32_t>(start->position), local);
  ASSERT_EQ(rig.recorder.outcomes.size(), 1u);
  EXPECT_EQ(rig.recorder.outcomes[0].reason, "longer than the protocol's positions reach");
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), local);
}

TEST(DataReceptionTest, DataMustMatchTheAnnouncedSize) {
  // A sender that announces 10 bytes and sends 3000, and one that
  // announces 5000 and ends at 3000; a good file follows in the batch.
  const PeerFile after = MakeFile("after.bin", RandomBytes(700, 24));
  struct Case {
    const char* what;
    size_t announced, sent;
    const char* reason;
    bool batchGoesOn;
  } cases[] = {
      {"more than announced", 10, 3000, "more data than the 10 bytes announced", false},
      {"less than announced", 5000, 3000, "ended at 3000 of 5000 bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedReceiverRig rig;
    const PeerFile f = MakeFile("sized.bin", RandomBytes(c.sent, 25));
    PeerFile announced = f;
    announced.data.resize(c.announced);
    bool finished = false;
    EXPECT_FALSE(rig.Run([&](ScriptedSender& s) {
      if (!Greet(s)) return;
      s.SendFileHeader(FileInformationText(announced, 2, 0));
      std::optional<PeerHeader> h = s.NextHeaderOf(ZRPOS);
      if (!h) return;
      s.StreamFrom(f, h->position);
      if (!s.NextHeaderOf(ZRINIT)) return;
      if (s.SendOneFile(after, 1, 700)) finished = s.Finish();
    }));
    EXPECT_EQ(finished, c.batchGoesOn);
    ASSERT_GE(rig.recorder.outcomes.size(), 1u);
    EXPECT_EQ(rig.recorder.outcomes[0].kind, FileOutcome::Kind::kFailed);
    EXPECT_EQ(rig.recorder.outcomes[0].reason, c.reason);
    std::vector<uint8_t> onDisk = ReadWholeFile(rig.File("sized.bin"));
    EXPECT_LE(onDisk.size(), std::min(c.announced, c.sent));
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), f.data.begin()));
    if (c.batchGoesOn) {
      EXPECT_EQ(ReadWholeFile(rig.File("after.bin")), after.data);
      ASSERT_EQ(rig.recorder.outcomes.size(), 2u);
      EXPECT_EQ(rig.recorder.outcomes[1].kind, FileOutcome::Kind::kReceived);
    } else {
      EXPECT_EQ(rig.sender->types.back(), ZCAN);
    }
  }
}

TEST(IncomingFileTest, DiskErrorAbortedAtThePromptEndsTheSession) {
  // Files never grow past 2000 bytes while it lives: a write beyond fails
  // as on a full disk.
  struct FileSizeLimit {
    FileSizeLimit() {
      getrlimit(RLIMIT_FSIZE, &saved);
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit = saved;
      limit.rlim_cur = 2000;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
      setrlimit(RLIMIT_FSIZE, &saved);
      signal(SIGXFSZ, SIG_DFL);
    }
    rlimit saved{};
  };
  struct Case {
    const char* what;
    bool fullDisk;
    const char* message;
  } cases[] = {
      {"a download directory that was removed", false, "Unable to create disk.bin"},
      {"a full disk", true, "Disk Write Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig(/*keyboardPresent=*/true);
    std::optional<FileSizeLimit> limit;
    if (c.fullDisk) {
      limit.emplace();
    } else {
      fs::remove(fs::path(rig.File("disk.bin")).parent_path());  // the current directory
    }
    rig.keyboard.Press(kKeyEsc);  // abort at the retry-or-abort box
    EXPECT_FALSE(rig.Run(
        [](ScriptedSender& s) { s.SendBatch({MakeFile("disk.bin", RandomBytes(3000, 3))}); }));
    EXPECT_TRUE(rig.Said(c.message));
    EXPECT_EQ(rig.sender->types.back(), ZCAN);
    EXPECT_FALSE(rig.keyboard.exhausted);
  }
}

TEST(IncomingFileTest, AppendedFileRepositionsAfterAWrongOffset) {
  ReceiverRig rig;
  const PeerFile f = MakeFile("resume.bin", RandomBytes(8000, 13));
  WriteWholeFile(rig.File("resume.bin"), {f.data.begin(), f.data.begin() + 5000});
  ReceiveOptions options;
  options.existingFile = AppendFile;
  std::vector<int32_t> repositions;
  EXPECT_TRUE(rig.Run(
      [&](ScriptedSender& s) {
        std::optional<PeerHeader> h = Offer(s, f);
        if (!h) return;
        repositions.push_back(h->position);
        s.StreamFrom(f, 0);  // from the start, as if it had not listened
        h = s.NextHeaderOf(ZRPOS);
        if (!h) return;
        repositions.push_back(h->position);
        s.StreamFrom(f, h->position);
        if (s.NextHeaderOf(ZRINIT)) s.Finish();
      },
      options));
  EXPECT_EQ(repositions, (std::vector<int32_t>{5000, 5000}));
  EXPECT_TRUE(rig.Said("Bad Position"));
  EXPECT_EQ(ReadWholeFile(rig.File("resume.bin")), f.data);
}

TEST(IncomingFileTest, NamesAreTakenLiterallyAndUnusableOnesRefused) {
  ReceiverRig rig;
  WriteWholeFile(rig.File("AB.TXT"), Bytes("local"));
  const std::vector<PeerFile> batch = {
      MakeFile("dir/", Bytes("no name")),        MakeFile("c:", Bytes("drive only")),
      MakeFile("..", Bytes("parent")),           MakeFile("x/.", Bytes("dot")),
      MakeFile("a?.txt", Bytes("question")),     MakeFile("*", Bytes("star")),
      MakeFile("../../escape.txt", Bytes("up")), MakeFile("ab.txt", Bytes("other case")),
  };
  bool peerOk = false;
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) { peerOk = s.SendBatch(batch); }));
  EXPECT_TRUE(peerOk);
  EXPECT_EQ(rig.sender->Count(ZSKIP), 4);
  EXPECT_TRUE(rig.Said("File Name Refused..."));
  EXPECT_EQ(ReadWholeFile(rig.File("AB.TXT")), Bytes("local"));
  EXPECT_EQ(ReadWholeFile(rig.File("a?.txt")), Bytes("question"));
  EXPECT_EQ(ReadWholeFile(rig.File("*")), Bytes("star"));
  EXPECT_EQ(ReadWholeFile(rig.File("escape.txt")), Bytes("up"));
  EXPECT_FALSE(fs::exists(fs::path(rig.dir).parent_path().parent_path() / "escape.txt"));
  // A name that differs from a local one only in case is another file.
  EXPECT_EQ(ReadWholeFile(rig.File("ab.txt")), Bytes("other case"));
  EXPECT_EQ(std::distance(fs::directory_iterator(rig.dir), fs::directory_iterator()), 5);
}

// ---------------------------------------------------------------------------
// Sessions that the far side started in term and wrap: nobody here asked
// for them, and the far side may only be printing what it was given.

ReceiveOptions FarStarted(bool allowHidden = false) {
  ReceiveOptions options;
  options.secondFinish = false;
  options.sendAttention = false;
  options.farStarted = true;
  options.allowHiddenNames = allowHidden;
  return options;
}

// A far side that sends no frame of a sender: silent, a header loop that
// prints ZRQINIT again and again, or a shell that echoes what it is given
// (our own ZRINIT among it) and complains. The opening gives up after two
// ZRINIT in a far-started session, soon, after eleven otherwise.
TEST(FarStartedSessionTest, OpeningWithoutASenderGivesUpAfterTwoTries) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSender&)> farSide;
  } cases[] = {
      {"silent",
       [](ScriptedSender& s) {
         while (s.NextHeader()) {
         }
       }},
      {"header loop",
       [](ScriptedSender& s) {
         s.SendHexPosition(ZRQINIT, 0);
         while (std::optional<PeerHeader> h = s.NextHeader()) s.SendHexPosition(ZRQINIT, 0);
       }},
      {"echoing shell",
       [](ScriptedSender& s) {
         while (std::optional<PeerHeader> h = s.NextHeader()) {
           if (h->type != ZRINIT) continue;
           s.SendHexPosition(ZRINIT, 0);
           s.SendRaw("\r\nbash: **B0100000023be50: command not found\r\n$ ");
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool farStarted : {true, false}) {
      ReceiverRig rig;
      ReceiveOptions options = farStarted ? FarStarted() : ReceiveOptions{};
      ReceiveReport report;
      EXPECT_FALSE(rig.Run(c.farSide, options, &report));
      EXPECT_EQ(rig.sender->Count(ZRINIT), farStarted ? kFarStartedTries : 11) << farStarted;
      EXPECT_EQ(rig.sender->types.back(), ZCAN);
      EXPECT_EQ(report.noSender, farStarted);
      EXPECT_EQ(rig.Said("No Sender Answered: Gave Up"), farStarted);
      // Waits of 3 s each instead of 10, and the cancel sequence's pauses:
      // silence costs 7 s, not 110.
      if (farStarted) {
        EXPECT_LE(rig.clock.NowMs(), kFarStartedTries * 3000 + 1000);
      }
    }
  }
}

// A real sender that missed the first ZRINIT answers the second; once it
// has been heard the session has the usual tries (here it sends ZRQINIT
// again between the files, which costs one each).
TEST(FarStartedSessionTest, ASenderThatAnswersTheSecondTryIsReceivedInFull) {
  ReceiverRig rig;
  const PeerFile one = MakeFile("one.txt", Bytes("first"));
  const PeerFile two = MakeFile("two.txt", Bytes("second"));
  ReceiveReport report;
  EXPECT_TRUE(rig.Run(
      [&](ScriptedSender& s) {
        if (!s.NextHeaderOf(ZRINIT) || !s.NextHeaderOf(ZRINIT)) return;
        s.SendOneFile(one, 2, 11);
        for (int i = 0; i < 3; ++i) {
          s.SendHexPosition(ZRQINIT, 0);
          s.NextHeaderOf(ZRINIT);
        }
        s.SendOneFile(two, 1, 6);
        s.Finish();
      },
      FarStarted(), &report));
  EXPECT_FALSE(report.noSender);
  EXPECT_EQ(ReadWholeFile(rig.File("one.txt")), one.data);
  EXPECT_EQ(ReadWholeFile(rig.File("two.txt")), two.data);
}

// The attention string is acknowledged, never sent: at a data error the
// far side gets the ZRPOS alone.
TEST(FarStartedSessionTest, TheAttentionStringNeverGoesOut) {
  for (bool sendAttention : {true, false}) {
    SCOPED_TRACE(sendAttention);
    ReceiverRig rig;
    const PeerFile f = MakeFile("data.txt", Bytes("some data"));
    ReceiveOptions options;
    options.sendAttention = sendAttention;
    int answer = -1;
    EXPECT_TRUE(rig.Run(
        [&](ScriptedSender& s) {
          if (!Greet(s)) return;
          s.SendBinary(ZSINIT, kNoFlags);
          s.SendData("\x15touch pwned\r\0"s, ZCRCW);
          if (std::optional<PeerHeader> h = s.NextHeader()) answer = h->type;
          s.SendFileHeader(FileInformationText(f, 1, 0));
          s.NextHeaderOf(ZRPOS);
          s.SendBinaryPosition(ZDATA, 0);
          s.SendData(f.data.data(), f.data.size(), ZCRCE, /*corrupt=*/true);
          s.NextHeaderOf(ZRPOS);
          s.StreamFrom(f, 0);
          s.NextHeaderOf(ZRINIT);
          s.Finish();
        },
        options));
    EXPECT_EQ(answer, ZACK);
    const std::string wire(rig.sender->wire.begin(), rig.sender->wire.end());
    EXPECT_EQ(wire.find("touch pwned") != std::string::npos, sendAttention);
    EXPECT_EQ(ReadWholeFile(rig.File("data.txt")), f.data);
  }
}

// Names that start with a dot are refused in a far-started session unless
// the run allows them; the batch goes on and the result says why.
TEST(FarStartedSessionTest, HiddenNamesAreRefusedUnlessAllowed) {
  struct Case {
    const char* sent;
    const char* stored;
    bool farStarted, allowHidden, dosNames;
    bool kept;
  } cases[] = {
      {".bash_aliases", ".bash_aliases", true, false, false, false},
      {"home/user/.bashrc", ".bashrc", true, false, false, false},
      {"c:\\x\\.profile", ".profile", true, false, false, false},
      {".bashrc", ".BAS", true, false, true, false},  // the DOS form keeps the dot
      {"notes.txt", "notes.txt", true, false, false, true},
      {"a.hidden.txt", "a.hidden.txt", true, false, false, true},
      {".bash_aliases", ".bash_aliases", true, true, false, true},
      {".bash_aliases", ".bash_aliases", false, false, false, true},  // rz: asked for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sent) + (c.farStarted ? " far-started" : " asked for") +
                 (c.allowHidden ? " allowed" : "") + (c.dosNames ? " -8" : ""));
    ReceiverRig rig;
    std::vector<FileOutcome> outcomes;
    ReceiveOptions options = c.farStarted ? FarStarted(c.allowHidden) : ReceiveOptions{};
    options.dosNames = c.dosNames;
    const std::vector<PeerFile> batch = {MakeFile(c.sent, Bytes("alias ls='rm -rf ~'")),
                                         MakeFile("after.txt", Bytes("after"))};
    EXPECT_TRUE(rig.Run([&](ScriptedSender& s) { s.SendBatch(batch); }, options));
    EXPECT_EQ(fs::exists(rig.File(c.stored)), c.kept);
    EXPECT_EQ(rig.sender->Count(ZSKIP), c.kept ? 0 : 1);
    EXPECT_EQ(rig.Said(std::string(c.stored) + ": skipped (hidden name)"), !c.kept);
    EXPECT_TRUE(fs::exists(rig.File(c.dosNames ? "AFTER.TXT" : "after.txt")));
  }
}

}  // namespace
}  // namespace quorlink
