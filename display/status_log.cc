#include "display/status_log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorlink {

bool HasTerminal(const StatusDisplay& d) {
  return d.console != nullptr && d.console->backend != nullptr &&
         d.console->backend->IsTerminal();
}

void LogLine(const StatusDisplay& d, std::string_view text) {
  std::string line = "quorlink: ";
  for (char c : text) {
    auto ch = static_cast<unsigned char>(c);
    if (ch == 7) continue;
    line += ch < 32 || ch == 127 ? '?' : c;
  }
  line += '\n';
  // One write per line keeps lines whole when others write to the same log.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(d.logFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace quorlink
