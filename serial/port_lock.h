// Exclusive use of a serial device among programs: an flock on the open
// device and a UUCP lock file, LCK..NAME holding the owner's process id,
// which other terminal programs look for.
#pragma once

#include <string>
#include <vector>

namespace quorlink {

// The first of the directories that exists and is writable; empty when
// none is (the program then goes on without a lock file).
std::string ChooseLockDirectory(const std::vector<std::string>& candidates = {"/run/lock",
                                                                              "/var/lock"});

class PortLock {
 public:
  PortLock() = default;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  ~PortLock() { Release(); }

  // Takes the device open on fd (the descriptor stays the caller's; the
  // lock keeps a duplicate of it). lockDirectory empty: no lock file. A
  // lock file whose process is gone, or that names no process, is taken
  // over; private files that dead processes left while writing theirs are
  // removed. No step waits, whatever the directory holds. On refusal
  // *error reads "in use by process 1234" (or "in use by another program"
  // when only the flock is held), "DIR/LCK..NAME is not a lock file (a
  // named pipe)", "... is a directory, not a lock file", "... cannot be
  // read: REASON" or "DIR/LTMP.PID is in the way", for the caller to put
  // after "Unable to open DEV: ".
  bool Acquire(const std::string& device, int fd, const std::string& lockDirectory,
               std::string* error);

  // Removes the lock file if it still names this process, then drops the
  // flock. Also done by the destructor, so a stop that unwinds the stack
  // leaves no lock behind.
  void Release();

  bool held() const { return fd_ >= 0; }
  const std::string& lockFile() const { return lockFile_; }  // empty when none was made

 private:
  int fd_ = -1;
  int slot_ = -1;  // in the table of lock files the process holds
  std::string lockFile_;
};

// Removes every lock file that this process still holds and that still
// names it. Runs by itself at exit() (for an end that skips destructors);
// only async-signal-safe calls, so a fatal-signal handler may call it too.
void RemoveHeldLockFiles();

// The live process that the device's lock file in lockDirectory names, or
// 0 (no lock file, a stale one, no directory). For telling who holds a
// device that refused to open.
long LockFileOwner(const std::string& device, const std::string& lockDirectory);

// The lock file's name for a device: LCK.. and the base name of the device
// the path leads to (a symbolic link such as /dev/serial/by-id/... counts
// as the device it points at).
std::string LockFileName(const std::string& device);

}  // namespace quorlink
