#include "serial/port_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quorlink {

namespace {

// The lock files held, kept where an exit handler or a signal handler can
// reach them without allocating.
constexpr int kSlots = 4;
char g_heldPaths[kSlots][PATH_MAX];
volatile sig_atomic_t g_slotUsed[kSlots];

int TakeSlot(const std::string& path) {
  static bool atExitInstalled = false;
  if (!atExitInstalled) {
    atexit(RemoveHeldLockFiles);
    atExitInstalled = true;
  }
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slotUsed[i]) continue;
    std::memcpy(g_heldPaths[i], path.c_str(), path.size() + 1);
    g_slotUsed[i] = 1;
    return i;
  }
  return -1;
}

// The process id a lock file names: ASCII digits after optional blanks, as
// UUCP programs write it. 0 when the file names none; -1 when it cannot be
// read. Async-signal-safe.
long ReadLockPid(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  char text[32];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n < 0) return -1;
  long pid = 0;
  ssize_t i = 0;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool digits = false;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    pid = pid * 10 + (text[i] - '0');
    if (pid > INT_MAX) return 0;
  }
  return digits ? pid : 0;
}

// Removes the lock file if it names this process. Async-signal-safe.
void RemoveIfOurs(const char* path) {
  if (ReadLockPid(path) == static_cast<long>(getpid())) unlink(path);
}

bool ProcessAlive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

std::string LockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

enum class LockFileResult { kMade, kHeldByOther, kNoLockFile };

// Writes the lock file under a private name, then links it into place, so
// that the lock file never exists with only part of its contents.
LockFileResult MakeLockFile(const std::string& directory, const std::string& path, long* otherPid) {
  const std::string temp = directory + "/LTMP." + std::to_string(getpid());
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return LockFileResult::kNoLockFile;  // not writable after all
  const std::string text = LockText(getpid());
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd, 0644);  // readable by other programs whatever the umask
  close(fd);
  if (!written) {
    unlink(temp.c_str());
    return LockFileResult::kNoLockFile;
  }
  LockFileResult result = LockFileResult::kNoLockFile;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (link(temp.c_str(), path.c_str()) == 0) {
      result = LockFileResult::kMade;
      break;
    }
    if (errno != EEXIST) break;
    long pid = ReadLockPid(path.c_str());
    if (pid > 0 && ProcessAlive(pid)) {
      *otherPid = pid;
      result = LockFileResult::kHeldByOther;
      break;
    }
    // Stale: its process is gone, or it names none.
    unlink(path.c_str());
  }
  unlink(temp.c_str());
  return result;
}

}  // namespace

std::string ChooseLockDirectory(const std::vector<std::string>& candidates) {
  for (const std::string& directory : candidates) {
    struct stat st;
    if (stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        access(directory.c_str(), W_OK) == 0) {
      return directory;
    }
  }
  return std::string();
}

std::string LockFileName(const std::string& device) {
  std::string path = device;
  if (char* resolved = realpath(device.c_str(), nullptr)) {
    path = resolved;
    free(resolved);
  }
  size_t slash = path.find_last_of('/');
  return "LCK.." + (slash == std::string::npos ? path : path.substr(slash + 1));
}

bool PortLock::Acquire(const std::string& device, int fd, const std::string& lockDirectory,
                       std::string* error) {
  Release();
  const std::string path =
      lockDirectory.empty() ? std::string() : lockDirectory + "/" + LockFileName(device);
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // The flock first: of two of our own runs, the second stops here without
  // touching the first one's lock file.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    long pid = path.empty() ? 0 : ReadLockPid(path.c_str());
    *error = pid > 0 && ProcessAlive(pid) ? "in use by process " + std::to_string(pid)
                                          : "in use by another program";
    Release();
    return false;
  }
  if (path.empty()) return true;
  long otherPid = 0;
  switch (MakeLockFile(lockDirectory, path, &otherPid)) {
    case LockFileResult::kHeldByOther:
      *error = "in use by process " + std::to_string(otherPid);
      Release();
      return false;
    case LockFileResult::kMade:
      lockFile_ = path;
      slot_ = TakeSlot(path);
      break;
    case LockFileResult::kNoLockFile:
      break;
  }
  return true;
}

long LockFileOwner(const std::string& device, const std::string& lockDirectory) {
  if (lockDirectory.empty()) return 0;
  const std::string path = lockDirectory + "/" + LockFileName(device);
  long pid = ReadLockPid(path.c_str());
  return pid > 0 && ProcessAlive(pid) ? pid : 0;
}

void PortLock::Release() {
  if (!lockFile_.empty()) {
    RemoveIfOurs(lockFile_.c_str());
    lockFile_.clear();
  }
  if (slot_ >= 0) {
    g_slotUsed[slot_] = 0;
    slot_ = -1;
  }
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
  }
}

void RemoveHeldLockFiles() {
  for (int i = 0; i < kSlots; ++i) {
    if (!g_slotUsed[i]) continue;
    RemoveIfOurs(g_heldPaths[i]);
    g_slotUsed[i] = 0;
  }
}

}  // namespace quorlink
