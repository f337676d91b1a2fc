#include "display/status_log.h"

#include <string>

#include "platform/write_all.h"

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
  WriteAll(d.logFd, line.data(), line.size());
}

}  // namespace quorlink
