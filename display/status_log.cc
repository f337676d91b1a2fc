#include "display/status_log.h"

#include <string>

#include "platform/write_all.h"

namespace quorlink {

bool HasTerminal(const StatusDisplay& d) {
  return d.console != nullptr && d.console->backend != nullptr &&
         d.console->backend->IsTerminal();
}

// TODO: one sanitiser for all log text (escape sequences in UTF-8, C1
// controls) is to replace this.
std::string PrintableText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    auto ch = static_cast<unsigned char>(c);
    if (ch == 7) continue;
    shown += ch < 32 || ch == 127 ? '?' : c;
  }
  return shown;
}

std::string LogText(std::string_view text) { return "quorlink: " + PrintableText(text); }

void LogLine(int fd, std::string_view text) {
  std::string line = LogText(text) + '\n';
  // One write per line keeps lines whole when others write to the same log.
  WriteAll(fd, line.data(), line.size());
}

void StatusLog::FileStarted(std::string_view name, int64_t size, int64_t) {
  out_.PrintLine(LogText(std::string(name) + " (" + std::to_string(size) + " bytes)"));
}

// The log has room for the whole text; a message said again is not.
void StatusLog::Message(std::string_view text) {
  if (text.empty() || text == lastMessage_) return;
  lastMessage_ = text;
  out_.PrintLine(LogText(text));
}

}  // namespace quorlink
