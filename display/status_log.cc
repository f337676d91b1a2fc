#include "display/status_log.h"

#include <string>

#include "platform/write_all.h"

namespace quorlink {

bool HasTerminal(const StatusDisplay& d) {
  return d.console != nullptr && d.console->backend != nullptr &&
         d.console->backend->IsTerminal();
}

void LogLine(int fd, std::string_view text) {
  std::string line = "quorlink: ";
  for (char c : text) {
    auto ch = static_cast<unsigned char>(c);
    if (ch == 7) continue;
    line += ch < 32 || ch == 127 ? '?' : c;
  }
  line += '\n';
  // One write per line keeps lines whole when others write to the same log.
  WriteAll(fd, line.data(), line.size());
}

void StatusLog::FileStarted(std::string_view name, int64_t size, int64_t) {
  LogLine(fd_, std::string(name) + " (" + std::to_string(size) + " bytes)");
}

// The log has room for the whole text; a message said again is not.
void StatusLog::Message(std::string_view text) {
  if (text.empty() || text == lastMessage_) return;
  lastMessage_ = text;
  LogLine(fd_, text);
}

}  // namespace quorlink
