// The receiver against our scripted sender over a socket pair, with the
// files landing in a fresh temporary directory.
#include "zmodem/receive_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "display/status_fields.h"
#include "display/status_log.h"
#include "display/status_window.h"
#include "driver/program_loop.h"
#include "driver/transfer_record.h"
#include "files/guarded_file.h"
#include "serial/descriptor_line.h"
#include "tools/sender_peer.h"
#include "tools/test_files.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr uint8_t kNoFlags[4] = {0, 0, 0, 0};
constexpr uint32_t kMarch1994 = 762517230;  // 1994-03-01 10:20:30 UTC

// Shows nothing. As no terminal (the default) every new message goes to
// the log, which the tests read back; as a terminal the prompt can show.
class LogOnlyBackend : public NullBackend {
 public:
  // Set by the rig before it draws the status screen. The same choice decides where the events go,
  // so a rig that plays a terminal has nothing in its log.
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
  // Together with PollFds below this hides the scripted keys from the waits on the line. If a wait
  // could see a key it would drop it, and the prompt would later find the script empty.
  bool KeyWaiting() override { return false; }
  int ReadKey() override {
    // An empty script must still give an answer, or the prompt would wait for ever. The flag lets
    // a test tell this filler from an answer it scripted.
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

// Takes the length from the view, so a NUL survives when the caller's view spans it, while a plain
// literal ends at its first NUL. Characters above 0x7F become the same byte value, for example
// '\x90' becomes 0x90.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The receiving program's records on one end of a socket pair, the
// scripted sender on the other, and a temporary current directory.
class ReceiverRig {
 public:
  // Builds the whole receiving side in dependency order: directory, socket pair, log, console,
  // screen, and last the link that points at them. It changes the current directory of the
  // process, so two rigs must not live at the same time. Tests that loop over cases therefore
  // build the rig inside the loop, where it is gone before the next one starts.
  explicit ReceiverRig(bool keyboardPresent = false, bool terminal = false)
      : keyboard(keyboardPresent), speaker(clock) {
    backend.terminal = terminal;
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/quorlink-rx-XXXXXX";
    dir = mkdtemp(pattern);
    // Has to be read before the change of directory below, as the destructor goes back to it.
    oldDir = fs::current_path();
    fs::current_path(dir);
    // From here on fds[0] is the receiver's end and fds[1] the scripted sender's. The port below
    // reads and writes through the one descriptor, since a socket carries both directions.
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
    // With a terminal the window alone gets the events, so Messages() stays empty and a test
    // cannot check the log. Otherwise the fanout feeds both the window and the log.
    link.events = terminal ? static_cast<TransferEvents*>(&window) : fanout.get();
  }

  // The port is closed while its descriptor is still open, and the process leaves the temporary
  // directory before that is removed, so that later tests do not start in a directory that no
  // longer exists.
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
    bool ok = false;
    try {
      ok = ReceiveFiles(link, files, kBaud, options, report);
    } catch (const TransferStopped& stop) {
      // As the driver does it: the cancel goes out last.
      if (!stop.noAnswer) throw;
      stoppedForNoAnswer = true;
      SendCancel(link);
    }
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
    // The log is an unnamed temporary file, so it is reached through its descriptor. On Linux,
    // opening that path gives a separate read position starting at 0, which leaves the log's own
    // write position alone and lets a test call this repeatedly.
    std::ifstream in("/proc/self/fd/" + std::to_string(fileno(log)));
    for (std::string line; std::getline(in, line);) {
      // The prefix is ten characters long, hence the 10 in substr. Lines without it are left out,
      // and what remains is the bare message that Said compares.
      if (line.rfind("quorlink: ", 0) == 0) lines.push_back(line.substr(10));
    }
    return lines;
  }

  // Compares whole messages, not parts of them: "TIMEOUT" matches a line that says exactly that
  // and nothing more. It tells that a message appeared, not when or how often.
  bool Said(std::string_view message) const {
    for (const auto& m : Messages()) {
      if (m == message) return true;
    }
    return false;
  }

  std::string File(const std::string& name) const { return dir + "/" + name; }

  // What the sender saw, kept after its thread ended.
  struct Transcript {
    // Copies everything out of the sender, so the transcript stays valid after the sender is
    // destroyed. The headers and the types run in the same order, so an index found in one can be
    // used in the other.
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
      // wireEnd is one past the header's last byte. With one header at bytes 0 to 19 and the next
      // beginning at 26, After(0) gives bytes 20 to 25. Behind the last header it gives the rest
      // of the wire. The index must be that of an existing header.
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
  bool stoppedForNoAnswer = false;  // the session unwound: no answer in time
};

// The start of a session: wake-up and ZRQINIT. The receiver greets first
// and answers the ZRQINIT with another ZRINIT.
bool Greet(ScriptedSender& s) {
  s.SendRaw("rz\r");
  s.SendHexPosition(ZRQINIT, 0);
  // Waiting for both keeps later counts exact. The first ZRINIT goes out unasked. The ZRQINIT then
  // falls into the default branch of ReceiverHandshake, which takes one try (10 down to 9) and
  // sends the second. Every test that starts here therefore has two ZRINITs on record and nine
  // tries left.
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
    EXPECT_EQ(st.st_mtime, batch[i].mtime);
  }
  // Nothing but the files, nothing outside the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(rig.dir), fs::directory_iterator()), 7);

  // Every ZRINIT and ZRPOS of the session, and the closing exchange, once:
  // the sender's "OO" ended it.
  const auto& t = *rig.sender;
  EXPECT_EQ(t.Count(ZRPOS), 7);
  EXPECT_EQ(t.Count(ZACK), 0) << "a stream of ZCRCG and ZCRCE needs no acknowledgement";
  EXPECT_EQ(t.Count(ZFIN), 1);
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

// The sender's permission bits under the umask, never set-user-id,
// set-group-id or sticky, and its time to the second; no mode keeps the
// created file's 0666 less the umask, no time the time of the last write.
TEST(ReceiveBatchTest, FilesTakeTheSendersModeAndExactTime) {
  const uint32_t oddSecond = 1715982635;  // 2024-05-17 21:50:35 UTC
  struct Case {
    const char* name;
    uint32_t sentMode, sentTime;
    mode_t expected;
  } cases[] = {
      {"run.sh", 0100755, oddSecond, 0755},        {"private.txt", 0100600, oddSecond + 2, 0600},
      {"suid.bin", 0104755, oddSecond, 0755},      {"all.bin", 0107777, oddSecond, 0755},
      {"no-mode.txt", 0, oddSecond, 0644},         {"no-time.txt", 0100640, 0, 0640},
      {"bare-mode.sh", 0700, oddSecond + 4, 0700},
  };
  std::vector<PeerFile> batch;
  for (const auto& c : cases) {
    PeerFile f = MakeFile(c.name, Bytes(c.name), c.sentTime);
    f.mode = c.sentMode;
    batch.push_back(f);
  }
  ReceiverRig rig;
  const mode_t oldMask = umask(022);
  const time_t before = time(nullptr);
  bool received = rig.Run([&](ScriptedSender& s) { s.SendBatch(batch); });
  umask(oldMask);
  EXPECT_TRUE(received);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st;
    ASSERT_EQ(stat(rig.File(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    if (c.sentTime != 0) {
      EXPECT_EQ(st.st_mtime, c.sentTime);
    } else {
      EXPECT_GE(st.st_mtime, before);
    }
  }
}

TEST(ReceiveBatchTest, CrcSixteenSenderWithSmallSubpackets) {
  ReceiverRig rig;
  const PeerFile file = MakeFile("small.bin", RandomBytes(5000, 9));
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) {
    // The receiver still offers CRC-32 in its ZRINIT; the sender is free to stay with CRC-16, and
    // the receiver has to follow the kind each header announces. At 128 bytes a subpacket, 5000
    // bytes make 39 full ones and a last one of 8.
    s.crc32 = false;
    s.subpacketLength = 128;
    s.SendBatch({file});
  }));
  EXPECT_TRUE(ReadWholeFile(rig.File("small.bin")) == file.data);
}

// ---------------------------------------------------------------------------
// The session frames.

TEST(ReceiverSessionTest, SilentSenderGetsAZrinitEveryTenSecondsThenTheCancel) {
  // By default the answer time-out ends the wait at 60 s; given more time
  // the eleven tries of ten seconds run out first.
  struct Case {
    int32_t answerTimeoutMs;
    int zrinits;
    const char* message;
    int64_t endMs;
  } cases[] = {{kDefaultAnswerTimeoutMs, 7, "No answer from the other side", 60000},
               {200'000, 11, "TIMEOUT", 110000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answerTimeoutMs);
    ReceiverRig rig;
    rig.link.answerTimeoutMs = c.answerTimeoutMs;
    EXPECT_FALSE(rig.Run([](ScriptedSender& s) {
      while (s.NextHeader()) {
      }
    }));
    const auto& t = *rig.sender;
    ASSERT_EQ(t.types.size(), static_cast<size_t>(c.zrinits + 1));
    EXPECT_EQ(t.Count(ZRINIT), c.zrinits);
    EXPECT_EQ(t.types.back(), ZCAN) << "the cancel sequence ends it";
    EXPECT_TRUE(rig.Said(c.message));
    EXPECT_GE(rig.clock.NowMs(), c.endMs);
    EXPECT_LT(rig.clock.NowMs(), c.endMs + 15000);
  }
}

TEST(ReceiverSessionTest, RepeatedZrqinitUsesUpTheTries) {
  ReceiverRig rig;
  EXPECT_FALSE(rig.Run([](ScriptedSender& s) {
    // One ZRQINIT goes out ahead and one more for each ZRINIT seen, so the receiver always has the
    // next one coming. The tries are used up by unwanted answers here and not by time-outs, and
    // the limit is the same eleven ZRINITs.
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
    // Reads on until the line ends, so that a ZFIN too many would be recorded and fail the
    // comparison below.
    while (s.NextHeader()) {
    }
  }));
  // No second ZFIN, although secondFinish is on by default: the handshake returns ZCOMPL before
  // any ZFILE, so ReceiveBatch, which would repeat the finish, is never entered.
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
      // The s suffix keeps the written NUL inside the string, so four bytes are sent. Without it
      // the text would end at the "T" and the NUL would be lost.
      s.SendData("ATT\0"s, ZCRCW);
      answers.push_back(s.NextHeader()->type);
      s.SendHex(ZFREECNT, kNoFlags);
      answers.push_back(s.NextHeader()->type);
      // A damaged ZFILE subpacket is answered with ZNAK by ReadSessionSubpacket, and the handshake
      // then stays in its inner loop waiting for the repeat. It leaves that loop, and pays a try,
      // for a bad or missing header or for a type it has no answer to.
      s.SendFileHeader(FileInformationText(file, 1, 5), /*corrupt=*/true);
      answers.push_back(s.NextHeader()->type);
    }
    s.SendOneFile(file, 1, 5);
    s.Finish();
  }));
  const int expected[] = {ZACK, ZACK, ZNAK};
  // Thirty answered frames against the nine tries left after Greet: if even one of the three kinds
  // cost a try, its ten rounds would be too many.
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
    // The text is damaged on the way, so the receiver must not store it. It sends the attention
    // string, if it has one, and then asks again for offset 0, which the next wait picks up.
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
    // Collects the raw bytes that came just before each ZRPOS to offset 0. The attention string is
    // no header, so it shows up in the gap between two headers.
    if (t.headers[i + 1].type == ZRPOS && t.headers[i + 1].position == 0 && i > 0) {
      std::vector<uint8_t> between = t.After(i);
      beforeRepositions.emplace_back(between.begin(), between.end());
    }
  }
  // First file: the ZRPOS after the ZFILE, then the one after the error.
  ASSERT_EQ(beforeRepositions.size(), 4u);
  // The entries alternate: 0 and 2 belong to the answers to a ZFILE, 1 and 3 to the answers to a
  // damaged subpacket. Entry 1 must hold the string and entry 3 must not, because
  // ReceiverHandshake clears the attention each time it starts, and it ran again between the two
  // files.
  EXPECT_NE(beforeRepositions[1].find("!ATTN!"), std::string::npos);
  EXPECT_EQ(beforeRepositions[3].find("!ATTN!"), std::string::npos) << "the handshake cleared it";
  EXPECT_EQ(ReadWholeFile(rig.File("one.txt")), first.data);
  EXPECT_EQ(ReadWholeFile(rig.File("two.txt")), second.data);
}

TEST(ReceiverSessionTest, AnAttentionOfPausesHoldsUpADataErrorTenSecondsAtMost) {
  ReceiverRig rig;
  const PeerFile f = MakeFile("slow.txt", Bytes("held up"));
  // 1023 pause bytes and the NUL added when it is sent make 1024, which is the most a subpacket
  // may hold and also fills kAttentionSize exactly.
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
    // Both times come from the rig's clock and not from the real one, so the test measures the
    // pauses without sitting through them. The first is taken before the damaged subpacket, the
    // second once the ZRPOS behind the pauses has arrived.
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
  // The pauses stop at ten seconds, which is five of the 2 s pauses, and the ZRPOS follows. The
  // transfer then goes on as usual and the file still arrives whole.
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
  // The transcript holds positions as signed numbers, so a large count looks negative until it is
  // turned back: 3 GiB is 3221225472, which reads as -1073741824.
  uint32_t reported = static_cast<uint32_t>(answer->position);
  uint32_t now = FreeSpaceOfCurrentDrive();
  EXPECT_GT(reported, 0u);
  // The disk is shared with whatever else runs on the machine, so the count may move between the
  // answer and this check. A difference of less than 64 MiB, 67108864 bytes, is accepted.
  EXPECT_LT(std::abs(static_cast<int64_t>(now) - reported), 64 << 20);
}

TEST(ReceiverSessionTest, CommandIsAnsweredButNeverCarriedOut) {
  // A sender that says nothing more gets a ZCOMPL every ten seconds until
  // the answer time-out ends the session (the last one at 60 s).
  struct Case {
    bool senderFinishes;
    int completions;
  } cases[] = {{true, 1}, {false, 7}};
  for (const auto& c : cases) {
    ReceiverRig rig;
    EXPECT_EQ(rig.Run([&](ScriptedSender& s) {
      if (!Greet(s)) return;
      s.SendBinary(ZCOMMAND, kNoFlags);
      s.SendData("touch PWNED\0"s, ZCRCW);
      if (c.senderFinishes && s.NextHeaderOf(ZCOMPL)) s.Finish();
    }),
              c.senderFinishes);
    EXPECT_FALSE(fs::exists(rig.File("PWNED")));
    EXPECT_EQ(rig.sender->Count(ZCOMPL), c.completions);
    if (c.senderFinishes) {
      EXPECT_GE(rig.sender->Count(ZFIN), 1) << "the session ends like after a ZFIN";
    } else {
      EXPECT_TRUE(rig.stoppedForNoAnswer);
    }
  }
}

TEST(ReceiverSessionTest, CancelFromTheSenderFailsTheSession) {
  ReceiverRig rig;
  EXPECT_FALSE(rig.Run([](ScriptedSender& s) {
    // The cancel comes where a header is due, so it is read as a ZCAN header and the handshake
    // returns -1. The next test covers a cancel in the place of a subpacket, which takes another
    // path.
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
      // The header promises a subpacket, so the receiver is inside ReadSessionSubpacket when the
      // cancel arrives. The subpacket ends as kCancelled, which the handshake checks after the
      // switch; any other bad ending would make it wait for a repeat.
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
  // No answer is given in advance and there is no terminal to ask on, so the existing file is
  // skipped. The batch itself still succeeds for both sides.
  EXPECT_TRUE(rig.Run([&](ScriptedSender& s) { peerOk = s.SendBatch({keep, next}); }));
  EXPECT_TRUE(peerOk);
  const auto& t = *rig.sender;
  ASSERT_EQ(t.Count(ZSKIP), 1);
  auto skip = std::find(t.types.begin(), t.types.end(), ZSKIP);
  ASSERT_NE(skip + 1, t.types.end());
  // The ZSKIP takes the place of the ZRINIT that would follow a file. SendReceiverInit sends it
  // once and then returns to ZRINIT, and a sender that answers with the next ZFILE at once never
  // sees a ZRINIT in between.
  EXPECT_EQ(*(skip + 1), ZRPOS) << "the next file follows at once";
  const PeerHeader& h = t.headers[static_cast<size_t>(skip - t.types.begin())];
  // Same bytes as in a ZRINIT, because SendReceiverInit builds the header the same way and changes
  // nothing but its type.
  EXPECT_EQ(std::vector<uint8_t>(h.bytes, h.bytes + 4), (std::vector<uint8_t>{0, 0, 0, 0x27}));
  EXPECT_EQ(t.types.back(), ZFIN);
  EXPECT_EQ(ReadWholeFile(rig.File("keep.txt")), Bytes("local copy"));
  EXPECT_EQ(ReadWholeFile(rig.File("next.txt")), next.data);
  EXPECT_TRUE(rig.Said("Skipping File..."));
  // The two offers come to 11 and 9 bytes, 20 in all. Taking off the 11 skipped ones leaves the 9
  // of "next file".
  EXPECT_EQ(rig.status.stats.batchBytes, 9) << "the skipped file left the batch figures";
  EXPECT_EQ(rig.status.stats.bytesRemaining, 0);
}

TEST(ReceiverSessionTest, BadSessionSubpacketsAreAnsweredWithZnak) {
  struct Case {
    int type;
    const char* text;
    // ZCRCW is the one ending a session frame may have. ZCRCG or ZCRCE is refused even when the
    // block check is good, since ReadSessionSubpacket answers every other ending with ZNAK.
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
    // The refused command got no completion, and the session was not closed as it would be after
    // an accepted one: the file below could still be sent.
    EXPECT_EQ(rig.sender->Count(ZCOMPL), 0);
    EXPECT_FALSE(fs::exists(rig.File("PWNED")));
    const std::string sent(rig.sender->wire.begin(), rig.sender->wire.end());
    // Searches all the receiver sent and not just the gap before the ZRPOS, so the text may not
    // come back anywhere. The damaged subpacket above made sure that there was an occasion to send
    // it.
    EXPECT_EQ(sent.find(c.text), std::string::npos) << "taken as the attention string";
    EXPECT_EQ(ReadWholeFile(rig.File("after.txt")), f.data);
  }
}

TEST(ReceiverSessionTest, FinishIsRepeatedUntilOoAtMostFourTimes) {
  struct Case {
    int closing;  // what the sender ends the session with
    std::string answer;
    // Traced through AcknowledgeFinish: "xx" is neither an "O" nor a line end, so each round
    // purges the input and sends again until the four tries are gone. An empty answer runs into
    // the time-out and returns after one ZFIN. In the late line end case the three stray bytes are
    // read past and the "O" ends it in the first round.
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
      // Gives the same answer to each ZFIN until the line ends, so the number of ZFINs is decided
      // by the receiver alone.
      while (s.NextHeaderOf(ZFIN)) {
        if (!c.answer.empty()) s.SendRaw(c.answer);
      }
    }));
    EXPECT_EQ(rig.sender->Count(ZFIN), c.finishes);
  }
}

// A batch with files ends with a second finish unless the caller (a
// terminal, whose sender has gone back to its shell) turns it off.
// The second closing exchange is asked for on a cable, and even there only
// when the first ended without the sender's "OO": a sender that said it has
// gone back to its shell (picocom's prompt), which would print the headers.
TEST(ReceiverSessionTest, SecondFinishOnlyWhenAskedForAndTheFirstGotNoAnswer) {
  struct Case {
    bool second;  // ReceiveOptions::secondFinish
    bool saysOO;  // the sender ends the first exchange with "OO"
    int zfins;    // the receiver's ZFIN headers
  } cases[] = {{true, true, 1}, {true, false, 2}, {false, true, 1}, {false, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.second) + " " + std::to_string(c.saysOO));
    ReceiverRig rig;
    ReceiveOptions options;
    options.secondFinish = c.second;
    bool peerOk = false;
    const PeerFile f = MakeFile("one.bin", RandomBytes(900, 9));  // one subpacket
    EXPECT_TRUE(rig.Run(
        [&](ScriptedSender& s) {
          if (c.saysOO) {
            peerOk = s.SendBatch({f});
            return;
          }
          // The whole batch, then ZFIN, and nothing after the answer.
          peerOk = Greet(s);
          s.SendFileHeader(FileInformationText(f, 1, static_cast<int64_t>(f.data.size())));
          peerOk = peerOk && s.NextHeaderOf(ZRPOS).has_value();
          s.SendBinaryPosition(ZDATA, 0);
          s.SendData(f.data.data(), f.data.size(), ZCRCE);
          s.SendHexPosition(ZEOF, static_cast<int32_t>(f.data.size()));
          peerOk = peerOk && s.NextHeaderOf(ZRINIT).has_value();
          s.SendHexPosition(ZFIN, 0);
          while (s.NextHeader()) {
          }
        },
        options));
    EXPECT_TRUE(peerOk);
    EXPECT_EQ(rig.sender->Count(ZFIN), c.zfins);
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
  // ReceiverHandshake sends its greeting again after each silent wait, but SendReceiverInit has
  // already gone back to ZRINIT by then. A repeated ZSKIP could be taken as the answer to the next
  // file.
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

// The ZEOF has to carry exactly the number of bytes the receiver has stored, or it is ignored.
// When it fits, the file is closed and a new handshake begins, whose ZRINIT is the sign to finish.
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
    // Leaves the first case as it is and fills the second up with NULs. Both must read the same,
    // because the receiver clears its buffer before each session subpacket and bytes past the end
    // count as NUL.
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
    // Both ZACKs are collected after all three subpackets have gone out: a ZCRCQ asks for an
    // acknowledgement but the frame goes on without waiting. The ZCRCW ends the frame, so the last
    // two bytes need a new ZDATA at offset 9.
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
    // The ZACK for the ZCRCQ must have no XON behind it, the one for the ZCRCW exactly one. The
    // size of acks tells them apart, as the current one has just been added.
    EXPECT_EQ(std::count(after.begin(), after.end(), XON), acks.size() == 1 ? 0 : 1)
        << "ZACK at " << acks.back();
  }
  // The offsets count all bytes so far: 3 after "abc", then 3 + 4 + 2 = 9 after "defg" and "hi".
  // The ZCRCG between them gets no answer of its own.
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
    // The receiver stands at offset 10. The ZEOFs at 4 and at 99 both miss it and change nothing,
    // and the one sent here at 10 ends the file.
    Close(s, f);
  }));
  EXPECT_EQ(ReadWholeFile(rig.File("eof.txt")), f.data);
  EXPECT_EQ(rig.sender->Count(ZRPOS), 1) << "no repositioning for a ZEOF at the wrong offset";
}

// One error of each kind the data phase counts against its budget; the
// receiver answers each with a ZRPOS at the current offset.
enum class Fault { kBadSubpacket, kWrongOffset, kNak, kBadHeader, kSilence, kRepeatedZfile };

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
    case Fault::kRepeatedZfile:
      s.SendFileHeader(FileInformationText(f, 1, static_cast<int64_t>(f.data.size())));
      break;
  }
}

TEST(DataReceptionTest, TwentyErrorsInARowAreSurvivedTheTwentyFirstIsNot) {
  const PeerFile f = MakeFile("budget.bin", RandomBytes(4096, 7));
  const Fault faults[] = {Fault::kBadSubpacket, Fault::kWrongOffset, Fault::kNak,
                          Fault::kBadHeader,    Fault::kSilence,     Fault::kRepeatedZfile};
  for (Fault fault : faults) {
    for (int errors : {20, 21}) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(fault) << ", " << errors);
      ReceiverRig rig;
      // The budget is under test, not the answer time-out: twenty silences
      // of ten seconds run past its default.
      rig.link.answerTimeoutMs = 600'000;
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
      // The letter needs no escape, so it can go out raw. With no frame end behind it the receiver
      // is left inside the subpacket, where either the time-out or the cancel meets it.
      s.SendRaw(std::string(40, 'q'));  // half a subpacket, no frame end
      if (!c.tail.empty()) s.SendRaw(c.tail);
      std::optional<PeerHeader> h = s.NextHeaderOf(ZRPOS);
      if (!h) return;
      // Restarts from the offset the receiver asks for and not from a fixed one. After a cancel no
      // ZRPOS comes, and the script has returned before this point.
      s.StreamFrom(f, h->position);
      if (s.NextHeaderOf(ZRINIT)) s.Finish();
    });
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(ReadWholeFile(rig.File("cut.bin")), f.data);
    }
  }
}

TEST(DataReceptionTest, GoodSubpacketRefillsTheBudget) {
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
    for (int i = 0; i < 18; ++i) {
      SendFault(s, Fault::kBadSubpacket, f, 1000);
      s.NextHeaderOf(ZRPOS);
    }
    s.SendFileHeader(FileInformationText(f, 1, 3000));  // answered, the 19th error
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
    // time() reads a coarse clock that may trail the file system's stamp.
    EXPECT_LE(st.st_mtime, time(nullptr) + 1);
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
    // A key other than 0 also makes the rig a terminal. The "keyboard, no screen" case has a
    // keyboard but no terminal, and is skipped without a prompt.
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
    // Stays -1 when the receiver never asks for data, which is what a skip looks like on the line.
    // An overwrite asks for 0, an append for the 5000 bytes that are already there.
    int32_t firstPosition = -1;
    for (const auto& h : rig.sender->headers) {
      if (h.type == ZRPOS) {
        firstPosition = h.position;
        break;
      }
    }
    EXPECT_EQ(firstPosition, c.firstPosition);
    int tones = 0;
    // Adds 1 for each event that starts a tone, so the events that end one are not counted.
    for (const auto& e : rig.speaker.events) tones += e.start;
    EXPECT_EQ(tones, c.key != 0 ? 9 : 0) << "the tune plays with the prompt only";
    // No prompt may ask beyond the script. In the cases without a key the script is empty, so a
    // single unexpected question would show here, even though the filler answer S would give a
    // plausible result.
    EXPECT_FALSE(rig.keyboard.exhausted);
  }
}

// The file results, as the window and the log get them, and the frames
// the receiver sent with the time (on the rig's clock) it sent them.
class ReceivedOutcomes : public NoTransferEvents {
 public:
  void FileFinished(const FileOutcome& outcome) override { outcomes.push_back(outcome); }
  void FrameSent(int type) override { sent.push_back({type, clock->NowMs()}); }
  // From the first ZCRC request to the next frame of another type.
  int64_t CheckMs() const {
    for (size_t i = 0; i < sent.size(); ++i) {
      if (sent[i].type != ZCRC) continue;
      for (size_t k = i + 1; k < sent.size(); ++k) {
        if (sent[k].type != ZCRC) return sent[k].ms - sent[i].ms;
      }
    }
    return -1;
  }
  std::vector<FileOutcome> outcomes;
  Clock* clock = nullptr;
  struct Sent {
    int type;
    int64_t ms;
  };
  std::vector<Sent> sent;
};

struct RecordedReceiverRig : ReceiverRig {
  RecordedReceiverRig() {
    recorder.clock = &clock;
    both = std::make_unique<EventFanout>(*fanout, recorder);
    link.events = both.get();
  }
  ReceivedOutcomes recorder;
  std::unique_ptr<EventFanout> both;
};

// A small file system of the test's own under the current directory, in a
// mount namespace of its own so that nothing outside sees it; gone again
// with the object. Not mounted where that is not permitted.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, const char* options) : at_(at) {
    static const bool privateMounts =
        unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    mounted = privateMounts && mount("quorlink-test", at.c_str(), "tmpfs", 0, options) == 0;
    if (mounted) fs::current_path(at);  // the directory as it is now, on the new file system
  }
  ~SmallDisk() {
    if (mounted) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted = false;

 private:
  std::string at_;
};

// What the file system must still take is compared with its free space
// before anything is written: the rest of a resumed file, the growth of
// an overwritten one. A file that cannot fit is skipped, the sender told
// so, and a local file stays as it was.
TEST(IncomingFileTest, AFileThatCannotFitIsSkippedBeforeAnythingIsWritten) {
  const std::vector<uint8_t> remote = RandomBytes(1200000, 41);
  const std::vector<uint8_t> head(remote.begin(), remote.begin() + 600000);
  auto first = [&](size_t n) { return std::vector<uint8_t>(remote.begin(), remote.begin() + n); };
  struct Case {
    const char* what;
    FileExistsChoice choice;
    bool local;
    size_t offered;
    bool fits;
    const char* needed;
  } cases[] = {
      {"the rest of a resumed file fits", AppendFile, true, 900000, true, nullptr},
      {"the rest of a resumed file does not", AppendFile, true, 1200000, false, "600000"},
      {"an overwritten file's growth fits", OverwriteFile, true, 1000000, true, nullptr},
      {"an overwritten file's growth does not", OverwriteFile, true, 1200000, false, "600000"},
      {"a new file does not fit", OverwriteFile, false, 1100000, false, "1100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig;
    SmallDisk disk(rig.dir, "size=1m");
    if (!disk.mounted) GTEST_SKIP() << "no mount namespace for a small file system";
    if (c.local) WriteWholeFile(rig.File("data.bin"), head);
    ReceiveOptions options;
    options.existingFile = c.choice;
    const PeerFile offer = MakeFile("data.bin", first(c.offered));
    EXPECT_TRUE(rig.Run([&](ScriptedSender& s) { s.SendBatch({offer}); }, options));
    const auto& t = *rig.sender;
    if (c.fits) {
      EXPECT_TRUE(ReadWholeFile(rig.File("data.bin")) == offer.data);
      EXPECT_EQ(t.Count(ZSKIP), 0);
      continue;
    }
    EXPECT_EQ(t.Count(ZSKIP), 1);
    EXPECT_EQ(t.Count(ZRPOS), 0);
    EXPECT_TRUE(rig.Said("Not Enough Space..."));
    if (c.local) {
      EXPECT_TRUE(ReadWholeFile(rig.File("data.bin")) == head) << "the local file changed";
    } else {
      EXPECT_FALSE(fs::exists(rig.File("data.bin")));
    }
    const std::string result = "data.bin: skipped (not enough space ("s + c.needed + " needed, ";
    bool said = false;
    for (const std::string& m : rig.Messages()) said = said || m.starts_with(result);
    EXPECT_TRUE(said) << result;
  }
  // An empty file system of 1 MiB has all of it free.
  ReceiverRig rig;
  SmallDisk disk(rig.dir, "size=1m");
  rig.Run([&](ScriptedSender& s) { s.SendBatch({MakeFile("big.bin", first(1048577))}); });
  EXPECT_TRUE(rig.Said("big.bin: skipped (not enough space (1048577 needed, 1048576 free))"));
}

// The positions of the ZCRC requests the sender got.
std::vector<int32_t> CrcRequests(const ReceiverRig::Transcript& sender) {
  std::vector<int32_t> positions;
  for (const PeerHeader& h : sender.headers) {
    if (h.type == ZCRC) positions.push_back(h.position);
  }
  return positions;
}

int32_t FirstZrpos(const ReceiverRig::Transcript& sender) {
  for (const PeerHeader& h : sender.headers) {
    if (h.type == ZRPOS) return h.position;
  }
  return -1;
}

void SetOldTime(const std::string& path) {
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), old, 0);
}

time_t ModificationTime(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mtime;
}

TEST(IncomingFileTest, AppendResumesOnlyWhatTheSenderConfirms) {
  const std::vector<uint8_t> remote = RandomBytes(8000, 21);
  const std::vector<uint8_t> head(remote.begin(), remote.begin() + 5000);
  const std::vector<uint8_t> old = Bytes("old\n");
  const std::vector<uint8_t> sameLength = RandomBytes(8000, 22);
  std::vector<uint8_t> mixed = old;
  mixed.insert(mixed.end(), remote.begin() + 4, remote.end());
  const std::vector<uint8_t> firstCopy = Bytes("an earlier copy\n");
  using Kind = FileOutcome::Kind;
  struct Case {
    const char* what;
    std::vector<uint8_t> local;
    bool answers;      // the sender answers ZCRC
    bool copiesExist;  // data.bin.1 is a file, data.bin.2 a dangling link
    Kind kind;
    const char* result;               // the result line, behind "quorlink: "
    std::vector<int32_t> requests;    // ZCRC positions
    int32_t firstZrpos;               // -1: none (skipped)
    std::vector<uint8_t> data, copy;  // data.bin and the copy afterwards
    const char* copyName;
    bool emptyOffer = false;  // an empty file is offered instead
  } cases[] = {
      {"the beginning: resumed",
       head,
       true,
       false,
       Kind::kResumed,
       "data.bin: resumed from 5,000, 8,000 bytes",
       {5000},
       5000,
       remote,
       {},
       nullptr},
      {"another beginning: a copy",
       old,
       true,
       false,
       Kind::kReceived,
       "data.bin: local part differs: received as data.bin.1, 8,000 bytes",
       {4},
       0,
       old,
       remote,
       "data.bin.1"},
      {"copies there: the first free name",
       old,
       true,
       true,
       Kind::kReceived,
       "data.bin: local part differs: received as data.bin.3, 8,000 bytes",
       {4},
       0,
       old,
       remote,
       "data.bin.3"},
      {"as long and the same: complete",
       remote,
       true,
       false,
       Kind::kSkipped,
       "data.bin: skipped (already complete)",
       {8000},
       -1,
       remote,
       {},
       nullptr},
      {"as long, another: a copy",
       sameLength,
       true,
       false,
       Kind::kReceived,
       "data.bin: local part differs: received as data.bin.1, 8,000 bytes",
       {8000},
       0,
       sameLength,
       remote,
       "data.bin.1"},
      {"longer: never asked",
       RandomBytes(9000, 23),
       true,
       false,
       Kind::kSkipped,
       "data.bin: skipped (local file is longer than the one offered)",
       {},
       -1,
       RandomBytes(9000, 23),
       {},
       nullptr},
      {"no answer: resumed unchecked",
       old,
       false,
       false,
       Kind::kResumed,
       "data.bin: resumed from 4 (not checked), 8,000 bytes",
       {4},
       4,
       mixed,
       {},
       nullptr},
      {"empty here: all of it, nothing asked",
       {},
       true,
       false,
       Kind::kReceived,
       "data.bin: received, 8,000 bytes",
       {},
       0,
       remote,
       {},
       nullptr},
      {"both empty: complete, nothing asked",
       {},
       true,
       false,
       Kind::kSkipped,
       "data.bin: skipped (already complete)",
       {},
       -1,
       {},
       {},
       nullptr,
       true},
      {"no answer, as long: complete unchecked",
       sameLength,
       false,
       false,
       Kind::kSkipped,
       "data.bin: skipped (already complete, not checked)",
       {8000},
       -1,
       sameLength,
       {},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedReceiverRig rig;
    const std::string path = rig.File("data.bin");
    WriteWholeFile(path, c.local);
    SetOldTime(path);
    if (c.copiesExist) {
      WriteWholeFile(rig.File("data.bin.1"), firstCopy);
      ASSERT_EQ(symlink("nowhere", rig.File("data.bin.2").c_str()), 0);
    }
    ReceiveOptions options;
    options.existingFile = AppendFile;
    bool peerOk = false;
    EXPECT_TRUE(rig.Run(
        [&](ScriptedSender& s) {
          s.answersCrc = c.answers;
          peerOk =
              s.SendBatch({MakeFile("data.bin", c.emptyOffer ? std::vector<uint8_t>{} : remote)});
        },
        options));
    EXPECT_TRUE(peerOk);
    ASSERT_EQ(rig.recorder.outcomes.size(), 1u);
    EXPECT_EQ(rig.recorder.outcomes[0].kind, c.kind);
    EXPECT_TRUE(rig.Said(c.result)) << "the result line";
    EXPECT_EQ(CrcRequests(*rig.sender), c.requests);
    EXPECT_EQ(FirstZrpos(*rig.sender), c.firstZrpos);
    EXPECT_EQ(rig.sender->Count(ZSKIP), c.firstZrpos < 0 ? 1 : 0);
    EXPECT_EQ(ReadWholeFile(path), c.data);
    if (c.data == c.local) {
      EXPECT_EQ(ModificationTime(path), 1000000000) << "the local file was touched";
    }
    if (c.copyName != nullptr) {
      EXPECT_EQ(ReadWholeFile(rig.File(c.copyName)), c.copy);
      EXPECT_TRUE(rig.Said("local part differs: received as "s + c.copyName)) << "the message";
      EXPECT_TRUE(rig.Said(c.copyName + " (8000 bytes)"s)) << "the file shown as it is stored";
    } else {
      EXPECT_FALSE(fs::exists(rig.File("data.bin.1")));
    }
    if (c.copiesExist) {
      EXPECT_EQ(ReadWholeFile(rig.File("data.bin.1")), firstCopy);
      EXPECT_TRUE(fs::is_symlink(rig.File("data.bin.2")));
    }
    // The wait for the answer: none when it comes; when it does not, the
    // sender has had 10 s, and a second more to offer its file again.
    if (!c.requests.empty()) {
      const int64_t waited = rig.recorder.CheckMs();
      if (c.answers) {
        EXPECT_LT(waited, 1000);
      } else {
        EXPECT_GE(waited, 11000);
        EXPECT_LT(waited, 12000);
      }
    }
  }
}

// A hex header whose check is one bit off.
std::string DamagedHexHeader(int type, uint32_t position) {
  const uint8_t header[5] = {static_cast<uint8_t>(type), static_cast<uint8_t>(position),
                             static_cast<uint8_t>(position >> 8),
                             static_cast<uint8_t>(position >> 16),
                             static_cast<uint8_t>(position >> 24)};
  const uint16_t crc = PeerCrc16(header, 5) ^ 1;
  std::string text =
      "**\x18"
      "B";
  char digits[3];
  for (uint8_t b : header) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  std::snprintf(digits, sizeof digits, "%02x", crc >> 8);
  text += digits;
  std::snprintf(digits, sizeof digits, "%02x", crc & 0xFF);
  text += digits;
  return text + "\r\x8a\x11";
}

TEST(IncomingFileTest, TheCheckAsksAgainAfterADamagedAnswerAndTakesNoOtherFrameForOne) {
  // The local file holds the offer's first 5000 bytes; each case says
  // what the sender answers to each ZCRC request.
  const PeerFile f = MakeFile("part.bin", RandomBytes(8000, 31));
  const uint32_t goodCrc = PeerFileCrc(f, 5000);
  enum Answer { kGood, kDamaged, kZnak, kZrinit, kFileAgain, kAfterTheZrpos };
  struct Case {
    const char* what;
    std::vector<Answer> answers;  // one for each request
    int requests;
    const char* result;
  } cases[] = {
      {"damaged, then good", {kDamaged, kGood}, 2, "part.bin: resumed from 5,000, 8,000 bytes"},
      {"damaged three times",
       {kDamaged, kDamaged, kDamaged},
       3,
       "part.bin: resumed from 5,000 (not checked), 8,000 bytes"},
      {"ZNAK", {kZnak}, 1, "part.bin: resumed from 5,000 (not checked), 8,000 bytes"},
      {"ZRINIT", {kZrinit}, 1, "part.bin: resumed from 5,000 (not checked), 8,000 bytes"},
      // As a sender that knows no ZCRC does after its own wait.
      {"the file header again",
       {kFileAgain},
       1,
       "part.bin: resumed from 5,000 (not checked), 8,000 bytes"},
      {"the answer only behind the ZRPOS",
       {kAfterTheZrpos},
       1,
       "part.bin: resumed from 5,000 (not checked), 8,000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedReceiverRig rig;
    WriteWholeFile(rig.File("part.bin"), {f.data.begin(), f.data.begin() + 5000});
    ReceiveOptions options;
    options.existingFile = AppendFile;
    bool finished = false;
    EXPECT_TRUE(rig.Run(
        [&](ScriptedSender& s) {
          if (!Greet(s)) return;
          s.SendFileHeader(FileInformationText(f, 1, 8000));
          size_t asked = 0;
          bool lateAnswer = false;
          for (;;) {
            std::optional<PeerHeader> h = s.NextHeader();
            if (!h) return;
            if (h->type == ZCRC && asked < c.answers.size()) {
              switch (c.answers[asked++]) {
                case kGood:
                  s.SendHexPosition(ZCRC, static_cast<int32_t>(goodCrc));
                  break;
                case kDamaged:
                  s.SendRaw(DamagedHexHeader(ZCRC, goodCrc));
                  break;
                case kZnak:
                  s.SendHexPosition(ZNAK, 0);
                  break;
                case kZrinit:
                  s.SendHexPosition(ZRINIT, 0);
                  break;
                case kFileAgain:
                  s.SendFileHeader(FileInformationText(f, 1, 8000));
                  break;
                case kAfterTheZrpos:
                  lateAnswer = true;
                  break;
              }
            } else if (h->type == ZRPOS) {
              if (lateAnswer) s.SendHexPosition(ZCRC, static_cast<int32_t>(goodCrc));
              s.StreamFrom(f, h->position);
              if (s.NextHeaderOf(ZRINIT)) finished = s.Finish();
              return;
            }
          }
        },
        options));
    EXPECT_TRUE(finished);
    EXPECT_EQ(CrcRequests(*rig.sender), std::vector<int32_t>(c.requests, 5000));
    EXPECT_EQ(FirstZrpos(*rig.sender), 5000);
    EXPECT_EQ(rig.sender->Count(ZRPOS), 1) << "the data phase had to reposition";
    EXPECT_TRUE(rig.Said(c.result)) << "the result line";
    EXPECT_EQ(ReadWholeFile(rig.File("part.bin")), f.data);
  }
}

TEST(IncomingFileTest, TheRequestForTheLocalPartToTheByte) {
  // "old\n" here: a request for 4 bytes, a hex ZCRC with 4 as its position.
  RecordedReceiverRig rig;
  WriteWholeFile(rig.File("numbers.txt"), Bytes("old\n"));
  ReceiveOptions options;
  options.existingFile = AppendFile;
  EXPECT_TRUE(rig.Run(
      [&](ScriptedSender& s) { s.SendBatch({MakeFile("numbers.txt", Bytes("1\n2\n3\n"))}); },
      options));
  const std::vector<uint8_t> request = {0x2a, 0x2a, 0x18, 0x42, 0x30, 0x64, 0x30,
                                        0x34, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
                                        0x65, 0x62, 0x38, 0x62, 0x0d, 0x8a, 0x11};
  const std::vector<uint8_t>& wire = rig.sender->wire;
  EXPECT_NE(std::search(wire.begin(), wire.end(), request.begin(), request.end()), wire.end());
  EXPECT_EQ(CrcRequests(*rig.sender), std::vector<int32_t>{4});
}

TEST(IncomingFileTest, ALocalFileBeyondThePositionsIsNeverResumed) {
  // Without a size in the file information only the positions limit it.
  RecordedReceiverRig rig;
  const std::string path = rig.File("huge.bin");
  WriteWholeFile(path, {});
  // The size is 4294972296. Cut to the 32 bits of a position it would be 5000, which looks like a
  // sound place to resume, so the length has to be compared before it is narrowed.
  ASSERT_EQ(truncate(path.c_str(), (int64_t{1} << 32) + 5000), 0);  // sparse
  ReceiveOptions options;
  options.existingFile = AppendFile;
  EXPECT_TRUE(rig.Run(
      [&](ScriptedSender& s) {
        if (!Greet(s)) return;
        // The name, its NUL and an empty second part: the sender says nothing about the size, so
        // the usual comparison with the offer cannot stop the append.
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
        // The end lies at 4294967196 + 1024, which is 924 past 2^32. The header can carry just the
        // low 32 bits, so the sender announces 924.
        s.SendBinaryPosition(ZEOF, static_cast<int32_t>(static_cast<uint32_t>(local + 1024)));
      },
      options));
  ASSERT_TRUE(start);
  // Read as a signed number the position is -100; turned back to unsigned it is 4294967196, the
  // length of the local file and still within what a header can carry.
  EXPECT_EQ(static_cast<uint32_t>(start->position), local);
  ASSERT_EQ(rig.recorder.outcomes.size(), 1u);
  EXPECT_EQ(rig.recorder.outcomes[0].reason, "longer than the protocol's positions reach");
  // The subpacket is refused as a whole: the 100 bytes that would still have fitted are not
  // written, and the local file keeps its length.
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
    // Changes the length that the file information will state, cutting the data or padding it with
    // zeros. These bytes are never sent: the stream below comes from f.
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
    // Too much data fails while the file is running, so the session is cancelled and the sender
    // gets no ZRINIT. Too little is noticed at the ZEOF, after which the line is still in step and
    // the next file can follow. Run is false in both cases, because one failed file fails the run.
    EXPECT_EQ(finished, c.batchGoesOn);
    ASSERT_GE(rig.recorder.outcomes.size(), 1u);
    EXPECT_EQ(rig.recorder.outcomes[0].kind, FileOutcome::Kind::kFailed);
    EXPECT_EQ(rig.recorder.outcomes[0].reason, c.reason);
    std::vector<uint8_t> onDisk = ReadWholeFile(rig.File("sized.bin"));
    // At most 10 bytes may stand on the disk in the first case and 3000 in the second. The next
    // check wants those to be the beginning of what was sent.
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
      // By default this signal ends the process when a write passes the limit. Ignored, it lets
      // the write fail with an error, which the receiver can then handle.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit = saved;
      // Lowers the soft limit and leaves the hard one alone, so the destructor may raise it again
      // without special rights. The limit holds for the whole process, which is why it must not
      // outlive the case.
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
    // Declared after the rig, so it is destroyed first and the limit is lifted before the rig
    // cleans up. It stays empty in the case that needs no limit.
    std::optional<FileSizeLimit> limit;
    if (c.fullDisk) {
      limit.emplace();
    } else {
      // The directory is still empty and can be removed while the process stands in it. Creating a
      // file there then fails, while the log, opened elsewhere, keeps working.
      fs::remove(fs::path(rig.File("disk.bin")).parent_path());  // the current directory
    }
    // Queued before the session starts, since the test's thread is busy inside Run when the box
    // appears. One key must be enough, which the check of exhausted confirms.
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
        // The data starts at 0 while the receiver stands at 5000. It must store none of it, report
        // the position and repeat its ZRPOS, or the first part would be appended a second time.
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
  // "dir/" and "c:" leave no name once the path is gone, and ".." and "x/." leave one that means a
  // directory. Each gets a ZSKIP, and the batch goes on to the other four.
  EXPECT_EQ(rig.sender->Count(ZSKIP), 4);
  EXPECT_TRUE(rig.Said("File Name Refused..."));
  EXPECT_EQ(ReadWholeFile(rig.File("AB.TXT")), Bytes("local"));
  EXPECT_EQ(ReadWholeFile(rig.File("a?.txt")), Bytes("question"));
  EXPECT_EQ(ReadWholeFile(rig.File("*")), Bytes("star"));
  EXPECT_EQ(ReadWholeFile(rig.File("escape.txt")), Bytes("up"));
  // Two levels up from the temporary directory is where the name would lead if its path were
  // followed. The file was stored under its last part instead.
  EXPECT_FALSE(fs::exists(fs::path(rig.dir).parent_path().parent_path() / "escape.txt"));
  // A name that differs from a local one only in case is another file.
  EXPECT_EQ(ReadWholeFile(rig.File("ab.txt")), Bytes("other case"));
  // The four files taken and the local "AB.TXT" make five, so the refused names left nothing
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(rig.dir), fs::directory_iterator()), 5);
}

// ---------------------------------------------------------------------------
// Senders that never make sense, and one that dies: each session ends in a
// bounded time with its reason.

// True once the receiver has closed its end and everything it sent is read.
bool LineClosed(ScriptedSender& s) {
  while (s.NextHeader(0)) {
  }
  uint8_t b;
  return recv(s.fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Lets ms of the receiver's fake time pass, and no more (it passes while
// the sender waits); false when the receiver hung up.
bool WaitFor(ScriptedSender& s, FakeClock& clock, int64_t ms) {
  const int64_t until = clock.NowMs() + ms;
  s.holdClockAtMs = until;
  bool open = true;
  while (open && clock.NowMs() < until) {
    open = !LineClosed(s);
    s.NextHeader(1);
  }
  // The hold stays until the next wait moves it (SendEvery lets go at its
  // end): let go now, the receiver's time could run on by a whole read
  // time-out before the next send.
  return open && !LineClosed(s);
}

// Calls send every periodMs of the receiver's time (0: as fast as the line
// takes it) until the receiver hangs up, for at most limitMs of that time
// and as many calls, so that a receiver that never ends fails the test
// instead of hanging it.
void SendEvery(ScriptedSender& s, FakeClock& clock, int periodMs, const std::function<void()>& send,
               int64_t limitMs = 400'000) {
  for (int64_t calls = 0; clock.NowMs() < limitMs && calls < limitMs; ++calls) {
    if (!WaitFor(s, clock, periodMs)) break;
    send();
  }
  s.holdClockAtMs = -1;
}

// The run's last line, as the program says it; a session that unwound for
// want of an answer is recorded as the driver records it.
std::string EndLine(ReceiverRig& rig, TransferRecord& record) {
  if (rig.stoppedForNoAnswer) record.NoAnswer();
  return record.Summary(false).back();
}

TEST(BoundedReceiverTest, SendersThatNeverMakeSenseAreGivenUp) {
  const PeerFile f = MakeFile("victim.txt", Bytes("never sent"));
  struct Case {
    const char* what;
    std::function<void(ScriptedSender&, FakeClock&)> play;
    std::string endLine;   // its beginning
    int64_t minMs, maxMs;  // when the session ended, on the fake clock
  } cases[] = {
      // Each header search ends at the garbage count, each of the eleven
      // tries: bounded by bytes, with no time passing.
      {"pads at full speed",
       [](ScriptedSender& s, FakeClock& c) {
         SendEvery(
             s, c, 0, [&] { s.SendRaw(std::string(65536, '*')); }, 2000);
       },
       "too many errors from the other side", 0, 1000},
      // A byte comes within every read's time-out: only the answer
      // time-out ends these.
      {"a pad a second",
       [](ScriptedSender& s, FakeClock& c) { SendEvery(s, c, 1000, [&] { s.SendRaw("*"); }); },
       "no answer from the other side", 60000, 61000},
      {"a garbage byte a second",
       [](ScriptedSender& s, FakeClock& c) { SendEvery(s, c, 1000, [&] { s.SendRaw("x"); }); },
       "no answer from the other side", 60000, 61000},
      // Twenty wrong ZEOFs are survived, the twenty-first is not.
      {"a ZEOF at a wrong offset every 0.5 s",
       [&](ScriptedSender& s, FakeClock& c) {
         if (!Offer(s, f)) return;
         SendEvery(s, c, 500, [&] { s.SendHexPosition(ZEOF, 12345); });
       },
       "too many errors from the other side after 0 of 1 file", 10000, 11500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig;
    TransferRecord record(rig.clock);
    EventFanout events(*rig.fanout, record);
    rig.link.events = &events;
    EXPECT_FALSE(rig.Run([&](ScriptedSender& s) { c.play(s, rig.clock); }));
    EXPECT_TRUE(EndLine(rig, record).starts_with(c.endLine)) << EndLine(rig, record);
    EXPECT_GE(rig.clock.NowMs(), c.minMs);
    EXPECT_LT(rig.clock.NowMs(), c.maxMs);
    EXPECT_EQ(rig.sender->types.back(), ZCAN) << "the cancel sequence ends it";
    EXPECT_FALSE(fs::exists(rig.File("victim.txt")) &&
                 ReadWholeFile(rig.File("victim.txt")) == f.data);
  }
}

// Tells the window each event, and keeps what its message field, the
// file's elapsed time and the clock show at each report of the wait.
class WaitWatcher : public TransferEvents {
 public:
  WaitWatcher(StatusWindow& window, const TextScreen& screen, Clock& clock)
      : w_(window), screen_(screen), clock_(clock) {}
  struct Sight {
    int64_t atMs;
    std::string message, elapsed, clock;
  };
  std::vector<Sight> sights;

  void SessionStarted(SessionKind k, int32_t s) override { w_.SessionStarted(k, s); }
  void BatchStarted(int32_t f, int64_t b) override { w_.BatchStarted(f, b); }
  void BatchRemaining(int32_t f, int64_t b) override { w_.BatchRemaining(f, b); }
  void FileStarted(std::string_view n, int64_t s, int64_t o) override { w_.FileStarted(n, s, o); }
  void FileStartsAt(int64_t o) override { w_.FileStartsAt(o); }
  void Progress(int64_t d) override { w_.Progress(d); }
  void FrameReceived(int c) override { w_.FrameReceived(c); }
  void FrameSent(int t) override { w_.FrameSent(t); }
  void BlockCheckInUse(BlockCheck c) override { w_.BlockCheckInUse(c); }
  void ErrorCount(uint16_t c) override { w_.ErrorCount(c); }
  void Message(std::string_view t) override { w_.Message(t); }
  void GaveUp(std::string_view r) override { w_.GaveUp(r); }
  void FileFinished(const FileOutcome& o) override { w_.FileFinished(o); }
  void BatchFinished(bool c) override { w_.BatchFinished(c); }
  void Waiting(int64_t q, int n, int l) override {
    w_.Waiting(q, n, l);
    sights.push_back({clock_.NowMs(), Cells(19, 18, 27), Cells(13, 19, 10), Cells(24, 71, 8)});
  }

 private:
  std::string Cells(int row, int column, int count) const {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>(CellAt(screen_, row, column + i).ch);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
  }
  StatusWindow& w_;
  const TextScreen& screen_;
  Clock& clock_;
};

TEST(BoundedReceiverTest, SenderThatDiesMidFileIsGivenUpWithTheWindowLive) {
  // The sender stops after 2 KB of 8 KB, 40 s into the file, on a line
  // that stays up: the receiver asks again every ten seconds and gives up
  // 60 s after the last data, showing each try while the elapsed time and
  // the clock go on.
  const PeerFile f = MakeFile("half.bin", RandomBytes(8192, 3));
  ReceiverRig rig(/*keyboardPresent=*/false, /*terminal=*/true);
  TransferRecord record(rig.clock);
  WaitWatcher watcher(rig.window, rig.console.screen, rig.clock);
  EventFanout events(watcher, record);
  rig.link.events = &events;
  int64_t lastDataMs = -1;
  EXPECT_FALSE(rig.Run([&](ScriptedSender& s) {
    if (!Offer(s, f)) return;
    // 256 bytes every 5 s, half a minute long, then nothing more.
    s.SendBinaryPosition(ZDATA, 0);
    for (int at = 0; at < 2048; at += 256) {
      if (!WaitFor(s, rig.clock, 5000)) return;
      s.SendData(f.data.data() + at, 256, ZCRCG);
    }
    s.holdClockAtMs = -1;
    lastDataMs = rig.clock.NowMs();
    while (!LineClosed(s)) s.NextHeader(1);  // killed, the line up
  }));
  EXPECT_TRUE(rig.stoppedForNoAnswer);
  EXPECT_TRUE(EndLine(rig, record).starts_with("no answer from the other side after 0 of 1 file"))
      << EndLine(rig, record);
  ASSERT_GE(lastDataMs, 0);
  EXPECT_GE(rig.clock.NowMs() - lastDataMs, 60000);
  EXPECT_LT(rig.clock.NowMs() - lastDataMs, 61000);
  EXPECT_EQ(rig.sender->Count(ZRPOS), 7) << "the first, then one each ten seconds";
  EXPECT_EQ(ReadWholeFile(rig.File("half.bin")),
            std::vector<uint8_t>(f.data.begin(), f.data.begin() + 2048));

  // Once a second after the last data: the try, the seconds waited and
  // the elapsed time move.
  std::erase_if(watcher.sights, [&](const auto& sight) { return sight.atMs <= lastDataMs; });
  ASSERT_GE(watcher.sights.size(), 55u);
  EXPECT_EQ(watcher.sights.front().message, "Waiting 1 s: try 1 of 21");
  EXPECT_EQ(watcher.sights.back().message, "Waiting 59 s: try 6 of 21");
  std::set<std::string> messages, elapsed, clocks;
  for (const auto& sight : watcher.sights) {
    messages.insert(sight.message);
    elapsed.insert(sight.elapsed);
    clocks.insert(sight.clock);
  }
  EXPECT_EQ(messages.size(), watcher.sights.size()) << "a new text at every report";
  EXPECT_GE(elapsed.size(), 55u) << watcher.sights.front().elapsed << " .. "
                                 << watcher.sights.back().elapsed;
  EXPECT_EQ(clocks, (std::set<std::string>{"10:00 am", "10:01 am"}));
}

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
      // Long enough for the eleven tries of an ordinary opening.
      rig.link.answerTimeoutMs = 200'000;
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
    const std::string shown =
        std::string(c.stored) + (std::string(c.sent) == c.stored
                                     ? std::string()
                                     : " (sent as \"" + std::string(c.sent) + "\")");
    EXPECT_EQ(rig.Said(shown + ": skipped (hidden name)"), !c.kept);
    EXPECT_TRUE(fs::exists(rig.File(c.dosNames ? "AFTER.TXT" : "after.txt")));
  }
}

}  // namespace
}  // namespace quorlink
