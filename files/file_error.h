// The file error codes that the prompt shows, and how the system's errors
// become those codes.
#pragma once

#include <string>

namespace quorlink {

constexpr int kFileOk = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kDiskWriteError = 101;
constexpr int kFileNotOpen = 103;
constexpr int kFileNotOpenForOutput = 105;
constexpr int kWriteProtected = 150;
constexpr int kDeviceWriteFault = 160;
constexpr int kDeviceReadFault = 161;

// What the failed call was doing, where one errno means different things.
enum class FileAction { kOpen, kChangeDir, kSeek, kRead, kWrite };

// The code for errno err after a failed call on the given path (the path is
// looked at only to tell a missing file from a missing directory).
int FileErrorCode(int err, FileAction action, const std::string& path = {});

// The text after "Error: " in the prompt.
std::string FileErrorMessage(int code);

}  // namespace quorlink
