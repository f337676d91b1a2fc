// Holds the lock of a device the way the program does while it uses a
// line, until a stop signal comes: for the tests of the port locks.
//   lock_holder DEVICE LOCKDIR unwind   the stop unwinds the stack
//   lock_holder DEVICE LOCKDIR exit     the stop calls exit() at once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/keyboard.h"
#include "serial/port_lock.h"

namespace {

struct StopRequest {};

void HoldUntilStopped(const std::string& device, const std::string& lockDir, bool unwind) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror(device.c_str());
    std::exit(2);
  }
  quorlink::PortLock lock;
  std::string error;
  if (!lock.Acquire(device, fd, lockDir, &error)) {
    std::fprintf(stderr, "Unable to open %s: %s\n", device.c_str(), error.c_str());
    std::exit(1);
  }
  pollfd stop{quorlink::StopSignalFd(), POLLIN, 0};
  while (poll(&stop, 1, -1) <= 0) {
  }
  if (!unwind) std::exit(1);
  throw StopRequest{};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lock_holder DEVICE LOCKDIR unwind|exit\n");
    return 2;
  }
  quorlink::InstallStopSignals();
  try {
    HoldUntilStopped(argv[1], argv[2], std::string(argv[3]) == "unwind");
  } catch (const StopRequest&) {
    return 1;
  }
  return 0;
}
