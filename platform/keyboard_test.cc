/*
 * Types bytes into the master side of a pseudo-terminal and checks which key codes the keyboard on
 * the slave side gives back, so sequence parsing, waits and terminal modes run against a real
 * terminal device. The tables share one keyboard per test, so bytes left over from one case would
 * show up in the next. Stop signals and the leave request are process-wide, so the tests that
 * raise them clear them again; otherwise later reads would keep giving ESC. The stop-signal tests
 * use keyboards without a terminal.
 */
#include "platform/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quorlink {
namespace {

class PtyKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    keyboard_ = MakeTerminalKeyboard(slave_);
  }
  // The keyboard goes first: its destructor puts the old mode back through slave_, which must
  // still be open.
  void TearDown() override {
    keyboard_.reset();
    close(master_);
    close(slave_);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Let the pty pass the bytes on before the keyboard looks.
    pollfd p{slave_, POLLIN, 0};
    // This returns early only because the keyboard has left canonical mode; there, bytes without a
    // line end would not make the slave readable.
    poll(&p, 1, 1000);
  }
  // Every key that is waiting now, in order.
  std::vector<int> Keys() {
    std::vector<int> keys;
    while (keyboard_->KeyWaiting()) keys.push_back(keyboard_->ReadKey());
    return keys;
  }

  int master_ = -1, slave_ = -1;
  std::unique_ptr<Keyboard> keyboard_;
};

TEST_F(PtyKeyboardTest, CursorAndFunctionKeysAreDroppedWholeAndLoneEscIsEsc) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<int> keys;
  };
  // ESC then q gives two keys because q cannot continue a sequence. In the Linux console's F1 the
  // second [ is not the final byte: one more byte belongs to it, or A would appear before z.
  const Case cases[] = {
      {"plain keys, Enter as CR", "oA\r", {'o', 'A', 13}},
      {"lone ESC", "\x1b", {kKeyEsc}},
      {"arrow up (CSI)", "\x1b[A", {}},
      {"arrow with modifier",
       "\x1b[1;5C"
       "x",
       {'x'}},
      {"F5 (CSI ~)", "\x1b[15~", {}},
      {"F1 (SS3)",
       "\x1bOP"
       "y",
       {'y'}},
      {"Linux console F1",
       "\x1b[[A"
       "z",
       {'z'}},
      {"ESC then a key", "\x1bq", {kKeyEsc, 'q'}},
      {"two ESC", "\x1b\x1b", {kKeyEsc, kKeyEsc}},
      {"keys around a sequence", "a\x1b[Bb", {'a', 'b'}},
  };
  for (const Case& c : cases) {
    Type(c.typed);
    EXPECT_EQ(Keys(), c.keys) << c.name;
  }
}

TEST_F(PtyKeyboardTest, EditingKeysOnlyWhenAskedFor) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<int> keys;
  };
  // Modifiers are ignored, so 1;5D is still Left. The console sequence ESC [ [ D also ends in D
  // but is a function key, and must not be taken for Left.
  const Case cases[] = {
      {"arrows (CSI)", "\x1b[D\x1b[C", {kKeyLeft, kKeyRight}},
      {"arrows (SS3, application mode)", "\x1bOD\x1bOC", {kKeyLeft, kKeyRight}},
      {"arrow with modifier", "\x1b[1;5D", {kKeyLeft}},
      {"Home and End, xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", {kKeyHome, kKeyEnd, kKeyHome, kKeyEnd}},
      {"Home and End, VT", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {kKeyHome, kKeyEnd, kKeyHome, kKeyEnd}},
      {"Delete", "\x1b[3~\x1b[3;2~", {kKeyDelete, kKeyDelete}},
      {"other keys still dropped",
       "\x1b[A\x1b[15~\x1bOP\x1b[[D"
       "x",
       {'x'}},
      {"ESC alone", "\x1b", {kKeyEsc}},
  };
  keyboard_->ReportEditingKeys(true);
  for (const Case& c : cases) {
    Type(c.typed);
    EXPECT_EQ(Keys(), c.keys) << c.name;
  }
  keyboard_->ReportEditingKeys(false);
  Type(
      "\x1b[D\x1b[3~"
      "y");
  EXPECT_EQ(Keys(), std::vector<int>{'y'});
}

// Returns once the thread is asleep in poll(), or after five seconds.
void WaitUntilPolling(pid_t thread) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
  for (int i = 0; i < 5000; ++i) {
    std::ifstream in(path);
    long number = -1;
    in >> number;  // "running" reads as no number
    // Which of the two calls poll() makes depends on the architecture, and some have no SYS_poll.
    if (number == SYS_ppoll) return;
#ifdef SYS_poll
    if (number == SYS_poll) return;
#endif
    usleep(1000);
  }
}

TEST_F(PtyKeyboardTest, SequenceSplitAcrossReadsIsStillDropped) {
  // A wait for the rest of the sequence that no loaded machine outlasts;
  // the rest is written only once the keyboard waits for it.
  keyboard_.reset();
  // The first keyboard has to be gone before this one is made. With a plain assignment the new one
  // would start in the changed mode, and the old one's destructor would then restore canonical
  // mode underneath it.
  keyboard_ = MakeTerminalKeyboard(slave_, 30000);
  Type("\x1b[");
  // Taken here, since inside the lambda gettid() would name the writing thread.
  const pid_t reader = gettid();
  std::thread later([this, reader] {
    WaitUntilPolling(reader);
    ASSERT_EQ(write(master_, "1;2D", 4), 4);
  });
  // The two writes together form ESC [ 1 ; 2 D, a Left with a modifier, which is dropped. Giving
  // up after the first half would leave 1 ; 2 D to be read as four keys.
  EXPECT_FALSE(keyboard_->KeyWaiting());
  later.join();
  Type("k");
  EXPECT_EQ(Keys(), std::vector<int>{'k'});
}

TEST_F(PtyKeyboardTest, NoEchoWhileActiveAndModeRestoredAfterwards) {
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u);  // Ctrl-C still raises SIGINT
  Type("abc");
  // An echo would come back as output readable on the master.
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 50), 0) << "typed keys were echoed";
  keyboard_.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), ICANON | ECHO);
  // Enter arrives as 13 while the keyboard is active, so the translation of CR to newline has to
  // be switched back on as well.
  EXPECT_NE(after.c_iflag & ICRNL, 0u);
}

TEST_F(PtyKeyboardTest, HungUpTerminalReadsAsEsc) {
  keyboard_.reset();
  close(slave_);
  // O_NOCTTY keeps this from becoming the controlling terminal, whose hang-up could send SIGHUP to
  // the test.
  slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave_, 0);
  keyboard_ = MakeTerminalKeyboard(slave_);
  close(master_);
  master_ = open("/dev/null", O_RDONLY);  // keeps TearDown's close harmless
  EXPECT_TRUE(keyboard_->KeyWaiting());
  EXPECT_EQ(keyboard_->ReadKey(), kKeyEsc);
  int fds[2];
  // A hung-up terminal polls as ready forever and would make a waiting loop spin, so only the stop
  // descriptor may remain, if one is installed.
  EXPECT_EQ(keyboard_->PollFds(fds), StopSignalFd() >= 0 ? 1 : 0);
}

// term and wrap's escape key in a window: the escape key then q asks to
// leave, and from then on every read is ESC, as for a stop signal.
TEST_F(PtyKeyboardTest, TheEscapeKeyThenQAsksToLeaveAndReadsAsEscFromThenOn) {
  struct Case {
    const char* name;
    int escapeKey;
    std::string typed;
    std::vector<int> keys;  // before the leave, if any
    bool leaves;
  };
  // In ~/notes~~q~Q the / cancels the first ~, the doubled ~ cancels itself so q is plain text,
  // and the last ~ is still delivered before Q leaves.
  const Case cases[] = {
      {"not watched: the escape key is a key", -1, "a\x1dq", {'a', 0x1d, 'q'}, false},
      {"escape key then q",
       0x1d,
       "ab\x1dq"
       "cd",
       {'a', 'b', 0x1d},
       true},
      {"escape key then Q", 0x1d, "\x1dQ", {0x1d}, true},
      {"twice is no command, another letter is itself",
       0x1d,
       "\x1d\x1dq\x1dxq",
       {0x1d, 0x1d, 'q', 0x1d, 'x', 'q'},
       false},
      {"a printable escape key stays in the text",
       '~',
       "~/notes~~q~Q",
       {'~', '/', 'n', 'o', 't', 'e', 's', '~', '~', 'q', '~'},
       true},
      {"ESC sequences pass untouched", 0x1d, "\x1b[A\x1bq", {kKeyEsc, 'q'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchForLeave(c.escapeKey);
    Type(c.typed);
    // The loop must also stop at the leave, after which KeyWaiting stays true.
    std::vector<int> keys;
    while (keyboard_->KeyWaiting() && !LeaveRequested()) keys.push_back(keyboard_->ReadKey());
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(LeaveRequested(), c.leaves);
    EXPECT_EQ(StopOrLeavePending(), c.leaves);
    if (c.leaves) {
      EXPECT_FALSE(StopSignalPending());
      for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(keyboard_->KeyWaiting());
        EXPECT_EQ(keyboard_->ReadKey(), kKeyEsc);
      }
    }
    // Cleared before Keys(), which would otherwise never end; it then drops untyped leftovers such
    // as cd.
    ClearLeaveRequest();
    WatchForLeave(-1);
    Keys();
  }

  // The leave keys are the first thing a look for keys finds.
  WatchForLeave(0x1d);
  Type("\x1dq");
  EXPECT_EQ(keyboard_->ReadKey(), 0x1d);
  // This look consumes the q, which is no key itself, and answers true for the ESC that follows.
  EXPECT_TRUE(keyboard_->KeyWaiting());
  EXPECT_TRUE(LeaveRequested());
  ClearLeaveRequest();
  // A read that waits for a key wakes up for the leave.
  std::thread typist([this] {
    usleep(20000);
    ASSERT_EQ(write(master_, "\x1dq", 2), 2);
  });
  EXPECT_EQ(keyboard_->ReadKey(), 0x1d);
  EXPECT_EQ(keyboard_->ReadKey(), kKeyEsc);
  typist.join();
  EXPECT_TRUE(LeaveRequested());
  ClearLeaveRequest();
  WatchForLeave(-1);
}

TEST(StopSignalTest, EachStopSignalIsEscUntilCleared) {
  InstallStopSignals();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  auto keyboard = MakeTerminalKeyboard(pipeFds[0]);  // not a terminal
  EXPECT_FALSE(keyboard->Present());
  for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(signo));
    EXPECT_FALSE(keyboard->KeyWaiting());
    int fds[2];
    ASSERT_EQ(keyboard->PollFds(fds), 1);
    ASSERT_EQ(fds[0], StopSignalFd());
    // raise() returns only after the handler has run in this thread, so the checks below need no
    // wait.
    ASSERT_EQ(raise(signo), 0);
    EXPECT_TRUE(StopSignalPending());
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1) << "the stop does not wake a poll";
    // It stays pending: every later wait sees it too.
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(keyboard->KeyWaiting());
      EXPECT_EQ(keyboard->ReadKey(), kKeyEsc);
    }
    ClearStopSignal();
    EXPECT_EQ(poll(&p, 1, 0), 0);
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(StopSignalTest, ReadKeyWithoutTerminalWaitsForTheStopSignal) {
  InstallStopSignals();
  auto keyboard = MakeTerminalKeyboard(-1);
  std::thread stopper([] {
    usleep(20000);
    // Sent to the process, so either thread may run the handler; ReadKey has to wake up in both
    // cases.
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(keyboard->ReadKey(), kKeyEsc);
  stopper.join();
  EXPECT_TRUE(StopSignalPending());
  ClearStopSignal();
}

}  // namespace
}  // namespace quorlink
