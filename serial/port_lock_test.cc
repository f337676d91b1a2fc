#include "serial/port_lock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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
  const std::string contents[] = {
      PidText(DeadPid()),
      std::to_string(DeadPid()) + "\n",
      "garbage\n",
      "",
      "0\n",
      std::string("\x01\x02\x00\x00", 4),
      "99999999999999999999\n",
      PidText(getpid()),  // an earlier process of this one's id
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

// What a child process that tried something with the lock reported: its
// exit code (-1: it was still at it after the deadline and was killed)
// and what it wrote.
struct ChildReport {
  int code = -1;
  std::string text;
};

// Runs body in a child process, which writes its report to the given
// descriptor, within a deadline: a step that waits for good fails the
// test instead of hanging it.
ChildReport RunWithDeadline(const std::function<int(int)>& body, int seconds = 20) {
  int report[2];
  if (pipe(report) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    _exit(body(report[1]));
  }
  close(report[1]);
  ChildReport result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) {
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  char buffer[512];
  ssize_t n;
  while ((n = read(report[0], buffer, sizeof buffer)) > 0) result.text.append(buffer, n);
  close(report[0]);
  return result;
}

void Report(int fd, const std::string& text) {
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(97);
}

// Names in the directory other than the lock file (a private file left
// behind, for one).
std::vector<std::string> OtherEntries(const std::string& dir, const std::string& lockPath) {
  const std::string lockName = lockPath.substr(dir.size() + 1);
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name != lockName) names.push_back(name);
  }
  closedir(d);
  return names;
}

// The lock directory is writable by everybody: whatever somebody put under
// the lock file's name is refused at once, named, and left where it is.
TEST_F(PortLockTest, WhatIsNoLockFileIsRefusedWithoutWaiting) {
  const std::string victim = dir + "/../port_lock_test_victim." + std::to_string(getpid());
  const std::string victimText = PidText(DeadPid());
  WriteFile(victim, victimText);
  struct Case {
    const char* what;
    std::function<int()> plant;
    std::string error;
  };
  const Case cases[] = {
      {"a FIFO", [&] { return mkfifo(lockPath.c_str(), 0666); },
       lockPath + " is not a lock file (a named pipe)"},
      {"a link to a stale lock file", [&] { return symlink(victim.c_str(), lockPath.c_str()); },
       lockPath + " is not a lock file (a symbolic link)"},
      {"a link to the device", [&] { return symlink(device.c_str(), lockPath.c_str()); },
       lockPath + " is not a lock file (a symbolic link)"},
      {"a directory", [&] { return mkdir(lockPath.c_str(), 0777); },
       lockPath + " is a directory, not a lock file"},
      {"a device", [&] { return mknod(lockPath.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
       lockPath + " is not a lock file (a device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.plant() != 0) {
      ASSERT_EQ(errno, EPERM) << std::strerror(errno);  // a device needs root
      continue;
    }
    ChildReport report = RunWithDeadline([&](int out) {
      PortLock lock;
      std::string error;
      bool taken = lock.Acquire(device, fd, dir, &error);
      Report(out, error);
      return taken ? 0 : 1;
    });
    EXPECT_EQ(report.code, 1) << "-1: the lock waited for good";
    EXPECT_EQ(report.text, c.error);
    struct stat st;
    EXPECT_EQ(lstat(lockPath.c_str(), &st), 0) << "what was there is left alone";
    EXPECT_EQ(OtherEntries(dir, lockPath), std::vector<std::string>{}) << "nothing left behind";
    EXPECT_TRUE(FlockFree());
    ASSERT_EQ(std::system(("rm -rf '" + lockPath + "'").c_str()), 0);
  }
  EXPECT_EQ(ReadFile(victim), victimText) << "the link's target is untouched";
  unlink(victim.c_str());
}

// The lock file held is replaced by a FIFO behind the program's back: the
// release, at the end of the run or at exit(), neither waits on it nor
// removes it.
TEST_F(PortLockTest, ReleaseDoesNotWaitOnAFifoPutInPlaceOfTheLockFile) {
  for (bool unwinding : {true, false}) {
    SCOPED_TRACE(unwinding ? "released" : "exit()");
    ChildReport report = RunWithDeadline([&](int out) {
      auto* lock = new PortLock;
      std::string error;
      if (!lock->Acquire(device, fd, dir, &error)) {
        Report(out, error);
        return 3;
      }
      if (unlink(lockPath.c_str()) != 0 || mkfifo(lockPath.c_str(), 0666) != 0) return 4;
      if (unwinding) delete lock;
      std::exit(0);
    });
    EXPECT_EQ(report.code, 0) << report.text << " (-1: the release waited for good)";
    struct stat st;
    ASSERT_EQ(lstat(lockPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    unlink(lockPath.c_str());
  }
}

// A process killed while it wrote its lock file leaves its private file:
// the next lock removes those of dead processes, and only those.
TEST_F(PortLockTest, PrivateFilesOfDeadProcessesAreRemoved) {
  SleepingChild alive;
  const std::string dead = dir + "/LTMP." + std::to_string(DeadPid());
  const std::string living = dir + "/LTMP." + std::to_string(alive.pid);
  const std::string deadDirectory = dir + "/LTMP." + std::to_string(DeadPid());
  const std::string notAPid = dir + "/LTMP.12ab";
  WriteFile(dead, PidText(DeadPid()));
  WriteFile(living, PidText(alive.pid));
  ASSERT_EQ(mkdir(deadDirectory.c_str(), 0755), 0);
  WriteFile(notAPid, "");
  {
    PortLock lock;
    std::string error;
    ASSERT_TRUE(lock.Acquire(device, fd, dir, &error)) << error;
  }
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(living));
  EXPECT_TRUE(Exists(deadDirectory)) << "only regular files are removed";
  EXPECT_TRUE(Exists(notAPid));

  // This process's own private name, taken by something it cannot remove.
  const std::string own = dir + "/LTMP." + std::to_string(getpid());
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  PortLock lock;
  std::string error;
  EXPECT_FALSE(lock.Acquire(device, fd, dir, &error));
  EXPECT_EQ(error, own + " is in the way");
  EXPECT_FALSE(Exists(lockPath));
  EXPECT_TRUE(FlockFree());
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
