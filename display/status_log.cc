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

std::string WithThousands(int64_t n) {
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return n < 0 ? "-" + text : text;
}

std::string SkipText(const FileOutcome& outcome) {
  using Skip = FileOutcome::Skip;
  switch (outcome.skip) {
    case Skip::kExists: return "exists";
    case Skip::kByReceiver: return "refused by the receiver";
    case Skip::kNameRefused: return "name refused";
    case Skip::kExistsUnasked: return "exists, nobody asked";
    case Skip::kNotRegularFile: return outcome.reason.empty() ? "not a regular file" : outcome.reason;
    case Skip::kTooLarge: return "too large";
    case Skip::kNone: break;
  }
  return "skipped";
}

std::string ResultText(const FileOutcome& outcome) {
  const std::string bytes = WithThousands(outcome.size) + " bytes";
  std::string text = outcome.name + ": ";
  switch (outcome.kind) {
    case FileOutcome::Kind::kReceived: return text + "received, " + bytes;
    case FileOutcome::Kind::kSent: return text + "sent, " + bytes;
    case FileOutcome::Kind::kResumed:
      return text + "resumed from " + WithThousands(outcome.resumedFrom) + ", " + bytes;
    case FileOutcome::Kind::kSkipped:
      text += "skipped (" + SkipText(outcome) + ")";
      if (outcome.skip == FileOutcome::Skip::kExistsUnasked) text += "; -EO, -EA or -ES decide";
      if (outcome.skip == FileOutcome::Skip::kTooLarge) text += "; 4 GiB is the limit";
      return text;
    case FileOutcome::Kind::kFailed: break;
  }
  return text + "failed (" + (outcome.reason.empty() ? "transfer stopped" : outcome.reason) + ")";
}

void StatusLog::FileFinished(const FileOutcome& outcome) {
  out_.PrintLine(LogText(ResultText(outcome)));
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
