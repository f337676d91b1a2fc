#include "zmodem/incoming_file.h"

#include <optional>

#include "display/file_exists_prompt.h"
#include "display/status_fields.h"
#include "files/dos_time.h"
#include "zmodem/timed_input.h"

namespace quorlink {

namespace {

constexpr size_t kMaxNameLength = 255;

// A cursor over the subpacket that reads a NUL at and past its end.
class InfoReader {
 public:
  explicit InfoReader(const uint8_t (&buffer)[kSubpacketMax]) : buffer_(buffer) {}
  uint8_t Peek() const { return pos_ < kSubpacketMax ? buffer_[pos_] : 0; }
  void Skip() { if (pos_ < kSubpacketMax) ++pos_; }
  bool AtDigit() const { return Peek() >= '0' && Peek() <= '9'; }

  int32_t Decimal() {
    uint32_t value = 0;
    for (; AtDigit(); Skip()) value = value * 10 + (Peek() - '0');
    return static_cast<int32_t>(value);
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
  for (; in.Peek() != 0; in.Skip()) {
    if (name.size() < kMaxNameLength) name += static_cast<char>(in.Peek());
  }
  in.Skip();
  return name;
}

// Size digits end at a space or a NUL; other bytes count as digits would.
// Returns false when a NUL ended them: the information stops there.
bool ReadSize(InfoReader& in, int32_t& size) {
  uint32_t value = 0;
  for (; in.Peek() != ' ' && in.Peek() != 0; in.Skip()) value = value * 10 + (in.Peek() - 48u);
  size = static_cast<int32_t>(value);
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
  info.filesLeft = in.Decimal();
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

std::string CleanIncomingName(std::string_view sent) {
  std::string name(sent.substr(0, kMaxNameLength));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  size_t colon = name.rfind(':');
  if (colon != std::string::npos) name.erase(0, colon + 1);
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot).substr(0, 8);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot, 4);
  return base + extension;
}

bool IsRefusedName(std::string_view name) { return name.empty() || name == "." || name == ".."; }

FileInformation ParseFileInformation(const uint8_t (&buffer)[kSubpacketMax]) {
  FileInformation info;
  InfoReader in(buffer);
  info.name = CleanIncomingName(RawName(in));
  if (ReadSize(in, info.size) && ReadDate(in, info.dateDigits)) ReadBatchFigures(in, info);
  CompleteBatchFigures(info);
  return info;
}

namespace {

// Somebody sees the question and can answer it: a keyboard, and the
// window on a terminal.
bool CanAsk(const Console& c) {
  return c.keyboard != nullptr && c.keyboard->Present() && c.backend != nullptr &&
         c.backend->IsTerminal();
}

// The answer given in advance, the user's, or a skip when nobody can answer.
FileExistsChoice ChooseForExistingFile(ReceiverState& r, int64_t localSize) {
  Protocol& p = *r.p;
  if (r.options.existingFile) return *r.options.existingFile;
  if (!CanAsk(*p.console)) return SkipFile;
  std::optional<FileExistsChoice> choice =
      AskFileExists(*p.status, "File Exists:", r.incomingName, static_cast<int32_t>(localSize),
                    r.incomingSize);
  if (!choice) CancelAndStop(p);
  return *choice;
}

// CreateFile and OpenForAppend: 0 when open, kNotRegular when the name
// turned out to hold something else, -1 after a failure.
constexpr int16_t kNotRegular = ZSKIP;

int16_t CreateFile(ReceiverState& r) {
  Protocol& p = *r.p;
  r.startOffset = 0;
  ReceiveOpen opened =
      OpenToReceive(*p.files, r.incomingFile, r.incomingName, ReceiveOpenMode::kCreateNew);
  if (opened == ReceiveOpen::kNotRegularFile) return kNotRegular;
  if (opened == ReceiveOpen::kFailed) {
    ShowMessage(*p.status, "Unable to create " + r.incomingName);
    return -1;
  }
  return 0;
}

int16_t OpenForAppend(ReceiverState& r, int64_t localSize) {
  Protocol& p = *r.p;
  r.startOffset = static_cast<int32_t>(localSize);
  ReceiveOpen opened =
      OpenToReceive(*p.files, r.incomingFile, r.incomingName, ReceiveOpenMode::kExisting);
  if (opened == ReceiveOpen::kNotRegularFile) return kNotRegular;
  if (opened == ReceiveOpen::kFailed) {
    ShowMessage(*p.status, "Error opening " + r.incomingName);
    return -1;
  }
  if (!SeekFile(*p.files, r.incomingFile, r.startOffset)) {
    ShowMessage(*p.status, "Error positioning file");
    return -1;
  }
  ShowMessage(*p.status, "Recovering...");
  return 0;
}

// The batch goes on without this file: its bytes leave the batch figures.
int16_t SkipIncomingFile(ReceiverState& r, int32_t filesLeft, std::string_view message) {
  StatusDisplay& d = *r.p->status;
  d.stats.batchBytes -= r.incomingSize;
  d.stats.bytesRemaining -= r.incomingSize;
  ShowFilesRemaining(d, filesLeft - 1);
  ShowBytesRemaining(d, d.stats.bytesRemaining);
  ShowTransferTime(d, d.stats.batchBytes, r.p->lineSpeed);
  ShowMessage(d, message);
  return ZSKIP;
}

void ShowOpenedFile(ReceiverState& r, const FileInformation& info) {
  StatusDisplay& d = *r.p->status;
  ShowFileName(d, r.incomingName);
  ShowFileSize(d, r.incomingSize);
  ShowEstimatedTime(d, static_cast<int64_t>(r.incomingSize) - r.startOffset, r.p->lineSpeed);
  ShowProgress(d, 0);
  ShowBatchRemaining(d, info.filesLeft, static_cast<int64_t>(info.bytesLeft) - r.startOffset);
}

}  // namespace

int16_t OpenIncomingFile(ReceiverState& r) {
  Protocol& p = *r.p;
  StatusDisplay& d = *p.status;
  r.startOffset = 0;
  FileInformation info = ParseFileInformation(r.receiveBuffer);
  r.incomingName = info.name;
  r.incomingSize = info.size;
  r.incomingTime = UnixOctalToDosTime(info.dateDigits);

  if (r.firstFileOfBatch) {
    SetBatchTotals(d, info.filesLeft, info.bytesLeft);
    ShowTransferTime(d, info.bytesLeft, p.lineSpeed);
    r.firstFileOfBatch = false;
  }
  ShowFilesRemaining(d, info.filesLeft);
  ShowBytesRemaining(d, info.bytesLeft);

  if (IsRefusedName(r.incomingName)) {
    return SkipIncomingFile(r, info.filesLeft, "File Name Refused...");
  }

  // Only a regular file is ever written: a link, FIFO, directory or
  // device under the name is left alone.
  int64_t localSize = 0;
  NameHolds holds = LookAtName(r.incomingName, localSize);
  int16_t result = 0;
  if (holds == NameHolds::kNothing) {
    result = CreateFile(r);
  } else if (holds == NameHolds::kRegularFile) {
    switch (ChooseForExistingFile(r, localSize)) {
      case OverwriteFile:
        DeleteFile(r.incomingName);  // a failure shows as the create's error
        result = CreateFile(r);
        if (result == 0) ShowMessage(d, "Overwriting File...");
        break;
      case AppendFile:
        result = OpenForAppend(r, localSize);
        break;
      case SkipFile:
        return SkipIncomingFile(r, info.filesLeft, "Skipping File...");
    }
  }
  if (holds == NameHolds::kOther || result == kNotRegular) {
    return SkipIncomingFile(r, info.filesLeft, "Not a Regular File...");
  }
  if (result == 0) ShowOpenedFile(r, info);
  return result;
}

}  // namespace quorlink
