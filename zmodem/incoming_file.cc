#include "zmodem/incoming_file.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "files/file_error.h"
#include "files/octal_number.h"
#include "platform/cp437.h"
#include "zmodem/file_crc.h"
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

  // The digits "0" to "9" from here on, as text.
  std::string Digits() {
    std::string digits;
    for (; AtDigit(); Skip()) digits += static_cast<char>(Peek());
    return digits;
  }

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
  info.modeDigits = in.Digits();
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

// Each character unsafe to show as one "_", and each raw byte 0x80-0x9F
// that is no part of a character too: an 8-bit terminal reads it as a C1
// control. Other bytes that are no UTF-8 are kept as they came.
std::string ReplaceUnsafeCharacters(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const Utf8Char d = DecodeUtf8At(name, at);
    if (IsUnsafeToShow(d.c)) {  // an invalid byte's c is the byte itself
      safe += '_';
    } else {
      safe.append(name.substr(at, d.length));
    }
    at += d.length;
  }
  return safe;
}

// A name that begins with "-" reads as an option to the commands later run
// on the directory (rm *): "_" goes before it.
std::string NoLeadingDash(std::string name) {
  if (!name.empty() && name[0] == '-') name.insert(0, 1, '_');
  return name;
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
    size_t length = DecodeUtf8At(text, at).length;
    if (at + length > limit) break;
    at += length;
  }
  return at;
}

std::string CleanIncomingName(std::string_view sent) {
  return CutToLimit(NoLeadingDash(ReplaceUnsafeCharacters(LastComponent(sent))));
}

std::string DosIncomingName(std::string_view sent) {
  std::string name(LastComponent(sent));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  name = NoLeadingDash(ReplaceUnsafeCharacters(name));
  size_t dot = name.find('.');
  std::string_view base = std::string_view(name).substr(0, dot);
  std::string result(base.substr(0, Utf8CutPoint(base, 8)));
  if (dot != std::string::npos) {
    std::string_view extension = std::string_view(name).substr(dot);
    result.append(extension.substr(0, Utf8CutPoint(extension, 4)));
  }
  return result;
}

// Empty, and names of spaces and dots alone ("." and ".." among them): no
// file of the current directory, or none a listing shows as a name.
bool IsRefusedName(std::string_view name) {
  return name.find_first_not_of(" .") == std::string_view::npos;
}

std::optional<int64_t> SentTime(const FileInformation& info) {
  std::optional<uint64_t> seconds = OctalValue(info.dateDigits);
  if (!seconds || *seconds == 0) return std::nullopt;
  return static_cast<int64_t>(*seconds);
}

uint32_t SentMode(const FileInformation& info) {
  std::optional<uint64_t> mode = OctalValue(info.modeDigits);
  return mode && *mode <= UINT32_MAX ? static_cast<uint32_t>(*mode) : 0;
}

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
// turned out to hold something else, kNoRoom when the file was skipped
// for want of space, -1 after a failure.
constexpr int16_t kNotRegular = ZSKIP;
constexpr int16_t kNoRoom = -2;

int16_t SkipIncomingFile(ReceiverState& r, FileOutcome::Skip why, int64_t size,
                         std::string_view message, std::string_view reason = {});

// Whether needed more bytes fit in the free space of the download
// directory; when they do not, the file is skipped (the sender is told to
// skip it and the batch goes on). A file system that does not tell its
// free space takes the file.
bool FitsOnDisk(ReceiverState& r, int64_t needed) {
  std::optional<int64_t> free = FreeBytesHere();
  if (!free || needed <= *free) return true;
  SkipIncomingFile(r, FileOutcome::Skip::kNoSpace, r.incomingSize, "Not Enough Space...",
                   "not enough space (" + std::to_string(needed) + " needed, " +
                       std::to_string(*free) + " free)");
  return false;
}

int16_t CreateFile(ReceiverState& r) {
  Link& link = *r.link;
  r.startOffset = 0;
  if (!FitsOnDisk(r, r.incomingSize)) return kNoRoom;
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
  if (!FitsOnDisk(r, r.incomingSize - localSize)) return kNoRoom;
  ReceiveOpen opened =
      OpenToReceive(*r.files, r.incomingFile, r.incomingName, ReceiveOpenMode::kExisting);
  if (opened == ReceiveOpen::kNotRegularFile) return kNotRegular;
  if (opened == ReceiveOpen::kFailed) {
    link.events->Message("Error opening " + r.incomingName);
    r.failure = "cannot be opened: " + FileErrorReason(r.files->lastErrno);
    return -1;
  }
  return 0;
}

int16_t PositionForAppend(ReceiverState& r) {
  Link& link = *r.link;
  if (!SeekFile(*r.files, r.incomingFile, r.startOffset)) {
    link.events->Message("Error positioning file");
    r.failure = "cannot be positioned";
    return -1;
  }
  link.events->Message("Recovering...");
  return 0;
}

// The copy's name: NAME.number, NAME cut (never inside a UTF-8
// character) so that the whole still fits.
std::string NumberedName(std::string_view name, int number) {
  const std::string suffix = "." + std::to_string(number);
  return std::string(name.substr(0, Utf8CutPoint(name, kNameLimit - suffix.size()))) + suffix;
}

// NAME.1, NAME.2, ...: the first that holds nothing, created so that
// nothing that appears under it meanwhile is ever written to.
constexpr int kMostCopies = 999;

int16_t ReceiveAsCopy(ReceiverState& r) {
  Link& link = *r.link;
  r.startOffset = 0;
  for (int number = 1; number <= kMostCopies; ++number) {
    const std::string name = NumberedName(r.incomingName, number);
    ReceiveOpen opened = CreateUnderFreeName(*r.files, r.incomingFile, name);
    if (opened == ReceiveOpen::kNameTaken) continue;
    if (opened == ReceiveOpen::kFailed) {
      link.events->Message("Unable to create " + name);
      r.failure = "local part differs; " + name +
                  " cannot be created: " + FileErrorReason(r.files->lastErrno);
      return -1;
    }
    r.receivedNote = "local part differs: received as " + name;
    link.events->Message(r.receivedNote);
    return 0;
  }
  link.events->Message("No Free Name for a Copy");
  r.failure = "local part differs; no free name for a copy";
  return -1;
}

// The batch goes on without this file: its bytes leave the batch figures.
int16_t SkipIncomingFile(ReceiverState& r, FileOutcome::Skip why, int64_t size,
                         std::string_view message, std::string_view reason) {
  FileOutcome outcome;
  outcome.kind = FileOutcome::Kind::kSkipped;
  outcome.skip = why;
  outcome.name = r.incomingName;
  outcome.offeredName = r.offeredName;
  outcome.size = size;
  outcome.reason = reason;
  r.link->events->FileFinished(outcome);  // the window takes it off the batch
  r.link->events->Message(message);
  return ZSKIP;
}

// Appends only to a local file that the sender confirms to be the
// beginning of the offered one. One that differs stays as it is, and the
// whole file arrives as a numbered copy; a sender that cannot say leaves
// the resume unchecked, and the result says so. A local file as long as
// the offered one is complete when it is the same (ZSKIP). The local file
// is open.
int16_t AppendIfSame(ReceiverState& r, int64_t localSize, int64_t offeredSize) {
  // An empty local file is the beginning of any file.
  LocalPart part = localSize == 0 ? LocalPart::kSame
                                  : CheckLocalPart(*r.link, *r.files, r.incomingFile,
                                                   static_cast<uint32_t>(localSize));
  const bool complete = r.incomingSizeKnown && localSize == r.incomingSize;
  switch (part) {
    case LocalPart::kDiffers:
      CloseFile(r.incomingFile);
      return ReceiveAsCopy(r);
    case LocalPart::kUnreadable:
      r.link->events->Message("Error reading " + r.incomingName);
      r.failure = "cannot be read: " + FileErrorReason(r.files->lastErrno);
      return -1;
    case LocalPart::kLinkGone:
      return -1;
    case LocalPart::kNotChecked:
      r.receivedNote = "not checked";
      break;
    case LocalPart::kSame:
      break;
  }
  if (complete) {
    CloseFile(r.incomingFile);
    return SkipIncomingFile(
        r, FileOutcome::Skip::kExists, offeredSize, "File Already Complete...",
        part == LocalPart::kSame ? "already complete" : "already complete, not checked");
  }
  return PositionForAppend(r);
}

// Under the name it is stored as: a copy's, when the local part differed.
void ShowOpenedFile(ReceiverState& r) {
  r.link->events->FileStarted(r.incomingFile.name, r.incomingSize, r.startOffset);
}

}  // namespace

int16_t OpenIncomingFile(ReceiverState& r) {
  Link& link = *r.link;
  r.startOffset = 0;
  FileInformation info = ParseFileInformation(r.receiveBuffer);
  r.incomingName =
      r.options.dosNames ? DosIncomingName(info.sentName) : CleanIncomingName(info.sentName);
  r.offeredName = info.sentName;
  r.incomingSize = static_cast<uint32_t>(std::min<int64_t>(info.size, UINT32_MAX));
  r.incomingSizeKnown = info.sizeKnown;
  r.incomingTime = SentTime(info);
  r.incomingMode = SentMode(info);
  r.failure.clear();
  r.receivedNote.clear();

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
        // Before the old file goes: it is kept when the new one cannot fit.
        if (!FitsOnDisk(r, r.incomingSize - localSize)) return ZSKIP;
        DeleteFile(r.incomingName);  // a failure shows as the create's error
        result = CreateFile(r);
        if (result == 0) link.events->Message("Overwriting File...");
        break;
      case AppendFile:
        // Only a local file no longer than this one can be its beginning.
        if (r.incomingSizeKnown && localSize > r.incomingSize) {
          return SkipIncomingFile(r, Skip::kNone, info.size, "Local File Is Longer...",
                                  "local file is longer than the one offered");
        }
        result = OpenForAppend(r, localSize);
        if (result != 0) break;
        result = AppendIfSame(r, localSize, info.size);
        if (result == ZSKIP) return ZSKIP;  // complete; reported as skipped
        break;
      case SkipFile:
        return SkipIncomingFile(r, asked ? Skip::kExists : Skip::kExistsUnasked, info.size,
                                "Skipping File...");
    }
  }
  if (holds == NameHolds::kOther || result == kNotRegular) {
    return SkipIncomingFile(r, Skip::kNameHoldsNoFile, info.size, "Not a Regular File...");
  }
  if (result == kNoRoom) return ZSKIP;  // said so already
  if (result == 0) ShowOpenedFile(r);
  return result;
}

void StampCompleteFile(ReceiverState& r) {
  if (r.incomingTime) SetFileTime(r.incomingFile, *r.incomingTime);
  if (r.incomingMode != 0) SetFilePermissions(r.incomingFile, r.incomingMode);
}

}  // namespace quorlink
