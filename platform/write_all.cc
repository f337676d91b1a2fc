/*
 * Writes whole buffers to a descriptor, and reopens a terminal through /proc to get separate file
 * status flags.
 */
#include "platform/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quorlink {

void WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

int OpenTerminalNonBlocking(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int own = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat was {
  }, is{};
  // A pipe or plain file can be reopened too, so the result must be a character device with the
  // same device number as fd.
  if (fstat(fd, &was) != 0 || fstat(own, &is) != 0 || !S_ISCHR(is.st_mode) ||
      was.st_rdev != is.st_rdev) {
    close(own);
    return -1;
  }
  return own;
}

}  // namespace quorlink
