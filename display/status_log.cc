#include "display/status_log.h"

#include <string>

#include "platform/write_all.h"

namespace quorlink {

bool HasTerminal(const StatusDisplay& d) {
  return d.console != nullptr && d.console->backend != nullptr && d.console->backend->IsTerminal();
}

namespace {

// The length of the valid UTF-8 sequence at text[at], 0 when that byte
// starts none: no overlong forms, no surrogates, nothing past U+10FFFF.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto ch = static_cast<unsigned char>(text[i]);
    size_t length = Utf8SequenceLength(text, i);
    // U+0080 to U+009F is C2 80 to C2 9F.
    bool control = ch < 0x20 || ch == 0x7F ||
                   (length == 2 && ch == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (ch == 7) {
      // left out
    } else if (length == 0 || control) {
      out += '?';
    } else {
      out.append(text.substr(i, length));
    }
    i += length == 0 ? 1 : length;
  }
  return out;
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
    case Skip::kExists:
      return outcome.reason.empty() ? "exists" : outcome.reason;
    case Skip::kByReceiver:
      return "refused by the receiver";
    case Skip::kNameRefused:
      return outcome.reason.empty() ? "name refused" : outcome.reason;
    case Skip::kNameHoldsNoFile:
      return "the name holds no regular file";
    case Skip::kExistsUnasked:
      return "exists, nobody asked";
    case Skip::kNotRegularFile:
      return outcome.reason.empty() ? "not a regular file" : outcome.reason;
    case Skip::kTooLarge:
      return "too large";
    case Skip::kNone:
      break;
  }
  return outcome.reason.empty() ? "skipped" : outcome.reason;
}

std::string ResultText(const FileOutcome& outcome) {
  const std::string bytes = WithThousands(outcome.size) + " bytes";
  std::string text = outcome.name + ": ";
  switch (outcome.kind) {
    case FileOutcome::Kind::kReceived:
      return text + "received, " + bytes;
    case FileOutcome::Kind::kSent:
      return text + "sent, " + bytes;
    case FileOutcome::Kind::kResumed:
      return text + "resumed from " + WithThousands(outcome.resumedFrom) + ", " + bytes;
    case FileOutcome::Kind::kSkipped:
      text += "skipped (" + SkipText(outcome) + ")";
      if (outcome.skip == FileOutcome::Skip::kExistsUnasked) text += "; -EO, -EA or -ES decide";
      if (outcome.skip == FileOutcome::Skip::kTooLarge) text += "; 4 GiB is the limit";
      return text;
    case FileOutcome::Kind::kFailed:
      break;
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
