/*
 * Tests PortLock on a pseudo-terminal, with its lock files in a temporary directory. The fixture
 * keeps one descriptor open for Acquire, and FlockFree probes the flock through a separate open.
 * Rival owners are real child processes, because the lock code asks the kernel whether the process
 * named in a lock file is alive. The later tests end such a process in different ways and look at
 * what is left behind.
 */
#include "serial/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorlink {
namespace {

// A file that does not exist reads as empty text, which the wait loop of the stop signal test
// relies on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The number is right-aligned in ten columns: 1234 becomes six blanks, the digits and a newline.
std::string PidText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A process id that belonged to a process that has ended.
pid_t DeadPid() {
  // The wait matters: until it is reaped, an ended child still answers kill with signal 0 and
  // would count as alive.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A child that lives until it is killed.
struct SleepingChild {
  SleepingChild() {
    pid = fork();
    if (pid == 0) {
      // pause returns after a handled signal, so it is called again and again.
      for (;;) pause();
    }
  }
  ~SleepingChild() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid;
};

// A pseudo-terminal's device stands for the serial device; the lock files
// go to a temporary directory.
struct PortLockTest : ::testing::Test {
  PortLockTest() {
    char pattern[] = "/tmp/port_lock_test.XXXXXX";
    // The slave side can be opened only after grantpt and unlockpt, and the lock path needs the
    // slave's name: /dev/pts/5 gives LCK..5.
    dir = mkdtemp(pattern);
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    device = ptsname(master);
    fd = OpenDevice();
    lockPath = dir + "/LCK.." + device.substr(device.find_last_of('/') + 1);
  }
  ~PortLockTest() override {
    close(fd);
    close(master);
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // Each call makes a new open file description. An flock belongs to that description, so two
  // opens compete even within one process, while duplicates of one descriptor share the lock.
  int OpenDevice() const { return open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }
  // Whether another open of the device can take the flock now.
  bool FlockFree() const {
    int other = OpenDevice();
    bool free = flock(other, LOCK_EX | LOCK_NB) == 0;
    // Closing also drops a lock just taken, so the probe changes nothing.
    close(other);
    return free;
  }

  std::string dir;
  int master = -1;
  std::string device;
  int fd = -1;
  std::string lockPath;
};

TEST_F(PortLockTest, WritesTheLockFileAndRemovesItAtTheEnd) {
  {
    // The inner block ends the lock's life, so the checks after it see what the destructor did.
    PortLock lock;
    std::string error;
    ASSERT_TRUE(lock.Acquire(device, fd, dir, &error)) << error;
    EXPECT_EQ(lock.lockFile(), lockPath);
    EXPECT_EQ(ReadFile(lockPath), PidText(getpid()));
    struct stat st;
    ASSERT_EQ(stat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(FlockFree());
    // Only the lock file stays in the directory: the private name it was
    // written under is gone.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir + "' | wc -l) -eq 1").c_str()), 0);
  }
  EXPECT_FALSE(Exists(lockPath));
  EXPECT_TRUE(FlockFree());
}

TEST_F(PortLockTest, SecondLockIsRefusedNamingTheFirstProcess) {
  // The child writes a byte once it holds the lock, so the parent does not try for the device too
  // early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // The inherited fd shares its open file description with the parent, so an flock on it would
    // not keep the parent out. The child therefore opens the device itself.
    int own = OpenDevice();
    PortLock lock;
    std::string error;
    if (!lock.Acquire(device, own, dir, &error)) _exit(3);
    if (write(ready[1], "k", 1) != 1) _exit(4);
    for (;;) pause();
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  PortLock second;
  std::string error;
  // The flock is what refuses here; the process id in the message is read from the holder's lock
  // file.
  EXPECT_FALSE(second.Acquire(device, fd, dir, &error));
  EXPECT_EQ(error, "in use by process " + std::to_string(holder));
  EXPECT_FALSE(second.held());
  // Without a lock directory the flock alone refuses it.
  EXPECT_FALSE(second.Acquire(device, fd, "", &error));
  EXPECT_EQ(error, "in use by another program");
  EXPECT_EQ(ReadFile(lockPath), PidText(holder));  // the refusal left it alone

  // Killed without a chance to clean up: its lock file is stale and taken over.
  kill(holder, SIGKILL);
  // Reaping comes before the next Acquire, since a killed but unreaped holder would still pass for
  // a live process.
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(ReadFile(lockPath), PidText(holder));
  ASSERT_TRUE(second.Acquire(device, fd, dir, &error)) << error;
  EXPECT_EQ(ReadFile(lockPath), PidText(getpid()));
  close(ready[0]);
  close(ready[1]);
}

TEST_F(PortLockTest, LockFileOfALiveProcessRefusesTheDevice) {
  // A program that uses lock files only (no flock).
  SleepingChild other;
  // With the flock free, Acquire gets that first and is stopped only by the lock file, so it has
  // to give the flock back.
  WriteFile(lockPath, PidText(other.pid));
  PortLock lock;
  std::string error;
  EXPECT_FALSE(lock.Acquire(device, fd, dir, &error));
  EXPECT_EQ(error, "in use by process " + std::to_string(other.pid));
  EXPECT_EQ(ReadFile(lockPath), PidText(other.pid));
  EXPECT_TRUE(FlockFree());  // nothing kept after a refusal
  // Some programs write the number without padding.
  WriteFile(lockPath, std::to_string(other.pid) + "\n");
  EXPECT_FALSE(lock.Acquire(device, fd, dir, &error));
  EXPECT_EQ(error, "in use by process " + std::to_string(other.pid));
}

TEST_F(PortLockTest, StaleOrMeaninglessLockFilesAreTakenOver) {
  // Apart from the two dead processes, these name none: no leading digits, a zero, or a number
  // above INT_MAX, which is read as 0. The explicit length of 4 keeps the zero bytes in the
  // string.
  const std::string contents[] = {
      PidText(DeadPid()),
      std::to_string(DeadPid()) + "\n",
      "garbage\n",
      "",
      "0\n",
      std::string("\x01\x02\x00\x00", 4),
      "99999999999999999999\n",
  };
  for (const std::string& content : contents) {
    SCOPED_TRACE("lock file holding \"" + content + "\"");
    WriteFile(lockPath, content);
    PortLock lock;
    std::string error;
    ASSERT_TRUE(lock.Acquire(device, fd, dir, &error)) << error;
    EXPECT_EQ(ReadFile(lockPath), PidText(getpid()));
  }
  EXPECT_FALSE(Exists(lockPath));
}

TEST_F(PortLockTest, LockFileThatIsNoLongerOursIsLeft) {
  SleepingChild other;
  PortLock lock;
  std::string error;
  ASSERT_TRUE(lock.Acquire(device, fd, dir, &error)) << error;
  WriteFile(lockPath, PidText(other.pid));  // someone took it over
  // Release compares the process id in the file with its own before it unlinks, but drops the
  // flock in either case.
  lock.Release();
  EXPECT_EQ(ReadFile(lockPath), PidText(other.pid));
  EXPECT_TRUE(FlockFree());
}

TEST_F(PortLockTest, WithoutAWritableDirectoryOnlyTheFlockIsTaken) {
  const std::string missing = dir + "/missing";
  const std::string plainFile = dir + "/plain";
  // This path exists but is no directory, so it must be passed over like the missing one.
  WriteFile(plainFile, "");
  EXPECT_EQ(ChooseLockDirectory({missing, plainFile}), "");
  EXPECT_EQ(ChooseLockDirectory({missing, plainFile, dir}), dir);
  // Root may write to a directory whatever its mode, so the read-only case would fail for it.
  if (geteuid() != 0) {
    const std::string readOnly = dir + "/readonly";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    EXPECT_EQ(ChooseLockDirectory({readOnly}), "");
  }

  PortLock lock;
  std::string error;
  // The lock file cannot be created in a missing directory, yet Acquire succeeds on the flock
  // alone.
  ASSERT_TRUE(lock.Acquire(device, fd, missing, &error)) << error;
  EXPECT_EQ(lock.lockFile(), "");
  EXPECT_FALSE(FlockFree());
  lock.Release();
  ASSERT_TRUE(lock.Acquire(device, fd, "", &error)) << error;
  EXPECT_FALSE(FlockFree());
}

TEST_F(PortLockTest, LockFileIsNamedAfterTheDeviceALinkLeadsTo) {
  const std::string link = dir + "/usb-Serial_Adapter-if00";
  ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
  // The extra 1 skips the slash after the directory, which leaves the bare file name.
  EXPECT_EQ(LockFileName(link), lockPath.substr(dir.size() + 1));
  EXPECT_EQ(LockFileName("/dev/ttyUSB7"), "LCK..ttyUSB7");  // even when it does not exist
}

TEST_F(PortLockTest, ExitWithoutUnwindingRemovesTheLockFile) {
  pid_t child = fork();
  if (child == 0) {
    // With no destructor to run, the removal has to come from the handler that Acquire registered
    // with atexit.
    auto* lock = new PortLock;  // never destroyed
    std::string error;
    if (!lock->Acquire(device, fd, dir, &error)) _exit(3);
    // This must be exit and not _exit, which would skip the atexit handlers.
    std::exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(Exists(lockPath));
}

// The program (here the stand-in that holds a lock as the program does)
// gets SIGTERM while it holds the device.
TEST_F(PortLockTest, StopSignalLeavesNoLockFile) {
  // The holder is run once for each way of ending, and both must leave the same clean state.
  for (const char* ending : {"unwind", "exit"}) {
    SCOPED_TRACE(ending);
    std::vector<std::string> args = {LOCK_HOLDER_PATH, device, dir, ending};
    pid_t child = fork();
    if (child == 0) {
      // execv needs an array that ends in a null pointer. The pointers refer to the strings in
      // args, which must stay unchanged until the call.
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(98);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The lock file is linked into place complete, so its text matches as soon as it appears. The
    // deadline keeps a holder that never starts from hanging the test.
    while (ReadFile(lockPath) != PidText(child) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ReadFile(lockPath), PidText(child));
    PortLock refused;
    std::string error;
    EXPECT_FALSE(refused.Acquire(device, fd, dir, &error));
    EXPECT_EQ(error, "in use by process " + std::to_string(child));

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // A process killed by the signal's default action would fail here; the holder has to end
    // through a normal exit, with status 1.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(Exists(lockPath));
    EXPECT_TRUE(FlockFree());
  }
}

}  // namespace
}  // namespace quorlink
