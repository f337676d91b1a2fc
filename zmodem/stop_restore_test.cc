// How a receive or a send ends on a serial device, in process: a stop by
// ESC or by SIGTERM unwinds to the caller, which sends the cancel sequence;
// a hang-up, and for the receiver a full disk, end it with a failure. Each
// time the device (a pseudo-terminal) and the keyboard's terminal read back
// exactly the modes they had before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/program_loop.h"
#include "files/file_questions.h"
#include "files/guarded_file.h"
#include "platform/keyboard.h"
#include "platform/stop_signals.h"
#include "serial/serial_port.h"
#include "tools/sender_peer.h"
#include "tools/test_files.h"
#include "zmodem/receive_session.h"
#include "zmodem/send_session.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

namespace fs = std::filesystem;

enum class Side { kReceive, kSend };
enum class Ending { kEsc, kSigterm, kHangUp, kDiskFull };

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
         std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// A pseudo-terminal in cooked mode, as a user's terminal or an unused
// serial device is found.
struct Pty {
  Pty() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t;
    tcgetattr(slave, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    cfsetspeed(&t, B2400);
    tcsetattr(slave, TCSANOW, &t);
    tcgetattr(slave, &found);
    path = ttyname(slave);
  }
  ~Pty() {
    if (master >= 0) close(master);
    close(slave);
  }
  termios Now() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  int master = -1, slave = -1;
  std::string path;
  termios found{};
};

struct Outcome {
  bool stopped = false;  // TransferStopped reached the caller
  bool result = true;    // the session's result otherwise
  bool rawWhileRunning = false;
  std::string line;  // what the far side read
};

// The sender sends the file "out.bin" of the current directory.
Outcome RunSession(Side side, Ending ending, Pty& line, Pty& terminal) {
  Outcome outcome;
  std::unique_ptr<SenderThread> sender;
  std::string farSide;
  std::thread reader;
  if (ending == Ending::kDiskFull) {
    sender = std::make_unique<SenderThread>(line.master, [](ScriptedSender& s) {
      s.SendBatch({PeerFile{"disk.bin", RandomBytes(3000, 3), 0}});
    });
  } else if (ending != Ending::kHangUp) {  // the far side only listens
    reader = std::thread([&] {
      char buffer[512];
      for (;;) {
        pollfd p{line.master, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) break;
        ssize_t n = read(line.master, buffer, sizeof buffer);
        if (n <= 0) break;
        farSide.append(buffer, static_cast<size_t>(n));
        if (farSide.find(std::string(8, '\x18')) != std::string::npos) break;
      }
    });
  }
  {
    SerialPort port;
    PortSettings settings;
    settings.device = line.path;
    settings.baud = 115200;
    std::string error;
    EXPECT_TRUE(port.Open(settings, &error)) << error;
    std::unique_ptr<Keyboard> keyboard = MakeTerminalKeyboard(terminal.slave);
    NullBackend backend;
    Console console;
    console.backend = &backend;
    console.keyboard = keyboard.get();
    console.clock = &SystemClock();
    ProgramLoop loop(console);
    HeadlessQuestions headless;
    FileServices files;
    files.questions = &headless;
    NoTransferEvents events;
    Link link;
    link.line = &port;
    link.wait = &loop;
    link.events = &events;
    link.lineSpeed = settings.baud;
    outcome.rawWhileRunning =
        !SameModes(line.Now(), line.found) && !SameModes(terminal.Now(), terminal.found);
    if (ending == Ending::kEsc) {
      EXPECT_EQ(write(terminal.master, "\x1b", 1), 1);
    }
    if (ending == Ending::kSigterm) std::raise(SIGTERM);
    if (ending == Ending::kHangUp) {
      close(line.master);
      line.master = -1;
    }
    try {
      if (side == Side::kReceive) {
        outcome.result = ReceiveFiles(link, files, settings.baud, {});
      } else {
        const std::vector<std::string> paths = {"out.bin"};
        outcome.result = SendFiles(link, files, paths, settings.baud);
      }
    } catch (const TransferStopped&) {
      outcome.stopped = true;
      SendCancel(link);  // as the driver does
    }
  }
  ClearStopSignal();
  if (reader.joinable()) reader.join();
  if (sender) {
    // The sender reads until every holder of the device has let it go.
    close(line.slave);
    sender->Join();
    line.slave = open(line.path.c_str(), O_RDWR | O_NOCTTY);
  }
  outcome.line = farSide;
  return outcome;
}

TEST(StopRestoreTest, EveryEndingGivesTheDeviceAndTheTerminalBackAsFound) {
  InstallStopSignals();
  const fs::path home = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("quorlink-stop-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  WriteWholeFile("out.bin", RandomBytes(3000, 4));
  struct Case {
    Side side;
    Ending ending;
    const char* what;
  } cases[] = {{Side::kReceive, Ending::kEsc, "receiver, ESC"},
               {Side::kReceive, Ending::kSigterm, "receiver, SIGTERM"},
               {Side::kReceive, Ending::kHangUp, "receiver, hang-up"},
               {Side::kReceive, Ending::kDiskFull, "receiver, full disk"},
               {Side::kSend, Ending::kEsc, "sender, ESC"},
               {Side::kSend, Ending::kSigterm, "sender, SIGTERM"},
               {Side::kSend, Ending::kHangUp, "sender, hang-up"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pty line, terminal;
    // The full disk: no file may grow past 2000 bytes meanwhile.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    if (c.ending == Ending::kDiskFull) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit small = saved;
      small.rlim_cur = 2000;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    Outcome outcome = RunSession(c.side, c.ending, line, terminal);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_TRUE(outcome.rawWhileRunning);
    bool stop = c.ending == Ending::kEsc || c.ending == Ending::kSigterm;
    EXPECT_EQ(outcome.stopped, stop);
    if (stop) {
      // The session's first header went out: the receiver's ZRINIT, the
      // sender's ZRQINIT behind the "rz" that wakes a receiver.
      const std::string first = c.side == Side::kReceive ? "**\x18"
                                                           "B01"
                                                         : "rz\r**\x18"
                                                           "B00";
      EXPECT_NE(outcome.line.find(first), std::string::npos) << "the first header went out";
      EXPECT_NE(outcome.line.find(std::string(8, '\x18')), std::string::npos) << "the cancel";
    } else {
      EXPECT_FALSE(outcome.result);
    }
    EXPECT_TRUE(SameModes(terminal.Now(), terminal.found));
    if (c.ending == Ending::kHangUp) {
      // A pseudo-terminal whose far side has gone keeps no modes at all
      // (EIO): there is nothing left to give back.
      termios gone;
      EXPECT_NE(tcgetattr(line.slave, &gone), 0);
    } else {
      EXPECT_TRUE(SameModes(line.Now(), line.found));
    }
  }
  fs::current_path(home);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorlink
