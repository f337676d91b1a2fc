// The quorlink program receiving from a sender that means harm or gives
// up: names that try to leave the download directory or drive the
// terminal, a command to carry out, an attention string that fills the
// whole buffer, and a cancel at every stage of the session. The sender is
// our scripted one on a pseudo-terminal; the program runs as a user runs
// it, headless or in a terminal of its own (tmux).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "tools/headless_child.h"
#include "tools/sender_peer.h"
#include "tools/test_files.h"
#include "zmodem/protocol.h"

namespace quorlink {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Runs a program with its arguments and waits; its exit code.
int RunProgram(const std::vector<std::string>& args) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class HostileSenderTest : public ::testing::Test {
 protected:
  HostileSenderTest() {
    char pattern[] = "/tmp/quorlink-hostile-XXXXXX";
    root = mkdtemp(pattern);
    cwd = root + "/cwd";
    down = root + "/down";
    fs::create_directory(cwd);
    fs::create_directory(down);
    tmuxSocket = "quorlink-hostile-" + std::to_string(getpid());
  }
  ~HostileSenderTest() override {
    if (usedTerminal) Tmux({"kill-server"});
    fs::remove_all(root);
  }

  int Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "-u", "TMUX", "tmux", "-L", tmuxSocket});
    return RunProgram(args);
  }

  std::string TmuxOutput(const std::vector<std::string>& args) {
    std::string out = root + "/tmux.out";
    std::string command = "env -u TMUX tmux -L " + tmuxSocket;
    for (const auto& a : args) command += " '" + a + "'";
    EXPECT_EQ(std::system((command + " >" + out).c_str()), 0);
    return ReadText(out);
  }

  // Runs "quorlink rz -P<pty> -S115200 -D<down>" in cwd while the script
  // plays the sender on the pty's master side; the line hangs up when the
  // script returns. In a terminal (tmux, 80 x 25) when inTerminal is set,
  // otherwise headless with standard error in rz.log. Returns the exit
  // code, and sets portKept when the port's settings were put back.
  int Receive(std::function<void(ScriptedSender&)> script, bool inTerminal = false) {
    int master = -1, slave = -1;
    char name[256];
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master, &slave, name, &raw, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    const std::string rc = root + "/rc";
    fs::remove(rc);
    pid_t child = -1;
    if (inTerminal) {
      usedTerminal = true;
      Tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", "rz",
            "cd " + cwd + " && " QUORLINK_PROGRAM " rz -P" + name + " -S115200 -D" + down + " 2>" +
                root + "/rz.log; echo $? >" + rc + "; sleep 60"});
    } else {
      child = StartHeadless({QUORLINK_PROGRAM, "rz", "-P"s + name, "-S115200", "-D" + down}, cwd,
                            root + "/rz.log", {master, slave});
    }
    ScriptedSender sender(master);
    std::atomic<bool> programDone{false};
    std::thread peer([&] {
      script(sender);
      scriptEnd = Clock::now();
      // Whatever the receiver still says, until it has ended (or at once,
      // when the sender leaves the line).
      while (!leaveAfterScript && !programDone) sender.NextHeader(100);
      headers = sender.HeaderTypes();
      wire = sender.wire();
      close(master);
    });
    int code = -1;
    if (inTerminal) {
      // The shell writes the code and its line end after it made the file.
      std::string text;
      for (int i = 0; i < 600; ++i) {
        text = ReadText(rc);
        if (!text.empty() && text.back() == '\n') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      code = text.empty() ? -1 : std::stoi(text);
    } else {
      int status = 0;
      waitpid(child, &status, 0);
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    exitTime = Clock::now();
    programDone = true;
    termios after{};
    tcgetattr(slave, &after);
    portKept = SameSettings(before, after);
    peer.join();
    close(slave);
    return code;
  }

  std::string Log() const { return ReadText(root + "/rz.log"); }

  // Every regular file under root, as a path relative to it.
  std::set<std::string> AllFiles() const {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
    files.erase("rz.log");
    files.erase("rc");
    files.erase("tmux.out");
    return files;
  }

  static void Wake(ScriptedSender& s) {
    s.SendRaw("rz\r");
    s.SendHexPosition(ZRQINIT, 0);
    s.NextHeaderOf(ZRINIT, 15000);
  }

  std::string root, cwd, down, tmuxSocket;
  bool usedTerminal = false;
  bool leaveAfterScript = false;  // the line hangs up when the script is done
  bool portKept = false;
  std::vector<int> headers;
  std::vector<uint8_t> wire;
  Clock::time_point scriptEnd, exitTime;
};

TEST_F(HostileSenderTest, NamesThatTryToEscapeLandInTheDownloadDirectoryWithoutControlBytes) {
  // The last name sets the terminal's title and erases the screen below
  // the cursor if it reaches the terminal as it stands.
  const std::string title = "\x1b]2;PW\x07.\x1b[J";
  struct Case {
    std::string sent, stored;
  } cases[] = {
      {"../x", "x"},
      {"/etc/passwd", "passwd"},
      {"a/../../b", "b"},
      {"C:\\y", "y"},
      {"..\\..\\z.sh", "z.sh"},
      {"..", ""},
      {"bell\a\r\n.txt", "bell___.txt"},
      {title, "_]2;PW_._[J"},
  };
  const std::string passwd = ReadText("/etc/passwd");
  std::vector<PeerFile> files;
  for (size_t i = 0; i < std::size(cases); ++i)
    files.push_back({cases[i].sent, RandomBytes(300 + i, 40 + i), 762517230});
  // No "start-server" first: a server without a session ends at once, and
  // the new-session that follows may reach it while it goes away.
  std::string screen, paneTitle;
  EXPECT_EQ(Receive(
                [&](ScriptedSender& s) {
                  s.sayOO = false;
                  if (!s.SendBatch(files)) return;
                  // The status window still shows the last file while the
                  // receiver waits (ten seconds) for the "OO": its name is
                  // looked for until well within that wait.
                  const auto until = Clock::now() + std::chrono::seconds(7);
                  do {
                    screen = TmuxOutput({"capture-pane", "-p", "-e", "-t", "rz"});
                    if (screen.find("_]2;PW_._[J") != std::string::npos) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  } while (Clock::now() < until);
                  paneTitle = TmuxOutput({"display-message", "-p", "-t", "rz", "#{pane_title}"});
                  s.SendRaw("OO");
                },
                true),
            0)
      << Log();

  std::set<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].stored.empty()) continue;
    expected.insert("down/" + cases[i].stored);
    EXPECT_TRUE(ReadWholeFile(down + "/" + cases[i].stored) == files[i].data) << cases[i].stored;
  }
  EXPECT_EQ(AllFiles(), expected);
  EXPECT_EQ(ReadText("/etc/passwd"), passwd);

  // The control bytes never reached the disk nor the terminal: the title
  // is untouched and the window below the name is still there.
  EXPECT_NE(screen.find("_]2;PW_._[J"), std::string::npos) << screen;
  EXPECT_EQ(paneTitle.find("PW"), std::string::npos) << paneTitle;
  EXPECT_NE(screen.find("Last Message"), std::string::npos) << screen;
}

TEST_F(HostileSenderTest, CommandIsNeverCarriedOut) {
  const std::string marker = root + "/carried-out";
  EXPECT_EQ(Receive([&](ScriptedSender& s) {
              Wake(s);
              const uint8_t none[4] = {};
              s.SendBinary(ZCOMMAND, none);
              s.SendData("touch " + marker + "; sh -c 'touch " + marker + "'"s + '\0', ZCRCW);
              if (!s.NextHeaderOf(ZCOMPL, 15000)) return;
              s.Finish();
            }),
            0)
      << Log();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_NE(std::find(headers.begin(), headers.end(), ZCOMPL), headers.end());
  EXPECT_EQ(AllFiles(), std::set<std::string>{});
}

TEST_F(HostileSenderTest, AttentionStringThatFillsTheBufferIsSentWhole) {
  // One byte too many is refused; the whole buffer without an end is taken.
  std::string tooLong(kAttentionSize + 1, 'q');
  std::string attention;
  for (int i = 0; i < kAttentionSize; ++i) attention += static_cast<char>('a' + i % 26);
  const PeerFile f{"data.bin", RandomBytes(3000, 50), 762517230};
  EXPECT_EQ(Receive([&](ScriptedSender& s) {
              Wake(s);
              const uint8_t none[4] = {};
              s.SendBinary(ZSINIT, none);
              s.SendData(tooLong, ZCRCW);
              if (!s.NextHeaderOf(ZNAK, 15000)) return;
              s.SendBinary(ZSINIT, none);
              s.SendData(attention, ZCRCW);
              if (!s.NextHeaderOf(ZACK, 15000)) return;
              s.SendFileHeader(FileInformationText(f, 1, 3000));
              if (!s.NextHeaderOf(ZRPOS, 15000)) return;
              // A damaged subpacket makes the receiver send the attention.
              s.SendBinaryPosition(ZDATA, 0);
              s.SendData(f.data.data(), 1024, ZCRCG, true);
              if (!s.NextHeaderOf(ZRPOS, 15000)) return;
              s.StreamFrom(f, 0);
              if (s.NextHeaderOf(ZRINIT, 15000)) s.Finish();
            }),
            0)
      << Log();
  EXPECT_TRUE(ReadWholeFile(down + "/data.bin") == f.data);
  // The attention went out once, whole, and right before the ZRPOS header.
  const std::string sent(wire.begin(), wire.end());
  size_t at = sent.find(attention);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(sent.find(attention, at + 1), std::string::npos);
  EXPECT_EQ(sent.substr(at + attention.size(), 4),
            "**\x18"
            "B");
}

TEST_F(HostileSenderTest, CancelAtEveryStageStopsTheReceiverPromptly) {
  const PeerFile one{"one.bin", RandomBytes(5000, 60), 762517230};
  const PeerFile two{"two.bin", RandomBytes(40000, 61), 762517230};
  const std::vector<uint8_t> none;
  const uint8_t noFlags[4] = {};
  auto head = [](const PeerFile& f, size_t n) {
    return std::vector<uint8_t>(f.data.begin(), f.data.begin() + static_cast<long>(n));
  };
  struct Stage {
    const char* name;
    std::function<void(ScriptedSender&)> upToTheCancel;
    int exitCode;
    std::optional<std::vector<uint8_t>> oneBin, twoBin;  // empty: no such file
    bool leaves = false;  // the sender's side of the line then goes away
  } stages[] = {
      {"after the receiver's first ZRINIT", [&](ScriptedSender& s) { Wake(s); }, 1, {}, {}},
      {"in place of the file information",
       [&](ScriptedSender& s) {
         Wake(s);
         s.SendBinary(ZFILE, noFlags);
       },
       1,
       {},
       {}},
      {"after the first ZRPOS",
       [&](ScriptedSender& s) {
         Wake(s);
         s.SendFileHeader(FileInformationText(one, 2, 45000));
         s.NextHeaderOf(ZRPOS, 15000);
       },
       1,
       none,
       {}},
      {"in the middle of the data",
       [&](ScriptedSender& s) {
         Wake(s);
         s.SendFileHeader(FileInformationText(one, 2, 45000));
         s.NextHeaderOf(ZRPOS, 15000);
         s.SendBinaryPosition(ZDATA, 0);
         s.SendData(one.data.data(), 1024, ZCRCG);
         s.SendData(one.data.data() + 1024, 1024, ZCRCG);
       },
       1,
       head(one, 2048),
       {}},
      {"after the first file",
       [&](ScriptedSender& s) {
         Wake(s);
         s.SendOneFile(one, 2, 45000);
       },
       1,
       one.data,
       {}},
      {"in the middle of the second file",
       [&](ScriptedSender& s) {
         Wake(s);
         s.SendOneFile(one, 2, 45000);
         s.SendFileHeader(FileInformationText(two, 1, 40000));
         s.NextHeaderOf(ZRPOS, 15000);
         s.SendBinaryPosition(ZDATA, 0);
         s.SendData(two.data.data(), 1024, ZCRCG);
       },
       1, one.data, head(two, 1024)},
      {"instead of the closing OO",
       [&](ScriptedSender& s) {
         Wake(s);
         s.SendOneFile(one, 2, 45000);
         s.SendOneFile(two, 1, 40000);
         s.SendHexPosition(ZFIN, 0);
         s.NextHeaderOf(ZFIN, 15000);
       },
       0, one.data, two.data, true},
  };
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    fs::remove_all(down);
    fs::create_directory(down);
    leaveAfterScript = stage.leaves;
    int code = Receive([&](ScriptedSender& s) {
      stage.upToTheCancel(s);
      s.SendCancel();
    });
    const double stopMs = std::chrono::duration<double, std::milli>(exitTime - scriptEnd).count();
    std::printf("cancel %-36s exit code %d, stopped %.0f ms after the cancel\n", stage.name, code,
                stopMs);
    EXPECT_EQ(code, stage.exitCode) << Log();
    // A cancelled sender is gone: waiting for it out would take minutes.
    EXPECT_LT(stopMs, 10000);
    if (!stage.leaves) {
      EXPECT_TRUE(portKept);  // a hung-up port cannot be set
    }
    for (auto [name, want] : {std::pair{"one.bin", &stage.oneBin}, {"two.bin", &stage.twoBin}}) {
      const fs::path path = down + "/" + name;
      EXPECT_EQ(fs::exists(path), want->has_value()) << name;
      if (want->has_value() && fs::exists(path)) {
        EXPECT_TRUE(ReadWholeFile(path) == **want) << name;
      }
    }
  }
}

}  // namespace
}  // namespace quorlink
