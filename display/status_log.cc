#include "display/status_log.h"

#include <string>

#include "files/file_error.h"
#include "platform/cp437.h"
#include "platform/write_all.h"

namespace quorlink {

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Char d = DecodeUtf8At(text, i);
    if (d.c == '\a') {
      // left out
    } else if (!d.valid || IsUnsafeToShow(d.c)) {
      out += static_cast<char>(kUnsafeShown);
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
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
  // Negating as unsigned keeps the lowest int64_t defined: its magnitude, 9223372036854775808,
  // does not fit in int64_t.
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 commas go in at i = 1 and i = 4, with 6 and 3 digits left; i > 0 keeps 123456
    // from starting with one.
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
    case Skip::kNoSpace:
      return outcome.reason.empty() ? "not enough space" : outcome.reason;
    case Skip::kNone:
      break;
  }
  return outcome.reason.empty() ? "skipped" : outcome.reason;
}

namespace {

// The stored name, and the offered one quoted when it differs; a name
// that cannot be a file here was stored as nothing, so the offered one
// stands alone. (A hidden name, refused with its reason, is a good name.)
std::string NameForResult(const FileOutcome& outcome) {
  std::string offered = '"' + outcome.offeredName + '"';
  if (outcome.kind == FileOutcome::Kind::kSkipped &&
      outcome.skip == FileOutcome::Skip::kNameRefused && outcome.reason.empty()) {
    return offered;
  }
  if (outcome.offeredName.empty() || outcome.offeredName == outcome.name) return outcome.name;
  return outcome.name + " (sent as " + offered + ")";
}

}  // namespace

std::string ResultText(const FileOutcome& outcome) {
  const std::string bytes = WithThousands(outcome.size) + " bytes";
  std::string text = NameForResult(outcome) + ": ";
  switch (outcome.kind) {
    case FileOutcome::Kind::kReceived:
      return text + (outcome.reason.empty() ? "received" : outcome.reason) + ", " + bytes;
    case FileOutcome::Kind::kSent:
      return text + "sent, " + bytes;
    case FileOutcome::Kind::kResumed:
      text += "resumed from " + WithThousands(outcome.resumedFrom);
      if (!outcome.reason.empty()) text += " (" + outcome.reason + ")";
      return text + ", " + bytes;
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

// Said each time, even when the text is the last message's.
void StatusLog::FileErrorAborted(FileAction action, std::string_view name, int err) {
  out_.PrintLine(LogText(FileErrorText(action, name, err)));
}

void StatusLog::FileStarted(std::string_view name, int64_t size, int64_t) {
  out_.PrintLine(LogText(std::string(name) + " (" + std::to_string(size) + " bytes)"));
}

// The log has room for the whole text; a message said again is not.
void StatusLog::Message(std::string_view text) {
  // Compares raw text with the last printed message only: A, A, B, A gives three lines. File lines
  // and empty messages leave the remembered text as it is.
  if (text.empty() || text == lastMessage_) return;
  lastMessage_ = text;
  out_.PrintLine(LogText(text));
}

// Once for each try, not each second.
void StatusLog::Waiting(int64_t, int tryNumber, int tryLimit) {
  std::string text = "Waiting for the other side";
  if (tryLimit > 0)
    text += ": try " + std::to_string(tryNumber) + " of " + std::to_string(tryLimit);
  Message(text);
}

}  // namespace quorlink
