#include "display/progress_printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "display/status_log.h"
#include "display/status_window.h"

namespace quorlink {
namespace {

std::string ReadAvailable(int fd) {
  std::string all;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return all;
    all.append(buffer, static_cast<size_t>(n));
  }
}

// What a terminal shows of the bytes: carriage return, newline, erase to
// the end of the line (ESC [ K) and printable text. Any other escape
// sequence is kept as text, so that a test sees it.
struct TerminalModel {
  std::vector<std::string> rows{""};
  size_t column = 0;
  size_t widest = 0;

  void Feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      std::string& row = rows.back();
      if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        rows.emplace_back();
        column = 0;
      } else if (bytes.substr(i, 3) == "\x1b[K") {
        row.resize(std::min(row.size(), column));
        i += 2;
      } else {
        if (row.size() <= column) row.resize(column + 1, ' ');
        row[column++] = c;
        widest = std::max(widest, column);
      }
    }
  }
  // The rows with trailing blanks taken off; the last (the cursor's) too.
  std::vector<std::string> Shown() const {
    std::vector<std::string> shown;
    for (std::string row : rows) {
      row.erase(row.find_last_not_of(' ') + 1);
      shown.push_back(row);
    }
    return shown;
  }
};

// A pseudo-terminal of 72 columns as standard error: what its far end reads.
struct PtyFixture : ::testing::Test {
  PtyFixture() {
    winsize size{};
    size.ws_row = 20;
    size.ws_col = 72;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~PtyFixture() override {
    close(master);
    close(slave);
  }
  std::vector<std::string> Screen() {
    model.Feed(ReadAvailable(master));
    return model.Shown();
  }
  int master = -1, slave = -1;
  FakeClock clock;
  TerminalModel model;
};

// The headless reporters as the driver puts them together.
struct Headless {
  Headless(int fd, LinePrinter::Kind kind, Clock& clock)
      : out(fd, kind), log(out), progress(out, clock), events(progress, log) {}
  LinePrinter out;
  StatusLog log;
  ProgressPrinter progress;
  EventFanout events;
};

size_t Count(std::string_view bytes, std::string_view what) {
  size_t n = 0;
  for (size_t at = bytes.find(what); at != std::string_view::npos; at = bytes.find(what, at + 1))
    ++n;
  return n;
}

// A file received at 5000 bytes a second in subpackets every 10 ms, from
// the clock's now, until the time given.
void Stream(TransferEvents& e, FakeClock& clock, int64_t& bytes, int64_t untilMs) {
  while (clock.NowMs() < untilMs) {
    clock.Advance(10);
    bytes += 50;
    e.Progress(bytes);
  }
}

TEST_F(PtyFixture, OneLineRewrittenInPlaceClearedForMessagesAndAtTheEnd) {
  const std::vector<std::string> log = {
      "quorlink: Receiving...",
      "quorlink: LETTER.TEX (100000 bytes)",
      "quorlink: Bad CRC",
  };
  for (LinePrinter::Kind kind : {LinePrinter::Kind::kTerminal, LinePrinter::Kind::kDumbTerminal}) {
    SCOPED_TRACE(kind == LinePrinter::Kind::kTerminal ? "ECMA-48 terminal" : "dumb terminal");
    model = TerminalModel{};
    int64_t bytes = 0;
    {
      Headless h(slave, kind, clock);
      TransferEvents& e = h.events;
      e.SessionStarted(SessionKind::kReceive, 57600);
      e.Message("Receiving...");
      int64_t start = clock.NowMs();
      e.FileStarted("LETTER.TEX", 100000, 0);
      Stream(e, clock, bytes, start + 2000);
      std::string sent = ReadAvailable(master);
      model.Feed(sent);
      // Lines at 10 ms and every 250 ms after: eight in two seconds, not
      // one per subpacket.
      EXPECT_EQ(Count(sent, "\r"), 8u);
      EXPECT_EQ(Count(sent, "\x1b"), kind == LinePrinter::Kind::kTerminal ? 8u : 0u);
      std::vector<std::string> rows = model.Shown();
      ASSERT_EQ(rows.size(), 3u);
      EXPECT_EQ(rows[2], "LETTER.TEX  8800/100000 bytes  8%  5000 CPS  0:19 left  0 errors");
      // A message takes the line away and the next subpacket brings it back.
      e.ErrorCount(1);
      e.Message("Bad CRC");
      rows = Screen();
      ASSERT_EQ(rows.size(), 4u);
      EXPECT_EQ(rows[2], log[2]);
      EXPECT_EQ(rows[3], "");
      Stream(e, clock, bytes, clock.NowMs() + 10);
      EXPECT_EQ(Screen()[3], "LETTER.TEX  10050/100000 bytes  10%  5000 CPS  0:18 left  1 error");
      Stream(e, clock, bytes, clock.NowMs() + 3000);
      // The line shortens: nothing of the longer one is left.
      e.ErrorCount(0);
      e.FileStarted("B", 0, 0);
      e.Progress(7);
    }
    // The end takes the line away: only the log's lines are left.
    std::vector<std::string> expected = log;
    expected.push_back("quorlink: B (0 bytes)");
    expected.push_back("");
    EXPECT_EQ(Screen(), expected);
    EXPECT_LE(model.widest, 71u);
  }
}

TEST_F(PtyFixture, ALongNameIsCutToTheTerminalsWidthNeverWrapped) {
  int64_t bytes = 0;
  Headless h(slave, LinePrinter::Kind::kTerminal, clock);
  TransferEvents& e = h.events;
  e.SessionStarted(SessionKind::kSend, 57600);
  // A name from the line: control bytes are shown as "?", the bell left out.
  std::string name = "\x1b[2J\a" + std::string(100, 'n') + "\xc3\xa9.txt";
  e.FileStarted(name, 100000, 0);
  ReadAvailable(master);
  Stream(e, clock, bytes, 1500);
  std::vector<std::string> rows = Screen();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 71u);
  EXPECT_EQ(rows[0].substr(0, 6), "?[2Jnn");
  EXPECT_TRUE(rows[0].ends_with("  6300/100000 bytes  6%  5000 CPS  0:19 left  0 errors"))
      << rows[0];
  // 40 columns: the name keeps a dozen, the figures are cut.
  winsize narrow{};
  narrow.ws_row = 20;
  narrow.ws_col = 40;
  ioctl(master, TIOCSWINSZ, &narrow);
  Stream(e, clock, bytes, 1800);
  rows = Screen();
  EXPECT_EQ(rows.back(), "?[2Jnnnnnnnn  8800/100000 bytes  8%  50");
  EXPECT_LE(model.widest, 71u);
}

TEST(ProgressPrinterTest, APipeGetsALineEveryFiveSecondsBesideTheLog) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  FakeClock clock;
  int64_t bytes = 0;
  {
    Headless h(fds[1], LinePrinter::Kind::kPlain, clock);
    TransferEvents& e = h.events;
    e.SessionStarted(SessionKind::kReceive, 57600);
    e.FileStarted("SHORT.TXT", 2000, 0);
    Stream(e, clock, bytes, 400);
    FileOutcome received;
    received.kind = FileOutcome::Kind::kReceived;
    received.name = "SHORT.TXT";
    received.size = 2000;
    e.FileFinished(received);
    e.FileStarted("LETTER.TEX", 100000, 0);
    bytes = 0;
    Stream(e, clock, bytes, clock.NowMs() + 12000);
    e.Message("Transfer Complete");
    e.BatchFinished(true);
  }
  EXPECT_EQ(ReadAvailable(fds[0]),
            "quorlink: SHORT.TXT (2000 bytes)\n"
            "quorlink: SHORT.TXT: received, 2,000 bytes\n"
            "quorlink: LETTER.TEX (100000 bytes)\n"
            "quorlink: LETTER.TEX: 25000 of 100000 bytes (25%), 5000 CPS\n"
            "quorlink: LETTER.TEX: 50000 of 100000 bytes (50%), 5000 CPS\n"
            "quorlink: Transfer Complete\n");
  close(fds[0]);
  close(fds[1]);
}

// A terminal that takes nothing (Ctrl-S, a stalled ssh session) must not
// hold up the transfer: the log lines wait for it, progress updates are
// missed, and once it reads again every log line arrives whole and in order.
TEST_F(PtyFixture, ATerminalThatTakesNothingHoldsNothingUp) {
  constexpr int kLines = 5000;  // some 120 KB, more than the terminal holds
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(done[0]);
    {
      Headless h(slave, LinePrinter::Kind::kTerminal, clock);
      TransferEvents& e = h.events;
      e.FileStarted("LETTER.TEX", 100000000, 0);
      int64_t bytes = 0;
      for (int i = 0; i < kLines; ++i) {
        e.Message("line " + std::to_string(i));
        Stream(e, clock, bytes, clock.NowMs() + 1000);
      }
      e.BatchFinished(true);
      if (write(done[1], "d", 1) != 1) _exit(3);
      // The rest is written here, as the terminal takes it (the driver's
      // loop does the same at the end of a run).
      h.out.ClearProgress();
      while (h.out.PendingFd() >= 0) {
        pollfd room{h.out.PendingFd(), POLLOUT, 0};
        if (poll(&room, 1, 30000) != 1 || !h.out.SendPending()) break;
      }
    }
    _exit(0);
  }
  close(done[1]);
  pollfd p{done[0], POLLIN, 0};
  const bool finished = poll(&p, 1, 60000) == 1;
  close(done[0]);
  if (!finished) kill(child, SIGKILL);
  // Now the terminal reads again.
  std::string shown;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    pollfd m{master, POLLIN, 0};
    if (poll(&m, 1, 100) == 1) shown += ReadAvailable(master);
  }
  shown += ReadAvailable(master);
  ASSERT_TRUE(finished) << "the log waited for a terminal that takes nothing";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  model.Feed(shown);
  std::vector<std::string> rows = model.Shown();
  std::vector<std::string> logLines;
  for (const std::string& row : rows) {
    if (row.rfind("quorlink: line ", 0) == 0) logLines.push_back(row);
  }
  ASSERT_EQ(logLines.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(logLines[i], "quorlink: line " + std::to_string(i));
  EXPECT_EQ(rows.back().find("LETTER.TEX"), std::string::npos) << "progress left on the terminal";
}

TEST(ProgressPrinterTest, NothingAtAllWhenStandardErrorIsTheLine) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  FakeClock clock;
  int64_t bytes = 0;
  {
    Headless h(fds[1], LinePrinter::Kind::kSilent, clock);
    TransferEvents& e = h.events;
    e.Message("Receiving...");
    e.FileStarted("LETTER.TEX", 100000, 0);
    Stream(e, clock, bytes, 12000);
    e.BatchFinished(true);
  }
  EXPECT_EQ(ReadAvailable(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

// The rate of a resumed file counts this run's bytes only, at the line's
// speed at most: 500000 bytes resumed, then 5500 a second with a sender's
// queue of 4000 bytes ahead of the line.
TEST_F(PtyFixture, AResumedFilesRateIsThisRunsAtMostTheLineRate) {
  Headless h(slave, LinePrinter::Kind::kTerminal, clock);
  TransferEvents& e = h.events;
  e.SessionStarted(SessionKind::kReceive, 57600);
  e.FileStarted("RESUMED.BIN", 1000000, 500000);
  ReadAvailable(master);
  for (int i = 1; i <= 100; ++i) {
    clock.Advance(100);
    e.Progress(500000 + i * 550 + 4000);
  }
  EXPECT_EQ(Screen().back(),
            "RESUMED.BIN  559000/1000000 bytes  55%  5760 CPS  1:17 left  0 errors");
}

TEST(StandardErrorKindTest, FromTheTerminalFacts) {
  struct Case {
    bool isTerminal;
    const char* term;
    bool known, isLine;
    LinePrinter::Kind kind;
  };
  using K = LinePrinter::Kind;
  const Case cases[] = {
      {true, "xterm-256color", true, false, K::kTerminal},
      {true, "dumb", true, false, K::kDumbTerminal},
      {true, "", false, false, K::kDumbTerminal},
      {true, "no-such-terminal", false, false, K::kDumbTerminal},
      {false, "xterm", true, false, K::kPlain},
      {true, "xterm", true, true, K::kSilent},
      {false, "xterm", true, true, K::kSilent},
  };
  for (const Case& c : cases) {
    TerminalFacts facts;
    facts.isTerminal = c.isTerminal;
    facts.term = c.term;
    facts.termKnown = c.known;
    EXPECT_EQ(StandardErrorKind(facts, c.isLine), c.kind) << c.term << " " << c.isTerminal;
  }
}

}  // namespace
}  // namespace quorlink
