// The quorlink program receiving ("rz") from our scripted sender over a
// pseudo-terminal, as a user runs it without a terminal of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tools/headless_child.h"
#include "tools/sender_peer.h"
#include "tools/test_files.h"
#include "zmodem/protocol.h"

namespace quorlink {
namespace {

namespace fs = std::filesystem;

class ReceiveProgramTest : public ::testing::Test {
 protected:
  ReceiveProgramTest() {
    char pattern[] = "/tmp/quorlink-rz-XXXXXX";
    root = mkdtemp(pattern);
    dir = root + "/files";
    fs::create_directory(dir);
  }
  ~ReceiveProgramTest() override { fs::remove_all(root); }

  // What the program wrote to standard error.
  std::string Log() const {
    std::ifstream in(root + "/quorlink.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Runs "quorlink rz -P<pty> -S115200 extra..." in the directory, with
  // standard input and output away from any terminal, while the script
  // plays the sender on the pty's master side. Returns the exit code.
  int Receive(const std::vector<std::string>& extra, std::function<void(ScriptedSender&)> script) {
    int master = -1, slave = -1;
    char name[256];
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master, &slave, name, &raw, nullptr), 0);
    std::vector<std::string> args = {QUORLINK_PROGRAM, "rz", std::string("-P") + name, "-S115200"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The program opens the line by its name, like a user's would.
    pid_t child = StartHeadless(args, dir, root + "/quorlink.log", {master, slave});
    // The slave stays open here too: a pty whose slave nobody holds reads
    // as hung up on the master before the program has opened it.
    ScriptedSender sender(master);
    // When the script is done the line hangs up, as when a sender exits.
    std::thread peer([&] {
      script(sender);
      headers = sender.HeaderTypes();
      close(master);
    });
    // A program that hangs is killed after a minute and counts as -2.
    int status = 0;
    bool hung = true;
    for (int waited = 0; waited < 60000; waited += 10) {
      if (waitpid(child, &status, WNOHANG) == child) {
        hung = false;
        break;
      }
      usleep(10000);
    }
    std::atomic<bool> peerDone{false};
    std::thread drain;
    if (hung) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      // Takes what the sender still writes, so that it reaches the end of
      // its script instead of waiting for room on the line for ever.
      drain = std::thread([&] {
        char buffer[4096];
        while (!peerDone) {
          pollfd p{slave, POLLIN, 0};
          if (poll(&p, 1, 10) > 0 && read(slave, buffer, sizeof buffer) <= 0) usleep(10000);
        }
      });
    }
    peer.join();
    peerDone = true;
    if (drain.joinable()) drain.join();
    close(slave);
    if (hung) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A whole batch and the answer to the receiver's second ZFIN.
  // The batch and one closing exchange: the receiver asks for no second
  // one once the "OO" came.
  static void SendAll(ScriptedSender& s, const std::vector<PeerFile>& files) { s.SendBatch(files); }

  std::string root, dir;
  std::vector<int> headers;
};

TEST_F(ReceiveProgramTest, ReceivedBatchEndsWithExitCodeZero) {
  const std::vector<PeerFile> files = {
      {"notes/ReadMe.txt", {'h', 'i', '\r', '\n'}, 762517230},
      {"big.bin", RandomBytes(300000, 21), 762517230},
      {"none.dat", {}, 762517230},
  };
  // As sent, or with -8 in the DOS form.
  struct Case {
    std::vector<std::string> switches;
    const char* stored[3];
  } cases[] = {
      {{}, {"ReadMe.txt", "big.bin", "none.dat"}},
      {{"-8"}, {"README.TXT", "BIG.BIN", "NONE.DAT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches.empty() ? "no switch" : c.switches[0]);
    fs::remove_all(dir);
    fs::create_directory(dir);
    EXPECT_EQ(Receive(c.switches, [&](ScriptedSender& s) { SendAll(s, files); }), 0) << Log();
    EXPECT_EQ(ReadWholeFile(dir + "/" + c.stored[0]), files[0].data);
    EXPECT_TRUE(ReadWholeFile(dir + "/" + c.stored[1]) == files[1].data);
    EXPECT_TRUE(fs::exists(dir + "/" + c.stored[2]));
    EXPECT_EQ(fs::file_size(dir + "/" + c.stored[2]), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  }
}

TEST_F(ReceiveProgramTest, ExistingFileFollowsTheSwitchOrIsSkippedWithoutATerminal) {
  const std::vector<uint8_t> remote = RandomBytes(20000, 22);
  const std::vector<uint8_t> head(remote.begin(), remote.begin() + 7000);
  const std::vector<uint8_t> other = RandomBytes(30000, 23);
  // A skip that nobody chose is no success: the file did not arrive.
  struct Case {
    std::vector<std::string> switches;
    std::vector<uint8_t> local, result;
    int exitCode;
  } cases[] = {
      {{}, other, other, 1},
      {{"-ES"}, other, other, 0},
      {{"-eo"}, other, remote, 0},
      {{"-EA"}, head, remote, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches.empty() ? "no switch" : c.switches[0]);
    WriteWholeFile(dir + "/data.bin", c.local);
    EXPECT_EQ(Receive(c.switches,
                      [&](ScriptedSender& s) {
                        SendAll(s, {{"data.bin", remote, 762517230}});
                      }),
              c.exitCode);
    EXPECT_TRUE(ReadWholeFile(dir + "/data.bin") == c.result);
  }
}

TEST_F(ReceiveProgramTest, AFileOf4GiBIsSkippedAsTooLargeAndTheRunFails) {
  const PeerFile small{"small.bin", RandomBytes(3000, 25), 762517230};
  EXPECT_EQ(Receive({},
                    [&](ScriptedSender& s) {
                      s.SendRaw("rz\r");
                      s.SendHexPosition(ZRQINIT, 0);
                      if (!s.NextHeaderOf(ZRINIT, 15000)) return;
                      s.SendFileHeader(std::string("huge.bin") + '\0' + "4294967296" + '\0');
                      if (!s.NextHeaderOf(ZSKIP, 15000)) return;
                      s.SendOneFile(small, 1, 3000);
                      s.Finish();
                    }),
            1)
      << Log();
  EXPECT_TRUE(ReadWholeFile(dir + "/small.bin") == small.data);
  EXPECT_NE(Log().find("quorlink: huge.bin: skipped (too large); 4 GiB is the limit\n"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("quorlink: 1 file received, 1 skipped (too large), 3,000 bytes"),
            std::string::npos)
      << Log();
}

// A file announced at 4 GiB - 1 on a small file system is skipped before
// a byte is written, with the reason; the batch goes on and the run fails.
TEST_F(ReceiveProgramTest, AFileBiggerThanTheFreeSpaceIsSkippedAndTheBatchGoesOn) {
  // The program's directory on a small file system of a mount namespace
  // of the test's own, which the program inherits.
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("quorlink-test", dir.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "no mount namespace for a small file system";
  }
  const PeerFile small{"small.bin", RandomBytes(3000, 27), 762517230};
  const int code = Receive({}, [&](ScriptedSender& s) {
    s.SendRaw("rz\r");
    s.SendHexPosition(ZRQINIT, 0);
    if (!s.NextHeaderOf(ZRINIT, 15000)) return;
    s.SendFileHeader(std::string("huge.bin") + '\0' + "4294967295 014621750453 0100644 0 2 " +
                     "4294970295" + '\0');
    if (!s.NextHeaderOf(ZSKIP, 15000)) return;
    s.SendOneFile(small, 1, 3000);
    s.Finish();
  });
  const std::vector<uint8_t> arrived = ReadWholeFile(dir + "/small.bin");
  const bool hugeWritten = fs::exists(dir + "/huge.bin");
  umount2(dir.c_str(), MNT_DETACH);
  EXPECT_EQ(code, 1) << Log();
  EXPECT_TRUE(arrived == small.data);
  EXPECT_FALSE(hugeWritten);
  EXPECT_EQ(std::count(headers.begin(), headers.end(), ZRPOS), 1) << "data asked for the big file";
  EXPECT_NE(Log().find("quorlink: Not Enough Space...\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("quorlink: huge.bin: skipped (not enough space (4294967295 needed, 2097152 "
                       "free))\n"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("quorlink: 1 file received, 1 skipped (not enough space), 3,000 bytes"),
            std::string::npos)
      << Log();
}

// Only regular files are ever written: a FIFO, a link (to a file outside
// the directory, or dangling) or a directory under the incoming name is
// left as it is, the file is skipped and the batch goes on, whatever the
// switch says about existing files.
TEST_F(ReceiveProgramTest, NameThatHoldsNoRegularFileIsSkippedAndTheBatchGoesOn) {
  const std::string outside = root + "/outside.txt";
  const std::string missing = root + "/never-created";
  const std::vector<uint8_t> outsideText = {'k', 'e', 'e', 'p', '\n'};
  // Larger than a pipe holds, so that a FIFO that is written to fills up.
  const PeerFile special{"spot.bin", RandomBytes(200000, 25), 762517230};
  const PeerFile next{"next.bin", RandomBytes(5000, 26), 762517230};
  const std::string spot = dir + "/spot.bin";
  struct Kind {
    const char* name;
    std::function<void()> make;
    std::function<bool()> unchanged;
  } kinds[] = {
      {"FIFO", [&] { mkfifo(spot.c_str(), 0644); },
       [&] { return fs::is_fifo(fs::symlink_status(spot)); }},
      {"link to a file outside", [&] { fs::create_symlink(outside, spot); },
       [&] { return fs::is_symlink(spot) && ReadWholeFile(outside) == outsideText; }},
      {"dangling link", [&] { fs::create_symlink(missing, spot); },
       [&] { return fs::is_symlink(spot) && !fs::exists(fs::symlink_status(missing)); }},
      {"directory",
       [&] {
         fs::create_directory(spot);
         WriteWholeFile(spot + "/inside", outsideText);
       },
       [&] {
         return fs::is_directory(fs::symlink_status(spot)) &&
                ReadWholeFile(spot + "/inside") == outsideText;
       }},
  };
  for (const Kind& kind : kinds) {
    for (const char* switches : {"", "-EO", "-EA"}) {
      SCOPED_TRACE(std::string(kind.name) + " " + switches);
      fs::remove_all(dir);
      fs::create_directory(dir);
      WriteWholeFile(outside, outsideText);
      kind.make();
      std::vector<std::string> extra;
      if (*switches) extra.push_back(switches);
      EXPECT_EQ(Receive(extra,
                        [&](ScriptedSender& s) {
                          SendAll(s, {special, next});
                        }),
                0)
          << Log();
      EXPECT_TRUE(kind.unchanged());
      EXPECT_TRUE(ReadWholeFile(dir + "/next.bin") == next.data);
      EXPECT_NE(std::find(headers.begin(), headers.end(), ZSKIP), headers.end());
      EXPECT_NE(Log().find("Not a Regular File..."), std::string::npos) << Log();
    }
  }
}

TEST_F(ReceiveProgramTest, CancelledTransferEndsWithExitCodeOne) {
  const PeerFile f{"part.bin", RandomBytes(50000, 24), 762517230};
  EXPECT_EQ(Receive({},
                    [&](ScriptedSender& s) {
                      s.SendRaw("rz\r");
                      s.SendHexPosition(ZRQINIT, 0);
                      s.SendFileHeader(FileInformationText(f, 1, 50000));
                      if (!s.NextHeaderOf(ZRPOS, 15000)) return;
                      s.SendBinaryPosition(ZDATA, 0);
                      s.SendData(f.data.data(), 1024, ZCRCG);
                      s.SendData(f.data.data() + 1024, 1024, ZCRCE);
                      s.SendCancel();
                      s.NextHeaderOf(ZCAN, 15000);  // the receiver cancels in turn
                    }),
            1)
      << Log();
  // The part that arrived stays for a later run with -EA.
  std::vector<uint8_t> part = ReadWholeFile(dir + "/part.bin");
  EXPECT_TRUE(part == std::vector<uint8_t>(f.data.begin(), f.data.begin() + 2048));
}

TEST_F(ReceiveProgramTest, SilentLineEndsWithExitCodeOne) {
  // The sender leaves after the first ZRINIT and the line hangs up.
  EXPECT_EQ(Receive({}, [](ScriptedSender& s) { s.NextHeader(15000); }), 1);
  EXPECT_NE(Log().find("No Carrier was detected..."), std::string::npos) << Log();
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers[0], ZRINIT);
}

}  // namespace
}  // namespace quorlink
