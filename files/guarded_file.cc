#include "files/guarded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/file_error.h"

namespace quorlink {

namespace {

// Runs one attempt after another until it succeeds or the prompt is done
// with it. An attempt returns kFileOk, errno or kFileNotOpen; the action
// and the name tell the user what failed.
template <typename Attempt>
bool Guarded(FileServices& fs, FileAction action, const std::string& name, Attempt attempt) {
  for (;;) {
    int code = attempt();
    if (code != kFileOk) fs.lastErrno = code;
    FileAttemptEnd end = SettleFileError(fs, action, name, code);
    if (end != FileAttemptEnd::kTryAgain) return end == FileAttemptEnd::kDone;
  }
}

int OpenAttempt(GuardedFile& file, const std::string& name, int flags) {
  CloseFile(file);
  file.name = name;
  int fd;
  do {
    fd = open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);  // a directory is no stream of bytes
    return EISDIR;
  }
  file.fd = fd;
  return kFileOk;
}

// An attempt's result that is no file error: the name holds something
// other than a regular file.
constexpr int kNotRegular = -2;

bool IsRegularFile(const struct stat& st) { return S_ISREG(st.st_mode); }

// Opens without following a link and without blocking (a FIFO or a device
// would wait for its other end), then keeps the descriptor only when it
// is a regular file, the same one that was looked at for an existing file.
int ReceiveOpenAttempt(GuardedFile& file, const std::string& name, ReceiveOpenMode mode) {
  CloseFile(file);
  file.name = name;
  const bool createNew = mode == ReceiveOpenMode::kCreateNew;
  struct stat seen {};
  if (!createNew) {
    if (lstat(name.c_str(), &seen) != 0) return errno;
    if (!IsRegularFile(seen)) return kNotRegular;
  }
  int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  if (createNew) flags |= O_CREAT | O_EXCL;
  int fd;
  do {
    fd = open(name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    struct stat now {};
    // ELOOP: a link; EISDIR: a directory; ENXIO: a FIFO or device without
    // its other end; EEXIST: something appeared since the name was looked at.
    if (err == ELOOP || err == EISDIR || err == ENXIO ||
        (err == EEXIST && lstat(name.c_str(), &now) == 0 && !IsRegularFile(now))) {
      return kNotRegular;
    }
    return err;
  }
  struct stat opened {};
  bool regular = fstat(fd, &opened) == 0 && IsRegularFile(opened) &&
                 (createNew || (opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino));
  if (!regular) {
    close(fd);
    return kNotRegular;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd = fd;
  return kFileOk;
}

// Moves count bytes with as many calls as it takes; step(done) makes one
// call for the rest. A failure puts the position back where the block
// began, so that a retry does the whole block again in the same place
// instead of after the part that got through.
template <typename Step>
int Transfer(GuardedFile& file, size_t count, FileAction action, size_t& done, Step step) {
  done = 0;
  if (file.fd < 0) return kFileNotOpen;
  while (done < count) {
    ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && action == FileAction::kRead) break;  // the end of the file
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;  // nothing written at all: the disk is full
      // Back over the part that got through; only the failure path pays for
      // the seek (a device that cannot seek has nothing to put back).
      if (done > 0) lseek(file.fd, -static_cast<off_t>(done), SEEK_CUR);
      done = 0;
      return err;
    }
    done += static_cast<size_t>(n);
  }
  return kFileOk;
}

int WriteAttempt(GuardedFile& file, const uint8_t* buffer, uint16_t count) {
  size_t done;
  return Transfer(file, count, FileAction::kWrite, done,
                  [&](size_t at) { return write(file.fd, buffer + at, count - at); });
}

int ReadAttempt(GuardedFile& file, uint8_t* buffer, uint16_t count, uint16_t& bytesRead) {
  size_t done;
  int code = Transfer(file, count, FileAction::kRead, done,
                      [&](size_t at) { return read(file.fd, buffer + at, count - at); });
  bytesRead = static_cast<uint16_t>(done);
  return code;
}

}  // namespace

bool ChangeDir(FileServices& fs, const std::string& path) {
  return Guarded(fs, FileAction::kChangeDir, path, [&] {
    if (path.empty() || chdir(path.c_str()) == 0) return kFileOk;
    return errno;
  });
}

bool OpenForRead(FileServices& fs, GuardedFile& file, const std::string& name) {
  return Guarded(fs, FileAction::kOpen, name, [&] { return OpenAttempt(file, name, O_RDONLY); });
}

bool OpenForWrite(FileServices& fs, GuardedFile& file, const std::string& name) {
  return Guarded(fs, FileAction::kCreate, name,
                 [&] { return OpenAttempt(file, name, O_RDWR | O_CREAT | O_TRUNC); });
}

NameHolds LookAtName(const std::string& name, int64_t& size) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return NameHolds::kNothing;
  if (!S_ISREG(st.st_mode)) return NameHolds::kOther;
  size = st.st_size;
  return NameHolds::kRegularFile;
}

ReceiveOpen OpenToReceive(FileServices& fs, GuardedFile& file, const std::string& name,
                          ReceiveOpenMode mode) {
  bool notRegular = false;
  FileAction action = mode == ReceiveOpenMode::kCreateNew ? FileAction::kCreate : FileAction::kOpen;
  bool ok = Guarded(fs, action, name, [&] {
    int code = ReceiveOpenAttempt(file, name, mode);
    notRegular = code == kNotRegular;
    return notRegular ? kFileOk : code;  // no question to ask about it
  });
  if (notRegular) return ReceiveOpen::kNotRegularFile;
  return ok ? ReceiveOpen::kOpened : ReceiveOpen::kFailed;
}

ReceiveOpen CreateUnderFreeName(FileServices& fs, GuardedFile& file, const std::string& name) {
  bool taken = false;
  bool ok = Guarded(fs, FileAction::kCreate, name, [&] {
    int code = ReceiveOpenAttempt(file, name, ReceiveOpenMode::kCreateNew);
    taken = code == EEXIST || code == kNotRegular;
    return taken ? kFileOk : code;
  });
  if (taken) return ReceiveOpen::kNameTaken;
  return ok ? ReceiveOpen::kOpened : ReceiveOpen::kFailed;
}

bool SeekFile(FileServices& fs, GuardedFile& file, int64_t position) {
  return Guarded(fs, FileAction::kSeek, file.name, [&] {
    if (file.fd < 0) return kFileNotOpen;
    if (lseek(file.fd, static_cast<off_t>(position), SEEK_SET) >= 0) return kFileOk;
    return errno;
  });
}

bool WriteBlock(FileServices& fs, GuardedFile& file, const uint8_t* buffer, uint16_t count) {
  return Guarded(fs, FileAction::kWrite, file.name,
                 [&] { return WriteAttempt(file, buffer, count); });
}

bool ReadBlock(FileServices& fs, GuardedFile& file, uint8_t* buffer, uint16_t count,
               uint16_t& bytesRead) {
  return Guarded(fs, FileAction::kRead, file.name,
                 [&] { return ReadAttempt(file, buffer, count, bytesRead); });
}

GuardedFile::~GuardedFile() { CloseFile(*this); }

void CloseFile(GuardedFile& file) {
  if (file.fd < 0) return;
  close(file.fd);  // even after EINTR the descriptor is gone on Linux
  file.fd = -1;
}

void SetFileTime(GuardedFile& file, int64_t unixSeconds) {
  if (file.fd < 0) return;
  const auto when = static_cast<time_t>(unixSeconds);
  timespec times[2] = {{when, 0}, {when, 0}};  // access, modification
  futimens(file.fd, times);
}

namespace {

// The umask as the kernel reports it, which leaves it as it is; where it
// does not, it is set and put back.
mode_t CurrentUmask() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    text[n > 0 ? n : 0] = '\0';
    if (const char* line = std::strstr(text, "\nUmask:")) {
      return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
    }
  }
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void SetFilePermissions(GuardedFile& file, uint32_t mode) {
  if (file.fd < 0) return;
  fchmod(file.fd, static_cast<mode_t>(mode) & 0777 & ~CurrentUmask());
}

bool DeleteFile(const std::string& name) { return unlink(name.c_str()) == 0; }

std::optional<int64_t> FreeBytesHere() {
  struct statvfs st;
  if (statvfs(".", &st) != 0) return std::nullopt;
  uint64_t bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX));
}

uint32_t FreeSpaceOfCurrentDrive() {
  return static_cast<uint32_t>(std::min<int64_t>(FreeBytesHere().value_or(0), 0xFFFFFFFF));
}

}  // namespace quorlink
