#include "files/file_error.h"

#include <sys/stat.h>

#include <cerrno>

namespace quorlink {

namespace {

bool ParentIsDirectory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;   // the current directory
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int FileErrorCode(int err, FileAction action, const std::string& path) {
  switch (err) {
    case 0:
      return kFileOk;
    case ENOENT:
      if (action == FileAction::kChangeDir) return kPathNotFound;
      return ParentIsDirectory(path) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case EROFS:
      return kWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EBADF:
      // Writing through a descriptor opened for reading only.
      return action == FileAction::kWrite ? kFileNotOpenForOutput : kFileNotOpen;
    case EIO:
      return action == FileAction::kWrite ? kDeviceWriteFault : kDeviceReadFault;
    default:
      break;
  }
  // Any other error is shown by its number; the few numbers that would land
  // on a named code of their own (network file systems) count as faults of
  // the device.
  if (err >= 100 && err <= 106) {
    return action == FileAction::kWrite ? kDeviceWriteFault : kDeviceReadFault;
  }
  return err;
}

std::string FileErrorMessage(int code) {
  switch (code) {
    case 100: return "Disk read error";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Invalid numeric format";
    case 150: return "Disk is write protected";
    case 151: return "Unknown unit";
    case 152: return "Drive not ready";
    case 153: return "Unknown command";
    case 154: return "CRC error in data";
    case 155: return "Bad drive request structure length";
    case 156: return "Disk seek error";
    case 157: return "Unknown media type";
    case 158: return "Sector not found";
    case 159: return "Printer out of paper";
    case 160: return "Device write fault";
    case 161: return "Device read fault";
    case 162: return "Hardware failure";
    default: return "General Error " + std::to_string(code);
  }
}

}  // namespace quorlink
