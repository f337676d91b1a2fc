#include "zmodem/incoming_file.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "files/dos_time.h"
#include "files/file_error.h"
#include "zmodem/timed_input.h"

namespace quorlink {

namespace {

// An extension longer than this is no extension: a long name is cut at
// its end like any other.
constexpr size_t kLongestKeptExtension = 32;
constexpr int64_t kLargeNumber = INT64_MAX / 16;

int64_t AddDigit(int64_t value, int digit) {
  return value >= kLargeNumber / 10 ? kLargeNumber : value * 10 + digit;
}

// A cursor over the subpacket that reads a NUL at and past its end.
class InfoReader {
 public:
  explicit InfoReader(const uint8_t (&buffer)[kSubpacketMax]) : buffer_(buffer) {}
  uint8_t Peek() const { return pos_ < kSubpacketMax ? buffer_[pos_] : 0; }
  void Skip() {
    if (pos_ < kSubpacketMax) ++pos_;
  }
  bool AtDigit() const { return Peek() >= '0' && Peek() <= '9'; }

  // Saturates at kLargeNumber: nothing larger is told apart.
  int64_t Decimal() {
    int64_t value = 0;
    for (; AtDigit(); Skip()) value = AddDigit(value, Peek() - '0');
    return value;
  }

  // The byte after a field; true when another field follows.
  bool SeparatorThenMore() {
    bool more = Peek() == ' ';
    if (more) Skip();
    return more;
  }

 private:
  const uint8_t (&buffer_)[kSubpacketMax];
  size_t pos_ = 0;
};

std::string RawName(InfoReader& in) {
  std::string name;
  for (; in.Peek() != 0; in.Skip()) name += static_cast<char>(in.Peek());
  in.Skip();
  return name;
}

// Size digits end at a space or a NUL; other bytes count as digits would.
// Returns false when a NUL ended them: the information stops there.
// The number ends at the first byte that is not a digit; the field runs on
// to the space. The size is known only when the field holds digits alone.
bool ReadSize(InfoReader& in, int64_t& size, bool& known) {
  known = in.AtDigit();
  size = in.Decimal();
  known = known && (in.Peek() == ' ' || in.Peek() == 0);
  while (in.Peek() != ' ' && in.Peek() != 0) in.Skip();
  bool more = in.Peek() != 0;
  in.Skip();
  return more;
}

bool ReadDate(InfoReader& in, std::string& digits) {
  for (; in.AtDigit(); in.Skip()) digits += static_cast<char>(in.Peek());
  bool more = in.Peek() != 0;
  in.Skip();
  return more;
}

void ReadBatchFigures(InfoReader& in, FileInformation& info) {
  in.Decimal();  // mode
  if (!in.SeparatorThenMore()) return;
  in.Decimal();  // serial number
  if (!in.SeparatorThenMore()) return;
  info.filesLeft = static_cast<int32_t>(std::min<int64_t>(in.Decimal(), INT32_MAX));
  if (!in.SeparatorThenMore()) return;
  info.bytesLeft = in.Decimal();
}

void CompleteBatchFigures(FileInformation& info) {
  if (info.filesLeft == 0 || info.bytesLeft == 0) {
    info.filesLeft = 1;
    info.bytesLeft = info.size;
  }
  if (info.bytesLeft == info.size) info.filesLeft = 1;
}

}  // namespace

namespace {

// Only the part after the last separator: the file always lands in the
// current directory.
std::string_view LastComponent(std::string_view path) {
  size_t separator = path.find_last_of("/\\:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

void ReplaceControlBytes(std::string& name) {
  for (char& c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
}

bool IsContinuation(std::string_view text, size_t at, unsigned char low = 0x80,
                    unsigned char high = 0xBF) {
  if (at >= text.size()) return false;
  auto byte = static_cast<unsigned char>(text[at]);
  return byte >= low && byte <= high;
}

// The length of the valid UTF-8 character at text[at]; 0 when the bytes
// there are none (a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, a character cut short).
size_t Utf8CharLength(std::string_view text, size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (!IsContinuation(text, at + 1, low, high)) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(text, at + i)) return 0;
  }
  return length;
}

std::string CutToLimit(std::string_view name) {
  if (name.size() <= kNameLimit) return std::string(name);
  size_t dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kLongestKeptExtension) {
    extension = name.substr(dot);
  }
  std::string_view stem = name.substr(0, name.size() - extension.size());
  std::string cut(stem.substr(0, Utf8CutPoint(stem, kNameLimit - extension.size())));
  return cut.append(extension);
}

}  // namespace

size_t Utf8CutPoint(std::string_view text, size_t limit) {
  size_t at = 0;
  while (at < text.size()) {
    size_t length = std::max<size_t>(Utf8CharLength(text, at), 1);
    if (at + length > limit) break;
    at += length;
  }
  return at;
}

std::string CleanIncomingName(std::string_view sent) {
  std::string name = CutToLimit(LastComponent(sent));
  ReplaceControlBytes(name);
  return name;
}

std::string DosIncomingName(std::string_view sent) {
  std::string name(LastComponent(sent));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  ReplaceControlBytes(name);
  size_t dot = name.find('.');
  std::string_view base = std::string_view(name).substr(0, dot);
  std::string result(base.substr(0, Utf8CutPoint(base, 8)));
  if (dot != std::string::npos) {
    std::string_view extension = std::string_view(name).substr(dot);
    result.append(extension.substr(0, Utf8CutPoint(extension, 4)));
  }
  return result;
}

bool IsRefusedName(std::string_view name) { return name.empty() || name == "." || name == ".."; }

FileInformation ParseFileInformation(const uint8_t (&buffer)[kSubpacketMax]) {
  FileInformation info;
  InfoReader in(buffer);
  info.sentName = RawName(in);
  if (ReadSize(in, info.size, info.sizeKnown) && ReadDate(in, info.dateDigits))
    ReadBatchFigures(in, info);
  CompleteBatchFigures(info);
  return info;
}

namespace {

// In a session that the far side started, nobody here chose the files: a
// name that starts with "." (.bashrc, .ssh) could change how this machine
// behaves, and is refused unless the run allows it.
bool HiddenNameRefused(const ReceiverState& r) {
  return r.options.farStarted && !r.options.allowHiddenNames && r.incomingName.starts_with('.');
}

// The answer given in advance, or the user's (a skip when nobody can
// answer). A stop request while the question is open stops the transfer.
FileExistsChoice ChooseForExistingFile(ReceiverState& r, int64_t localSize) {
  if (r.options.existingFile) return *r.options.existingFile;
  if (!r.files->questions->SomebodyAnswers()) return SkipFile;
  std::optional<FileExistsChoice> choice =
      r.files->questions->AskFileExists(r.incomingName, localSize, r.incomingSize);
  if (!choice) throw TransferStopped{};
  return *choice;
}

// CreateFile and OpenForAppend: 0 when open, kNotRegular when the name
// turned out to hold something else, -1 after a failure.
constexpr int16_t kNotRegular = ZSKIP;

int16_t CreateFile(ReceiverState& r) {
  Link& link = *r.link;
  r.startOffset = 0;
  ReceiveOpen opened =
      OpenToReceive(*r.files, r.incomingFile, r.incomingName, ReceiveOpenMode::kCreateNew);
  if (opened == ReceiveOpen::kNotRegularFile) return kNotRegular;
  if (opened == ReceiveOpen::kFailed) {
    link.events->Message("Unable to create " + r.incomingName);
    r.failure = "cannot be created: " + FileErrorReason(r.files->lastErrno);
    return -1;
  }
  return 0;
}

// localSize is below 4 GiB (see OpenIncomingFile).
int16_t OpenForAppend(ReceiverState& r, int64_t localSize) {
  Link& link = *r.link;
  r.startOffset = static_cast<uint32_t>(localSize);
  ReceiveOpen opened =
      OpenToReceive(*r.files, r.incomingFile, r.incomingName, ReceiveOpenMode::kExisting);
  if (opened == ReceiveOpen::kNotRegularFile) return kNotRegular;
  if (opened == ReceiveOpen::kFailed) {
    link.events->Message("Error opening " + r.incomingName);
    r.failure = "cannot be opened: " + FileErrorReason(r.files->lastErrno);
    return -1;
  }
  if (!SeekFile(*r.files, r.incomingFile, r.startOffset)) {
    link.events->Message("Error positioning file");
    r.failure = "cannot be positioned";
    return -1;
  }
  link.events->Message("Recovering...");
  return 0;
}

// The batch goes on without this file: its bytes leave the batch figures.
int16_t SkipIncomingFile(ReceiverState& r, FileOutcome::Skip why, int64_t size,
                         std::string_view message, std::string_view reason = {}) {
  FileOutcome outcome;
  outcome.kind = FileOutcome::Kind::kSkipped;
  outcome.skip = why;
  outcome.name = r.incomingName;
  outcome.size = size;
  outcome.reason = reason;
  r.link->events->FileFinished(outcome);  // the window takes it off the batch
  r.link->events->Message(message);
  return ZSKIP;
}

void ShowOpenedFile(ReceiverState& r) {
  r.link->events->FileStarted(r.incomingName, r.incomingSize, r.startOffset);
}

}  // namespace

int16_t OpenIncomingFile(ReceiverState& r) {
  Link& link = *r.link;
  r.startOffset = 0;
  FileInformation info = ParseFileInformation(r.receiveBuffer);
  r.incomingName =
      r.options.dosNames ? DosIncomingName(info.sentName) : CleanIncomingName(info.sentName);
  r.incomingSize = static_cast<uint32_t>(std::min<int64_t>(info.size, UINT32_MAX));
  r.incomingSizeKnown = info.sizeKnown;
  r.incomingTime = UnixOctalToDosTime(info.dateDigits);
  r.failure.clear();

  if (r.firstFileOfBatch) {
    link.events->BatchStarted(info.filesLeft, info.bytesLeft);
    r.firstFileOfBatch = false;
  }
  link.events->BatchRemaining(info.filesLeft, info.bytesLeft);

  using Skip = FileOutcome::Skip;
  if (IsRefusedName(r.incomingName)) {
    return SkipIncomingFile(r, Skip::kNameRefused, info.size, "File Name Refused...");
  }
  if (HiddenNameRefused(r)) {
    return SkipIncomingFile(r, Skip::kNameRefused, info.size, "Hidden Name Refused...",
                            "hidden name");
  }
  // Positions on the line end below 4 GiB.
  if (info.size > kLargestPosition) {
    return SkipIncomingFile(r, Skip::kTooLarge, info.size, "File Too Large...");
  }

  // Only a regular file is ever written: a link, FIFO, directory or
  // device under the name is left alone.
  int64_t localSize = 0;
  NameHolds holds = LookAtName(r.incomingName, localSize);
  int16_t result = 0;
  if (holds == NameHolds::kNothing) {
    result = CreateFile(r);
  } else if (holds == NameHolds::kRegularFile) {
    bool asked = r.options.existingFile || r.files->questions->SomebodyAnswers();
    FileExistsChoice choice = ChooseForExistingFile(r, localSize);
    if (choice == AppendFile && localSize > kLargestPosition) {
      return SkipIncomingFile(r, Skip::kTooLarge, info.size, "File Too Large...");
    }
    switch (choice) {
      case OverwriteFile:
        DeleteFile(r.incomingName);  // a failure shows as the create's error
        result = CreateFile(r);
        if (result == 0) link.events->Message("Overwriting File...");
        break;
      case AppendFile:
        // Only a shorter local file can be the beginning of this one.
        if (r.incomingSizeKnown && localSize == r.incomingSize) {
          return SkipIncomingFile(r, Skip::kExists, info.size, "File Already Complete...",
                                  "already complete");
        }
        if (r.incomingSizeKnown && localSize > r.incomingSize) {
          return SkipIncomingFile(r, Skip::kNone, info.size, "Local File Is Longer...",
                                  "local file is longer than the one offered");
        }
        result = OpenForAppend(r, localSize);
        break;
      case SkipFile:
        return SkipIncomingFile(r, asked ? Skip::kExists : Skip::kExistsUnasked, info.size,
                                "Skipping File...");
    }
  }
  if (holds == NameHolds::kOther || result == kNotRegular) {
    return SkipIncomingFile(r, Skip::kNameHoldsNoFile, info.size, "Not a Regular File...");
  }
  if (result == 0) ShowOpenedFile(r);
  return result;
}

}  // namespace quorlink
