// Disk work through operations that never stop the program: a failure
// raises a prompt that offers retry or abort, and the outcome is a flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "platform/console.h"

namespace quorlink {

struct GuardedFile {
  int fd = -1;                 // -1 while closed
  std::string name;
};

enum class FileOpenMode { kReadOnly, kReadWrite };

struct FoundFile {
  std::string name;            // bare name, no directory
  int64_t size = 0;
  uint32_t time = 0;           // packed DOS date and time, local time
};

struct FileServices {
  Console* console = nullptr;
  bool ignoreFileErrors = false;                  // "-IE"
  FileOpenMode fileOpenMode = FileOpenMode::kReadWrite;
  bool lastFileOpOk = false;
  // The search that FindFirstFile began.
  std::vector<FoundFile> matches;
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

// Unguarded: errors are dropped.
void CloseFile(GuardedFile& file);
void SetFileTime(GuardedFile& file, uint32_t dosTime);
bool DeleteFile(const std::string& name);
bool FindFirstFile(FileServices& fs, const std::string& pattern, FoundFile& found);
bool FindNextFile(FileServices& fs, FoundFile& found);

// Free bytes of the file system of the current directory, at most 2^32 - 1.
uint32_t FreeSpaceOfCurrentDrive();

// The retry-or-abort box for one attempt of the action on the named file
// (err as the attempt returned it); true when the operation is finished.
bool FileErrorPrompt(FileServices& fs, FileAction action, const std::string& name, int err);

}  // namespace quorlink
