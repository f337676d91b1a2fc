#include "serial/port_lock.h"

#include <dirent.h>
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

// What stands under a lock file's name. The lock directory is writable by
// everybody, so anything may: a FIFO or a device (whose open could wait
// for good), a symbolic link, a directory. Only a regular file is opened,
// without following a link and without waiting, and at most a few bytes of
// it are read.
enum class LockFileKind { kMissing, kRegular, kDirectory, kOther, kUnreadable };

struct LockFileState {
  LockFileKind kind = LockFileKind::kMissing;
  // kRegular: the process id it names, as UUCP programs write it (ASCII
  // digits after optional blanks); 0 when it names none.
  long pid = 0;
  mode_t type = 0;  // kOther: S_IFIFO, S_IFLNK, S_IFCHR...
  int error = 0;    // kUnreadable: why
  dev_t dev = 0;    // kRegular: the file that was read
  ino_t ino = 0;
};

long ParseLockPid(const char* text, ssize_t n) {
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

// Async-signal-safe.
LockFileState ReadLockFile(const char* path) {
  LockFileState state;
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno != ENOENT) {
      state.kind = LockFileKind::kUnreadable;
      state.error = errno;
    }
    return state;
  }
  if (!S_ISREG(st.st_mode)) {
    state.kind = S_ISDIR(st.st_mode) ? LockFileKind::kDirectory : LockFileKind::kOther;
    state.type = st.st_mode & S_IFMT;
    return state;
  }
  // It may have been replaced since: the open neither follows nor waits,
  // and what it opened is looked at again.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    state.kind = errno == ENOENT ? LockFileKind::kMissing : LockFileKind::kUnreadable;
    state.error = errno;
    if (errno == ELOOP) {
      state.kind = LockFileKind::kOther;
      state.type = S_IFLNK;
    }
    return state;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    state.kind = LockFileKind::kOther;
    state.type = st.st_mode & S_IFMT;
    return state;
  }
  char text[32];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n < 0) {
    state.kind = LockFileKind::kUnreadable;
    state.error = errno;
    return state;
  }
  state.kind = LockFileKind::kRegular;
  state.pid = ParseLockPid(text, n);
  state.dev = st.st_dev;
  state.ino = st.st_ino;
  return state;
}

// Whether path still is the file that state was read from. Async-signal-safe.
bool StillTheFileRead(const char* path, const LockFileState& state) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == state.dev &&
         st.st_ino == state.ino;
}

// Removes the lock file if it names this process. Async-signal-safe.
void RemoveIfOurs(const char* path) {
  LockFileState state = ReadLockFile(path);
  if (state.kind == LockFileKind::kRegular && state.pid == static_cast<long>(getpid()) &&
      StillTheFileRead(path, state))
    unlink(path);
}

bool ProcessAlive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// The live process other than this one that a lock file names, or 0.
long LiveOwner(const LockFileState& state) {
  if (state.kind != LockFileKind::kRegular || state.pid <= 0) return 0;
  if (state.pid == static_cast<long>(getpid())) return 0;  // an earlier process of the same id
  return ProcessAlive(state.pid) ? state.pid : 0;
}

std::string KindText(mode_t type) {
  switch (type) {
    case S_IFIFO:
      return "a named pipe";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "not a regular file";
  }
}

// Why a lock file that is in the way cannot be taken over; empty when it
// can (it is missing, stale or names no process).
std::string InTheWay(const std::string& path, const LockFileState& state) {
  switch (state.kind) {
    case LockFileKind::kDirectory:
      return path + " is a directory, not a lock file";
    case LockFileKind::kOther:
      return path + " is not a lock file (" + KindText(state.type) + ")";
    case LockFileKind::kUnreadable:
      return path + " cannot be read: " + std::strerror(state.error);
    case LockFileKind::kMissing:
    case LockFileKind::kRegular:
      break;
  }
  return std::string();
}

std::string LockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

constexpr char kTempPrefix[] = "LTMP.";

// Removes the private files (LTMP.<pid>) that processes killed while they
// wrote their lock file left behind. Looks at a bounded number of entries,
// so that a directory that somebody filled cannot hold the run.
void RemoveStaleTempFiles(const std::string& directory) {
  constexpr int kMostEntries = 4096;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  int seen = 0;
  while (dirent* entry = readdir(dir)) {
    if (++seen > kMostEntries) break;
    const char* name = entry->d_name;
    if (std::strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) != 0) continue;
    const char* digits = name + sizeof kTempPrefix - 1;
    if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) continue;
    long pid = ParseLockPid(digits, static_cast<ssize_t>(std::strlen(digits)));
    if (pid <= 0 || pid == static_cast<long>(getpid()) || ProcessAlive(pid)) continue;
    const std::string path = directory + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  closedir(dir);
}

enum class LockFileResult { kMade, kHeldByOther, kInTheWay, kNoLockFile };

// Writes the lock file under a private name, then links it into place, so
// that the lock file never exists with only part of its contents. No step
// waits: a stop signal is seen as soon as this returns.
LockFileResult MakeLockFile(const std::string& directory, const std::string& path, long* otherPid,
                            std::string* why) {
  RemoveStaleTempFiles(directory);
  const std::string temp = directory + "/" + kTempPrefix + std::to_string(getpid());
  unlink(temp.c_str());
  int fd =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0 && errno == EEXIST) {
    // Something that this process may not remove holds its private name.
    *why = temp + " is in the way";
    return LockFileResult::kInTheWay;
  }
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
    const LockFileState state = ReadLockFile(path.c_str());
    if (std::string reason = InTheWay(path, state); !reason.empty()) {
      *why = reason;
      result = LockFileResult::kInTheWay;
      break;
    }
    if (long pid = LiveOwner(state); pid > 0) {
      *otherPid = pid;
      result = LockFileResult::kHeldByOther;
      break;
    }
    // Stale: its process is gone, or it names none. Only the file that
    // was read goes; one that replaced it meanwhile is looked at again.
    if (state.kind == LockFileKind::kRegular && StillTheFileRead(path.c_str(), state))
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
    long pid = path.empty() ? 0 : LiveOwner(ReadLockFile(path.c_str()));
    *error = pid > 0 ? "in use by process " + std::to_string(pid) : "in use by another program";
    Release();
    return false;
  }
  if (path.empty()) return true;
  long otherPid = 0;
  std::string inTheWay;
  switch (MakeLockFile(lockDirectory, path, &otherPid, &inTheWay)) {
    case LockFileResult::kHeldByOther:
      *error = "in use by process " + std::to_string(otherPid);
      Release();
      return false;
    case LockFileResult::kInTheWay:
      *error = inTheWay;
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
  return LiveOwner(ReadLockFile(path.c_str()));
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
