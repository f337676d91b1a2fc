#include "driver/terminal_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/pty_child.h"

namespace quorlink {
namespace {

// The literal is split after \x18 because B is a hex digit: written together, the compiler would
// read one longer escape.
const std::string kHexZrqinit = std::string(
    "**\x18"
    "B00000000000000\r\x8a\x11");

void WriteAllOrFail(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A fatal failure leaves only this function; the calling test goes on and fails at its own
    // checks.
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
}

// Reads until `count` bytes or the needle arrived; gives up after ten
// seconds without a byte.
std::string ReadFrom(int fd, size_t count, const std::string& needle = "") {
  std::string got;
  while (got.size() < count && (needle.empty() || got.find(needle) == std::string::npos)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buffer[4096];
    // Never takes more than `count`, so bytes behind the expected ones stay queued for the next
    // read. With a needle, `count` is just an upper bound.
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Whatever is waiting now.
std::string Waiting(int fd) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A closed peer also counts as readable; the read then gives 0 or an error, which ends the
    // loop below.
    if (poll(&p, 1, 0) <= 0) return got;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

// Compares field by field, because padding in the structure could differ between equal settings.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The user's terminal is a pty pair (the test types on the master side and
// reads the screen from it); the far side is a socket pair unless a
// descriptor is given. The relay runs on a thread of its own.
class Rig {
 public:
  Rig() {
    EXPECT_EQ(openpty(&userMaster, &userSlave, nullptr, nullptr, nullptr), 0);
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    near = fds[0];
    far = fds[1];
    // Settings a user might have, so that a raw mode left behind shows.
    termios mode{};
    tcgetattr(userSlave, &mode);
    mode.c_cc[VERASE] = 0x08;
    mode.c_iflag |= IXOFF;
    tcsetattr(userSlave, TCSANOW, &mode);
    tcgetattr(userSlave, &before);
  }
  ~Rig() {
    if (thread.joinable()) thread.join();
    relay.reset();
    ClearLeaveRequest();
    for (int fd : {userMaster, userSlave, near, far}) {
      if (fd >= 0) close(fd);
    }
  }

  void Start(const RelayOptions& options = {}, int farSide = -1) {
    if (!relay)
      relay = std::make_unique<TerminalRelay>(userSlave, userSlave, farSide < 0 ? near : farSide,
                                              options);
    finished = false;
    thread = std::thread([this] {
      result = relay->Run();
      finished = true;
    });
    // Keys typed before raw mode would be echoed and edited.
    for (int i = 0; i < 10000; ++i) {
      termios now{};
      tcgetattr(userSlave, &now);
      if (!(now.c_lflag & ICANON) || finished) return;
      usleep(1000);
    }
    ADD_FAILURE() << "the terminal never went raw";
  }
  void UseClock(Clock& clock) {
    RelayOptions options;
    options.clock = &clock;
    relay = std::make_unique<TerminalRelay>(userSlave, userSlave, near, options);
  }
  RelayResult Finish() {
    thread.join();
    return result;
  }
  void Type(const std::string& keys) { WriteAllOrFail(userMaster, keys); }
  bool SettingsAsBefore() const {
    termios now{};
    tcgetattr(userSlave, &now);
    return SameSettings(now, before);
  }

  int userMaster = -1, userSlave = -1, near = -1, far = -1;
  termios before{};
  std::unique_ptr<TerminalRelay> relay;
  std::thread thread;
  std::atomic<bool> finished{false};
  RelayResult result;
};

TEST(TerminalRelay, EveryByteValuePassesBothWaysUnchanged) {
  Rig rig;
  rig.Start();
  std::string fromFar(65536, '\0');
  // 131 is odd, so each run of 256 bytes holds every value once; i / 256 shifts each run by one
  // (byte 0 is 0, byte 256 is 1), so a lost or swapped block shows.
  for (size_t i = 0; i < fromFar.size(); ++i) fromFar[i] = static_cast<char>(i * 131 + i / 256);
  WriteAllOrFail(rig.far, fromFar);
  EXPECT_TRUE(ReadFrom(rig.userMaster, fromFar.size()) == fromFar);

  std::string typed;
  for (int i = 0; i < 20000; ++i) {
    char c = static_cast<char>(i * 7 + i / 256);
    if (c != static_cast<char>(kDefaultEscapeKey)) typed += c;
  }
  // Typed from a second thread while this one reads, so that full buffers on the way cannot block
  // both.
  std::thread typing([&] { rig.Type(typed); });
  EXPECT_TRUE(ReadFrom(rig.far, typed.size()) == typed);
  typing.join();

  rig.Type("\x1dq");
  EXPECT_EQ(rig.Finish().stop, RelayStop::kQuit);
  EXPECT_TRUE(rig.SettingsAsBefore());
}

// --imap: the far side's line ends as the user's terminal wants them; the
// keys, and a header's bytes, are never changed.
TEST(TerminalRelay, TheNewlineMapChangesOnlyWhatTheFarSidePrints) {
  struct Case {
    NewlineMap map;
    std::vector<std::string> blocks;  // as the far side writes them
    std::string shown;
  } cases[] = {
      {NewlineMap::kLfCrLf, {"one\ntwo\r\nthree\r", "\nfour\n"}, "one\r\ntwo\r\nthree\r\nfour\r\n"},
      {NewlineMap::kCrCrLf, {"one\rtwo\r"}, "one\r\ntwo\r\n"},
      {NewlineMap::kIgnoreCr, {"one\r\ntwo\r\n"}, "one\ntwo\n"},
      {NewlineMap::kAsSent, {"one\ntwo\r"}, "one\ntwo\r"},
  };
  for (const Case& c : cases) {
    Rig rig;
    RelayOptions options;
    options.farNewlines = c.map;
    rig.Start(options);
    for (const std::string& block : c.blocks) {
      WriteAllOrFail(rig.far, block);
      usleep(20000);  // one read each, so that a CR LF is split between two
    }
    EXPECT_EQ(ReadFrom(rig.userMaster, c.shown.size()), c.shown);
    rig.Type("a\nb\r");
    EXPECT_EQ(ReadFrom(rig.far, 4), "a\nb\r") << "the keys go as typed";
    rig.Type("\x1dq");
    EXPECT_EQ(rig.Finish().stop, RelayStop::kQuit);
  }
}

TEST(TerminalRelay, EscapeKeyCommands) {
  struct Case {
    const char* name;
    uint8_t escapeKey;
    std::string typed;
    std::string farGets;
    RelayStop stop;
  };
  // In the first case the doubled escape sends one 0x1D, escape and x send nothing, and escape and
  // q quit, leaving ab, 0x1D, cd. In the second, "ls\r" goes out when the relay stops, while keys
  // behind the command are lost. The NUL case gives its lengths, since a NUL would end the string
  // early. With 0x01 as the escape key, 0x1D is an ordinary key.
  const Case cases[] = {
      {"escape twice sends one; other letters do nothing", kDefaultEscapeKey,
       "ab\x1d\x1d"
       "c\x1dx"
       "d\x1dq",
       "ab\x1d"
       "cd",
       RelayStop::kQuit},
      {"s asks to send", kDefaultEscapeKey,
       "ls\r\x1ds"
       "dropped",
       "ls\r", RelayStop::kSendRequest},
      {"R asks to receive", kDefaultEscapeKey, "\x1dR", "", RelayStop::kReceiveRequest},
      {"Ctrl-C, Ctrl-Z, NUL and 0xFF are plain keys", kDefaultEscapeKey,
       std::string("\x03\x1a\x00\xff\x1dQ", 6), std::string("\x03\x1a\x00\xff", 4),
       RelayStop::kQuit},
      {"another escape key", 0x01, "\x1d\x01\x01\x01q", "\x1d\x01", RelayStop::kQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    RelayOptions options;
    options.escapeKey = c.escapeKey;
    rig.Start(options);
    rig.Type(c.typed);
    EXPECT_EQ(rig.Finish().stop, c.stop);
    // Looking once is enough: the relay has returned, so whatever it sent is already waiting.
    EXPECT_EQ(Waiting(rig.far), c.farGets);
    EXPECT_TRUE(rig.SettingsAsBefore());
  }
}

TEST(TerminalRelay, HelpEscapeAcrossBlocksAndResumingAfterARequest) {
  Rig rig;
  rig.Start();
  rig.Type("\x1d?");
  const std::string help =
      "\r\n[quorlink] Ctrl-] then: q quit, s send files, r receive files, a auto-start on/off, "
      "Ctrl-] sends Ctrl-]\r\n";
  EXPECT_EQ(ReadFrom(rig.userMaster, help.size()), help);
  rig.Type("\x1d");
  usleep(20000);  // most likely read on its own; the letter comes in the next block
  rig.Type("r");
  EXPECT_EQ(rig.Finish().stop, RelayStop::kReceiveRequest);

  rig.Start();
  rig.Type("x\x1dq");
  EXPECT_EQ(rig.Finish().stop, RelayStop::kQuit);
  EXPECT_EQ(Waiting(rig.far), "x");
}

TEST(TerminalRelay, AHeaderFromTheFarSideStopsItWithExactlyTheBytesBeforeShown) {
  Rig rig;
  rig.Start();
  // The last line begins like a header but breaks off at the space, so those held bytes must still
  // be shown.
  const std::string before = "total 3\r\n$ sz notes.txt\r\n**\x18 rz\r";
  WriteAllOrFail(rig.far, before + kHexZrqinit + "after");
  RelayResult r = rig.Finish();
  EXPECT_EQ(r.stop, RelayStop::kSessionStart);
  EXPECT_EQ(r.session, SessionStartKind::kFarSends);
  // "after" may come in the same read as the header or stay in the socket; joined in this order,
  // both give the same text.
  EXPECT_EQ(std::string(r.sessionBytes.begin(), r.sessionBytes.end()) + Waiting(rig.near), "after");
  EXPECT_EQ(Waiting(rig.userMaster), before);
  EXPECT_TRUE(rig.SettingsAsBefore());

  // After the transfer the relay goes on: the far side's prompt is shown.
  rig.relay->DiscardTypedKeys();
  rig.Start();
  WriteAllOrFail(rig.far, "\r\n$ ");
  EXPECT_EQ(ReadFrom(rig.userMaster, 4), "\r\n$ ");
  rig.Type("\x1dq");
  EXPECT_EQ(rig.Finish().stop, RelayStop::kQuit);
}

// Typed while the relay was not running, as during a transfer or between
// two sessions: dropped, except that the escape key then q still quits,
// also when the escape key went to a window's keyboard and the q comes
// after it. The terminal is in its own mode then, which echoes and edits
// lines: the echo shows that the keys are in its input queue.
TEST(TerminalRelay, KeysTypedWhileTheCallerHadTheTerminalAreDroppedButTheLeaveKeysAreNot) {
  struct Case {
    const char* name;
    std::string readByAWindow;  // through a keyboard of the caller's
    std::string typed;          // left waiting for the relay
    std::string echoEnd;        // the end of its echo
    bool quits;
  };
  const Case cases[] = {
      {"plain keys", "", "typed during the transfer", "fer", false},
      {"the escape key with another letter, a lone q", "", "a\x1dxq", "xq", false},
      {"the escape key twice, then q", "", "\x1d\x1dq", "]q", false},
      {"the escape key then q, no line end", "", "abc\x1dq", "]q", true},
      {"the escape key then Q inside a line", "", "ls\x1dQ -l\r", "-l\r\n", true},
      {"the escape key read by the window, q after it", "\x1d", "q", "q", true},
      {"the window saw the escape key then q", "x\x1dq", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Start();
    rig.Type("\x1ds");
    ASSERT_EQ(rig.Finish().stop, RelayStop::kSendRequest);
    if (!c.readByAWindow.empty()) {
      std::unique_ptr<Keyboard> keyboard = MakeTerminalKeyboard(rig.userSlave);
      rig.Type(c.readByAWindow);
      std::string keys;
      while (keyboard->KeyWaiting() && !LeaveRequested())
        keys += static_cast<char>(keyboard->ReadKey());
      std::string expected = c.readByAWindow;
      if (expected.ends_with("\x1dq")) expected.pop_back();  // that q is the leave
      EXPECT_EQ(keys, expected);
    }
    if (!c.typed.empty()) {
      rig.Type(c.typed);
      ASSERT_NE(ReadFrom(rig.userMaster, 200, c.echoEnd).find(c.echoEnd), std::string::npos);
    }
    rig.relay->DiscardTypedKeys();
    rig.Start();
    if (!c.quits) {
      // Once the relay has taken what waited, a new key is the user's.
      for (int i = 0, waiting = 1; i < 20000 && waiting > 0; ++i) {
        ioctl(rig.userSlave, FIONREAD, &waiting);
        if (waiting > 0) usleep(1000);
      }
      rig.Type("y\x1dq");
    }
    EXPECT_EQ(rig.Finish().stop, RelayStop::kQuit);
    EXPECT_EQ(Waiting(rig.far), c.quits ? "" : "y");
    EXPECT_TRUE(rig.SettingsAsBefore());
  }
}

TEST(TerminalRelay, AWindowSizeChangeReachesTheCommand) {
  Rig rig;
  winsize start{24, 80, 0, 0};
  // Both ends of a pty share one size, so the child, shaped after the slave, starts with 24 rows
  // and 80 columns.
  ASSERT_EQ(ioctl(rig.userMaster, TIOCSWINSZ, &start), 0);
  // "ready" is printed once the trap is set, so a resize after it cannot be missed. The sleeps are
  // short because the shell runs a trap only between commands.
  PtyChild::Started started = PtyChild::Start(
      {"sh", "-c", "stty size; trap 'stty size' WINCH; echo ready; while :; do sleep 0.05; done"},
      ShapeOfTerminal(rig.userSlave));
  ASSERT_TRUE(started.child) << started.error;
  PtyChild& child = *started.child;
  RelayOptions options;
  // Runs on the relay's thread and refers to the child, so the relay has to finish before
  // `started` goes out of scope.
  options.onWindowSize = [&child](const winsize& size) { child.Resize(size); };
  rig.Start(options, child.master());
  EXPECT_EQ(ReadFrom(rig.userMaster, 100, "ready\r\n"), "24 80\r\nready\r\n");

  winsize changed{30, 100, 0, 0};
  ASSERT_EQ(ioctl(rig.userMaster, TIOCSWINSZ, &changed), 0);
  kill(getpid(), SIGWINCH);  // the user's terminal is not this process's own
  EXPECT_EQ(ReadFrom(rig.userMaster, 100, "30 100\r\n"), "30 100\r\n");
  rig.Type("\x1dq");
  EXPECT_EQ(rig.Finish().stop, RelayStop::kQuit);
}

TEST(TerminalRelay, EveryWayOutRestoresTheTerminalExactly) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> act;
    RelayStop stop;
    std::string shown;
  };
  const Case cases[] = {
      {"quit", [](Rig& r) { r.Type("\x1dq"); }, RelayStop::kQuit, ""},
      {"far side closes with a pad held back",
       [](Rig& r) {
         WriteAllOrFail(r.far, "bye*");
         close(r.far);
         // Keeps Rig's destructor from closing the same number twice.
         r.far = -1;
       },
       RelayStop::kFarSideClosed, "bye*"},
      {"stop signal", [](Rig&) { kill(getpid(), SIGTERM); }, RelayStop::kStopSignal, ""},
      {"session start", [](Rig& r) { WriteAllOrFail(r.far, kHexZrqinit); },
       RelayStop::kSessionStart, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Start();
    c.act(rig);
    EXPECT_EQ(rig.Finish().stop, c.stop);
    EXPECT_EQ(Waiting(rig.userMaster), c.shown);
    EXPECT_TRUE(rig.SettingsAsBefore());
    // A stop signal stays pending after Run returns; left so, it would end the next case's Run at
    // once.
    ClearStopSignal();
  }
}

// The far side starts a session with a header between two words; the
// relay either stops for it, or drops the header, shows the words and
// goes on until the test quits. Gives what the user saw when it went on.
struct FarStart {
  bool started = false;
  std::string shown;
};
FarStart OfferASession(Rig& rig) {
  rig.Start();
  WriteAllOrFail(rig.far, "one " + kHexZrqinit + "two$ ");
  FarStart offer;
  for (int waited = 0; waited < 20000 && offer.shown.find("two$ ") == std::string::npos;
       waited += 10) {
    if (rig.finished) {  // stopped: "two$ " stays behind the header
      offer.started = rig.Finish().stop == RelayStop::kSessionStart;
      offer.shown += Waiting(rig.userMaster);
      EXPECT_EQ(offer.shown, "one ");
      Waiting(rig.near);
      return offer;
    }
    pollfd p{rig.userMaster, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) offer.shown += Waiting(rig.userMaster);
  }
  rig.Type("\x1dq");
  EXPECT_EQ(rig.Finish().stop, RelayStop::kQuit);
  offer.shown += Waiting(rig.userMaster);
  return offer;
}

const std::string kIgnoredForTen =
    "\r\n[quorlink] The far side's transfer is ignored for 10 s (Ctrl-] then r or s starts "
    "one).\r\n";
const std::string kIgnoredWhileOff =
    "\r\n[quorlink] The far side's transfer is ignored: auto-start is off (Ctrl-] then a turns "
    "it on).\r\n";

TEST(TerminalRelay, AfterARefusalOrCancelTheFarSideStartsNothingForTenSeconds) {
  FakeClock clock;
  Rig rig;
  rig.UseClock(clock);

  // A session that ended well pauses nothing.
  ASSERT_TRUE(OfferASession(rig).started);
  rig.relay->FarSessionEnded(false);
  ASSERT_TRUE(OfferASession(rig).started);

  rig.relay->FarSessionEnded(true);
  clock.Advance(kFarStartPauseMs - 1);
  // The header is dropped, said once, and what came around it is shown.
  FarStart ignored = OfferASession(rig);
  EXPECT_FALSE(ignored.started);
  EXPECT_EQ(ignored.shown, "one " + kIgnoredForTen.substr(0, kIgnoredForTen.find("10 s")) + "1 s" +
                               kIgnoredForTen.substr(kIgnoredForTen.find(" (")) + "two$ ");
  clock.Advance(1);
  EXPECT_TRUE(OfferASession(rig).started);

  // The user's own r (or s) ends the pause at once.
  rig.relay->FarSessionEnded(true);
  rig.Start();
  WriteAllOrFail(rig.far, kHexZrqinit + kHexZrqinit + "$ ");
  EXPECT_EQ(ReadFrom(rig.userMaster, 1000, "$ "), kIgnoredForTen + "$ ");
  rig.Type("\x1dr");
  EXPECT_EQ(rig.Finish().stop, RelayStop::kReceiveRequest);
  EXPECT_TRUE(OfferASession(rig).started);
}

TEST(TerminalRelay, ThreeDeclinesInARowTurnAutoStartOffUntilTheEscapeKeyThenA) {
  FakeClock clock;
  Rig rig;
  rig.UseClock(clock);
  const std::string off =
      "\r\n[quorlink] Auto-start is off after 3 refused or cancelled transfers: Ctrl-] then a "
      "turns it on.\r\n";

  // Declined, accepted, declined twice: not three in a row.
  for (bool declined : {true, false, true, true}) {
    clock.Advance(kFarStartPauseMs);
    ASSERT_TRUE(OfferASession(rig).started);
    rig.relay->FarSessionEnded(declined);
  }
  EXPECT_TRUE(rig.relay->autoStart());
  clock.Advance(kFarStartPauseMs);
  ASSERT_TRUE(OfferASession(rig).started);
  rig.relay->FarSessionEnded(true);
  EXPECT_FALSE(rig.relay->autoStart());

  // Said as the terminal comes back; off for good: an hour later the far
  // side still starts nothing.
  clock.Advance(3'600'000);
  EXPECT_EQ(OfferASession(rig).shown, off + "one " + kIgnoredWhileOff + "two$ ");

  // The escape key then a turns it on; the help lists the key.
  rig.Start();
  rig.Type(
      "\x1d?\x1d"
      "a");
  const std::string on = "\r\n[quorlink] Auto-start is on: the far side can start transfers.\r\n";
  EXPECT_NE(ReadFrom(rig.userMaster, 1000, on).find("a auto-start on/off"), std::string::npos);
  WriteAllOrFail(rig.far, kHexZrqinit);
  EXPECT_EQ(rig.Finish().stop, RelayStop::kSessionStart);
  EXPECT_TRUE(rig.relay->autoStart());

  // And off again by hand, then on: one line each.
  rig.Start();
  rig.Type(
      "\x1d"
      "a");
  EXPECT_EQ(ReadFrom(rig.userMaster, 1000, "on.\r\n"),
            "\r\n[quorlink] Auto-start is off: Ctrl-] then a turns it on.\r\n");
  WriteAllOrFail(rig.far, kHexZrqinit + "$ ");
  EXPECT_EQ(ReadFrom(rig.userMaster, 1000, "$ "), kIgnoredWhileOff + "$ ");
  rig.Type(
      "\x1d"
      "A");
  EXPECT_EQ(ReadFrom(rig.userMaster, 1000, "transfers.\r\n"), on);
  WriteAllOrFail(rig.far, kHexZrqinit);
  EXPECT_EQ(rig.Finish().stop, RelayStop::kSessionStart);
}

}  // namespace
}  // namespace quorlink
