// Disk work through operations that never stop the program: a failure
// asks whether to retry or abort, and the operation returns whether it
// succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/file_questions.h"

namespace quorlink {

// Owns its descriptor: closed by CloseFile or at the latest when the
// object goes (also when a stop unwinds past it).
struct GuardedFile {
  GuardedFile() = default;
  ~GuardedFile();
  GuardedFile(const GuardedFile&) = delete;
  GuardedFile& operator=(const GuardedFile&) = delete;
  int fd = -1;  // -1 while closed
  std::string name;
};

struct FoundFile {
  std::string name;  // bare name, no directory
  int64_t size = 0;
  int64_t mtime = 0;  // the modification time, Unix seconds
  uint32_t mode = 0;  // type and permission bits, as the file system gives them
};

struct FileServices {
  FileQuestions* questions = nullptr;  // nullptr: the headless answers
  bool ignoreFileErrors = false;       // "-IE"
  // The error of the last attempt that failed, for the reason a result
  // gives after an operation returned false.
  int lastErrno = 0;
  // The search that FindFirstFile began: the directory part of its
  // pattern and the names it matched, each looked at when its turn comes.
  std::string matchPrefix;
  std::vector<std::string> matches;
  size_t nextMatch = 0;
};

// Guarded: retried while the user answers R, false after ESC.
bool ChangeDir(FileServices& fs, const std::string& path);
bool OpenForRead(FileServices& fs, GuardedFile& file, const std::string& name);
bool OpenForWrite(FileServices& fs, GuardedFile& file, const std::string& name);
bool SeekFile(FileServices& fs, GuardedFile& file, int64_t position);
bool WriteBlock(FileServices& fs, GuardedFile& file, const uint8_t* buffer, uint16_t count);
bool ReadBlock(FileServices& fs, GuardedFile& file, uint8_t* buffer, uint16_t count,
               uint16_t& bytesRead);

// What a name of the current directory holds, looked at without following
// a symbolic link; size is set for a regular file.
enum class NameHolds { kNothing, kRegularFile, kOther };
NameHolds LookAtName(const std::string& name, int64_t& size);

// Opens a file to receive into, for reading and writing at position 0:
// a new one (kCreateNew: created, never following or replacing whatever
// appeared under the name meanwhile) or an existing regular file to append
// to (kExisting). Only a regular file is ever opened: a symbolic link (a
// dangling one too), FIFO, directory or device under the name is
// kNotRegularFile, without the prompt and without waiting on it. Other
// failures are guarded as usual; kFailed after ESC.
enum class ReceiveOpenMode { kCreateNew, kExisting };
enum class ReceiveOpen { kOpened, kNotRegularFile, kFailed, kNameTaken };
ReceiveOpen OpenToReceive(FileServices& fs, GuardedFile& file, const std::string& name,
                          ReceiveOpenMode mode);
// As kCreateNew, but a name that holds anything already (also one that
// got it just now) is kNameTaken, without the prompt: the caller goes on
// to another name.
ReceiveOpen CreateUnderFreeName(FileServices& fs, GuardedFile& file, const std::string& name);

// Unguarded: errors are dropped.
void CloseFile(GuardedFile& file);
void SetFileTime(GuardedFile& file, int64_t unixSeconds);  // modification and access
// The permission bits of mode (read, write and execute for user, group and
// others; never set-user-id, set-group-id or sticky) less the umask.
void SetFilePermissions(GuardedFile& file, uint32_t mode);
bool DeleteFile(const std::string& name);
bool FindFirstFile(FileServices& fs, const std::string& pattern, FoundFile& found);
bool FindNextFile(FileServices& fs, FoundFile& found);

// Why a pattern that FindFirstFile found nothing for gives no file.
struct NoFileFound {
  bool notRegularFile = false;  // it names a directory, a device, a FIFO...
  std::string text;             // "no such file", "a directory", ...
};
NoFileFound WhyNoFileFound(const std::string& pattern);

// Free bytes of the file system of the current directory, as an ordinary
// user may fill them; empty when the file system does not tell.
std::optional<int64_t> FreeBytesHere();
// The same at most 2^32 - 1, and 0 when unknown.
uint32_t FreeSpaceOfCurrentDrive();

// After an attempt of the action on the named file that gave err (as the
// attempt returned it): done (it succeeded, or errors are ignored),
// aborted (the answer to the question), or to be tried again.
enum class FileAttemptEnd { kDone, kAborted, kTryAgain };
FileAttemptEnd SettleFileError(FileServices& fs, FileAction action, const std::string& name,
                               int err);

}  // namespace quorlink
