#include "display/status_window.h"

#include "display/box.h"
#include "display/box_keys.h"
#include "display/file_exists_prompt.h"
#include "display/screen_text.h"
#include "display/status_fields.h"
#include "files/file_error.h"

namespace quorlink {

void StatusWindow::SessionStarted(SessionKind kind, int32_t lineSpeed) {
  kind_ = kind;
  lineSpeed_ = lineSpeed;
}

void StatusWindow::BatchStarted(int32_t files, int64_t bytes) {
  SetBatchTotals(d_, files, bytes);
  ShowTransferTime(d_, bytes, lineSpeed_);
}

void StatusWindow::BatchRemaining(int32_t files, int64_t bytes) {
  filesLeft_ = files;
  ShowFilesRemaining(d_, files);
  ShowBytesRemaining(d_, bytes);
}

void StatusWindow::FileStarted(std::string_view name, int64_t size, int64_t offset) {
  // A file on its way is worth more than the rest of the opening animation.
  if (d_.console != nullptr) StopAnimation(*d_.console);
  ShowFileName(d_, name);
  ShowFileSize(d_, size);
  SetFileStartOffset(d_, offset);
  ShowEstimatedTime(d_, size - offset, lineSpeed_);
  ShowProgress(d_, 0);
}

void StatusWindow::FileStartsAt(int64_t offset) {
  SetFileStartOffset(d_, offset);
  ShowEstimatedTime(d_, d_.stats.fileSize - offset, lineSpeed_);
}

void StatusWindow::Progress(int64_t bytesDone) { ShowProgress(d_, bytesDone); }
void StatusWindow::FrameReceived(int code) { ShowLastFrame(d_, code); }
void StatusWindow::BlockCheckInUse(BlockCheck check) {
  ShowBlockCheck(d_, check == BlockCheck::kCrc32 ? 1 : 0);
}
void StatusWindow::ErrorCount(uint16_t count) { ShowErrorCount(d_, count); }
void StatusWindow::Message(std::string_view text) { ShowMessage(d_, text); }
void StatusWindow::Waiting(int64_t quietMs, int tryNumber, int tryLimit) {
  ShowWaiting(d_, quietMs, tryNumber, tryLimit);
}
// The session's own message stays; the reason is the run's last line.
void StatusWindow::GaveUp(std::string_view) {}

void StatusWindow::FileFinished(const FileOutcome& outcome) {
  // A file the receiver skips leaves the batch: its bytes come off the
  // batch's figures.
  if (kind_ != SessionKind::kReceive || outcome.kind != FileOutcome::Kind::kSkipped) return;
  TransferStats& t = d_.stats;
  t.batchBytes -= outcome.size;
  t.bytesRemaining -= outcome.size;
  ShowFilesRemaining(d_, filesLeft_ - 1);
  ShowBytesRemaining(d_, t.bytesRemaining);
  ShowTransferTime(d_, t.batchBytes, lineSpeed_);
}

void StatusWindow::BatchFinished(bool complete) {
  if (complete && kind_ == SessionKind::kReceive) ShowBatchRemaining(d_, 0, 0);
}

namespace {

// Somebody sees the question and can answer it: a keyboard, and the
// window on a terminal.
bool CanAsk(const Console& c) {
  return c.keyboard != nullptr && c.keyboard->Present() && c.backend != nullptr &&
         c.backend->IsTerminal();
}

constexpr int kYellow = 14, kWhite = 15, kRed = 4, kLightCyan = 11, kBlack = 0;
// The error box's text runs from column 18 to 59 (counted from 1), inside
// its border at columns 16 and 61 with a blank on either side.
constexpr size_t kErrorLineRoom = 42;
constexpr std::string_view kErrorLabel = "Error: ";

void WriteIn(TextScreen& s, int colour, std::string_view text) {
  SetTextColor(s, colour);
  WriteText(s, text);
}

// Screen characters of a name or path that came from elsewhere: every one
// shows as its glyph, so that none rings, moves the cursor or breaks the box.
void WriteGlyphs(TextScreen& s, int colour, std::string_view screenChars) {
  SetTextColor(s, colour);
  PutGlyphs(s, screenChars);
}

// What was being done to which file on the first row, what the system
// said on the second, the choice on the third.
void DrawFileErrorBox(Console& c, FileAction action, std::string_view name, int err) {
  ExplodeShadowBox(c, 13, 15, 17, 60, 0x4E, 11);
  TextScreen& s = c.screen;
  SetTextBackground(s, kRed);
  MoveCursor(s, 18, 15);
  WriteText(s, "\a");
  std::string_view doing = FileActionText(action);
  WriteIn(s, kYellow, doing);
  WriteText(s, " ");
  WriteGlyphs(s, kWhite, Shortened(ScreenChars(name), kErrorLineRoom - doing.size() - 1));
  MoveCursor(s, 18, 16);
  WriteIn(s, kYellow, kErrorLabel);
  WriteIn(s, kWhite, Shortened(FileErrorReason(err), kErrorLineRoom - kErrorLabel.size()));
  MoveCursor(s, 18, 17);
  WriteIn(s, kYellow, "Press ");
  WriteIn(s, kWhite, "R");
  WriteIn(s, kYellow, " to retry or ");
  WriteIn(s, kWhite, "ESC");
  WriteIn(s, kYellow, " to abort.");
  SetTextColor(s, kLightCyan);
  SetTextBackground(s, kBlack);
}

// Other keys are ignored without a sound; the screen is shown before each wait.
int ReadRetryOrAbort(Console& c) {
  BoxKeys keys(c);
  for (;;) {
    int key = keys.Next();
    if (key == kKeyEsc || key == 'R' || key == 'r') return key;
  }
}

}  // namespace

std::optional<FileExistsChoice> WindowQuestions::AskFileExists(std::string_view name,
                                                               int64_t localSize,
                                                               int64_t remoteSize) {
  if (d_.console == nullptr || !CanAsk(*d_.console))
    return headless_.AskFileExists(name, localSize, remoteSize);
  return quorlink::AskFileExists(d_, "File Exists:", name, localSize, remoteSize);
}

bool WindowQuestions::SomebodyAnswers() const {
  return d_.console != nullptr && CanAsk(*d_.console);
}

FileErrorAnswer WindowQuestions::AskFileError(FileAction action, std::string_view name, int err) {
  Console* c = d_.console;
  if (c == nullptr || c->keyboard == nullptr || !c->keyboard->Present())
    return headless_.AskFileError(action, name, err);
  ScreenCells saved = c->screen.video;
  DrawFileErrorBox(*c, action, name, err);
  int key = ReadRetryOrAbort(*c);
  c->screen.video = saved;
  PresentScreen(*c, true);
  return key == kKeyEsc ? FileErrorAnswer::kAbort : FileErrorAnswer::kRetry;
}

}  // namespace quorlink
