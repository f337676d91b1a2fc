#include "display/status_fields.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "display/screen_text.h"
#include "display/transfer_rate.h"

namespace quorlink {

namespace {

constexpr int kMessageLength = 27;
constexpr int kNameLength = 14;
constexpr int kFileBarCells = 16;
constexpr int kBatchBarCells = 14;
constexpr int kTicksPerSecond = 18;  // 18.2, counted as 18
// The largest time the ten-cell fields can hold: 9999:59:59.
constexpr double kLongestDuration = 10000.0 * 3600 - 1;

// Value columns and field widths of the two panels.
constexpr int kFileColumn = 20, kFileWidth = 17;
constexpr int kBatchColumn = 62, kBatchWidth = 10;

const char* const kFrameNames[] = {
    "ZNOCARRIER", "ZTIMEOUT  ", "ZERROR    ", "ZRQINIT   ", "ZRINIT    ", "ZSINIT    ",
    "ZACK      ", "ZFILE     ", "ZSKIP     ", "ZNAK      ", "ZABORT    ", "ZFIN      ",
    "ZRPOS     ", "ZDATA     ", "ZEOF      ", "ZFERR     ", "ZCRC      ", "ZCHALLENGE",
    "ZCOMPL    ", "ZCAN      ", "ZFREECNT  ", "ZCOMMAND  ", "ZSTDERR   ",
};
constexpr int kFirstFrameCode = -3, kLastFrameCode = 19;

TextScreen& Screen(StatusDisplay& d) { return d.console->screen; }

void UseBarColours(StatusDisplay& d) { SetColours(Screen(d), d.scheme.barFg, d.scheme.barBg); }
void UseTextColours(StatusDisplay& d) { SetColours(Screen(d), d.scheme.textFg, d.scheme.textBg); }

void ShowFileNumber(StatusDisplay& d, int row, int64_t value) {
  PutField(Screen(d), kFileColumn, row, kFileWidth, Digits(value).text());
}

void ShowBatchNumber(StatusDisplay& d, int row, int64_t value) {
  PutField(Screen(d), kBatchColumn, row, kBatchWidth, Digits(value).text());
}

// Hours:minutes:seconds in a ten-cell field. A time that comes out at zero
// shows one second, and so does a whole minute or hour on its seconds.
// shown remembers the field's text, as seconds, across calls.
void ShowDuration(StatusDisplay& d, double seconds, int column, int row, int64_t& shown) {
  if (!(seconds <= kLongestDuration)) seconds = kLongestDuration;  // NaN too
  // A negative time counts no hours or minutes; its seconds come out at
  // one below.
  double h = std::max(0.0, std::trunc(seconds / 3600));
  seconds -= h * 3600;
  double m = std::max(0.0, std::trunc(seconds / 60));
  seconds -= m * 60;
  if (seconds <= 0) seconds = 1;
  auto hours = static_cast<int64_t>(h), minutes = static_cast<int64_t>(m),
       secs = static_cast<int64_t>(std::trunc(seconds));
  int64_t key = (hours * 60 + minutes) * 60 + secs;
  if (key == shown) return;
  shown = key;
  TextScreen& s = Screen(d);
  MoveCursor(s, column, row);
  PutTwoDigits(s, hours);
  PutText(s, ":");
  PutTwoDigits(s, minutes);
  PutText(s, ":");
  PutTwoDigits(s, secs);
  PutRepeated(s, ' ', column + 10 - CursorColumn(s));
}

// The time of day in 12-hour form, ending at column 79 of the bottom bar,
// in the current colours.
void ShowClock(StatusDisplay& d, const LocalDateTime& now) {
  int64_t key = now.hour * 60 + now.minute;
  if (key == d.shown.clock) return;
  d.shown.clock = key;
  TextScreen& s = Screen(d);
  int hour = now.hour;
  MoveCursor(s, 72, kScreenRows);
  int shown = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
  if (shown < 10) PutText(s, " ");
  PutNumber(s, shown);
  PutText(s, ":");
  PutTwoDigits(s, now.minute);
  PutText(s, hour < 12 ? " am" : " pm");
}

// The elapsed fields count whole seconds of ticks, so the first second
// shows as one (see ShowDuration).
int32_t WholeSecondsSince(int32_t startTicks, int32_t nowTicks) {
  return (nowTicks - startTicks) / kTicksPerSecond;
}

void RefreshTimes(StatusDisplay& d) {
  TransferStats& t = d.stats;
  t.lastTicks = ReadTicks(d);
  ShowDuration(d, WholeSecondsSince(t.fileStartTicks, t.lastTicks), kFileColumn, 14,
               d.shown.fileElapsed);
  ShowDuration(d, WholeSecondsSince(t.batchStartTicks, t.lastTicks), kBatchColumn, 12,
               d.shown.batchElapsed);
  // The clock was read for the ticks just now.
  const LocalDateTime& now = d.timeOfDay;
  UseBarColours(d);
  int64_t date = (now.year * 13 + now.month) * 32 + now.day;
  if (date != d.shown.date) {
    d.shown.date = date;
    ShowDateOf(d, now);
  }
  ShowClock(d, now);
  UseTextColours(d);
}

// Draws a bar of filled cells from its first cell on; the empty bar is
// drawn first only when the filled part has to shrink.
void DrawBar(StatusDisplay& d, int column, int row, int width, int& shownCells, int cells) {
  TextScreen& s = Screen(d);
  if (shownCells > cells) {
    SetTextColor(s, d.scheme.labelFg);
    MoveCursor(s, column, row);
    PutRepeated(s, kLightShade, width);
    SetTextColor(s, d.scheme.textFg);
  }
  shownCells = cells;
  MoveCursor(s, column, row);
  PutRepeated(s, kFullBlock, cells);
}

// Filled cells of a bar for done out of total, kept inside the bar even
// when done runs past the total.
int BarCells(int64_t done, int64_t total, int width) {
  int64_t cells = done * width / total;
  return static_cast<int>(std::clamp<int64_t>(cells, 0, width));
}

void ShowFileCount(StatusDisplay& d, int64_t count) { ShowBatchNumber(d, 4, count); }

void ShowByteCount(StatusDisplay& d, int64_t bytes) {
  ShowBatchNumber(d, 6, bytes);
  ShowBatchNumber(d, 8, BlocksOf(bytes));
}

void WriteBytesRemaining(StatusDisplay& d, int64_t bytes) {
  ShowBatchNumber(d, 7, bytes);
  ShowBatchNumber(d, 9, BlocksOf(bytes));
}

// The totals of the batch: its counts, and the bytes its bar and
// projections start from.
void WriteBatchTotals(StatusDisplay& d, int32_t fileCount, int64_t byteCount) {
  TransferStats& t = d.stats;
  t.batchBytes = t.bytesRemaining = t.batchBaseBytes = byteCount;
  t.batchTotalsPending = false;
  t.batchBarCells = 0;
  ShowFileCount(d, fileCount);
  ShowByteCount(d, byteCount);
}

double FileSeconds(const StatusDisplay& d) { return (d.timeReadMs - d.stats.fileStartMs) / 1000.0; }

double BatchSeconds(const StatusDisplay& d) {
  return (d.timeReadMs - d.stats.batchStartMs) / 1000.0;
}

int32_t LineSpeed(const StatusDisplay& d) { return static_cast<int32_t>(d.stats.linkBaud); }

// Rate and efficiency, once a whole second of the file has passed; blank
// fields before.
void ShowRates(StatusDisplay& d, int64_t bytesDone) {
  TransferStats& t = d.stats;
  PutField(Screen(d), kBatchColumn, 10, kBatchWidth, "");
  int64_t cps = CharactersPerSecond(bytesDone - t.fileStartOffset, FileSeconds(d), LineSpeed(d));
  if (cps < 0) {
    PutField(Screen(d), kFileColumn, 11, kFileWidth, "");
    return;
  }
  PutField(Screen(d), kFileColumn, 11, kFileWidth, Digits(cps).text());
  // Without a known line speed there is nothing to compare the rate with.
  int64_t efficiency = EfficiencyPercent(cps, LineSpeed(d));
  if (efficiency < 0) return;
  MoveCursor(Screen(d), kBatchColumn, 10);
  PutNumber(Screen(d), efficiency);
  PutText(Screen(d), "%");
}

// The whole file's and the whole batch's times at the rate so far, of the
// bytes this run moves.
void ShowProjections(StatusDisplay& d, int64_t bytesDone) {
  TransferStats& t = d.stats;
  int64_t fileMoved = bytesDone - t.fileStartOffset;
  int64_t batchMoved = t.batchBaseBytes - t.bytesRemaining - t.batchResumedBytes;
  if (fileMoved <= 0 || batchMoved <= 0) return;
  ShowDuration(
      d, ProjectedSeconds(BatchSeconds(d), t.batchBaseBytes - t.batchResumedBytes, batchMoved),
      kBatchColumn, 11, d.shown.transferTime);
  ShowDuration(d, ProjectedSeconds(FileSeconds(d), t.fileSize - t.fileStartOffset, fileMoved),
               kFileColumn, 13, d.shown.estimatedTime);
}

// The time the bytes take on the line at ten bits a byte.
void ShowLineTime(StatusDisplay& d, int64_t bytes, int32_t baud, int column, int row,
                  int64_t& shown) {
  if (baud <= 0) return;
  ShowDuration(d, bytes * 10.0 / baud, column, row, shown);
}

}  // namespace

int64_t BlocksOf(int64_t bytes) { return bytes / 128 + (bytes % 128 != 0 ? 1 : 0); }

void ShowMessage(StatusDisplay& d, std::string_view text) {
  TextScreen& s = Screen(d);
  MoveCursor(s, 19, 20);
  // A message may carry a name: 27 characters of UTF-8, not bytes. A BEL
  // of the message's own rings, counts as one of them and takes no cell.
  size_t left = kMessageLength;
  for (std::string_view rest = text; left > 0 && !rest.empty();) {
    const size_t bell = rest.find('\a');
    const std::string shown = ScreenChars(rest.substr(0, bell), left);
    PutGlyphs(s, shown);
    left -= shown.size();
    if (bell == std::string_view::npos || left == 0) break;
    PutText(s, "\a");
    --left;
    rest.remove_prefix(bell + 1);
  }
  PutRepeated(s, ' ', static_cast<int>(left));
  UseBarColours(d);
  ShowClock(d, TimeOfDay(d));
  UseTextColours(d);
  PresentScreen(*d.console);
}

void ShowWaiting(StatusDisplay& d, int64_t quietMs, int tryNumber, int tryLimit) {
  std::string text = "Waiting " + std::to_string(quietMs / 1000) + " s";
  if (tryLimit > 0) {
    text += ": try " + std::to_string(tryNumber) + " of " + std::to_string(tryLimit);
  } else {
    text += " for an answer";
  }
  // Before the first file the elapsed fields have nothing to count from.
  if (!d.stats.firstFilePending) RefreshTimes(d);
  ShowMessage(d, text);
}

void ShowLastFrame(StatusDisplay& d, int frameCode) {
  if (frameCode < kFirstFrameCode || frameCode > kLastFrameCode) return;
  PutTextAt(Screen(d), kFileColumn, 12, kFrameNames[frameCode - kFirstFrameCode]);
  PresentScreen(*d.console);
}

void ShowErrorCount(StatusDisplay& d, uint16_t count) {
  ShowFileNumber(d, 10, count);
  PresentScreen(*d.console);
}

void ShowBlockCheck(StatusDisplay& d, int useCrc32) {
  PutTextAt(Screen(d), kFileColumn, 9, useCrc32 == 1 ? "CRC-32    " : "CRC-16    ");
  PresentScreen(*d.console);
}

void ShowFileName(StatusDisplay& d, std::string_view name) {
  TransferStats& t = d.stats;
  TextScreen& s = Screen(d);
  t.fileStartTicks = ReadTicks(d);
  t.fileStartMs = d.timeReadMs;
  t.lastFileBytes = 0;
  t.fileStartOffset = 0;
  if (t.firstFilePending) {
    t.batchStartTicks = t.fileStartTicks;
    t.batchStartMs = t.fileStartMs;
    t.batchResumedBytes = 0;
    t.firstFilePending = false;
  }
  // The name is the sender's to choose: every character shows as its glyph,
  // a bell too, so that no name rings or shifts the field.
  const std::string shown = ScreenChars(name, kNameLength);
  MoveCursor(s, kFileColumn, 4);
  PutGlyphs(s, shown);
  PutRepeated(s, ' ', kFileWidth - static_cast<int>(shown.size()));
  t.fileBarCells = 0;
  SetTextColor(s, d.scheme.labelFg);
  MoveCursor(s, kFileColumn, 15);
  PutRepeated(s, kLightShade, kFileBarCells);
  SetTextColor(s, d.scheme.textFg);
  PresentScreen(*d.console);
}

void ShowFileSize(StatusDisplay& d, int64_t size) {
  d.stats.fileSize = size;
  ShowFileNumber(d, 5, size);
  ShowFileNumber(d, 7, BlocksOf(size));
  PresentScreen(*d.console);
}

void SetFileStartOffset(StatusDisplay& d, int64_t offset) {
  TransferStats& t = d.stats;
  t.batchResumedBytes += offset - t.fileStartOffset;
  t.fileStartOffset = offset;
  PutField(Screen(d), kFileColumn, 11, kFileWidth, "");
  PutField(Screen(d), kBatchColumn, 10, kBatchWidth, "");
  PresentScreen(*d.console);
}

void ShowEstimatedTime(StatusDisplay& d, int64_t bytes, int32_t baud) {
  ShowLineTime(d, bytes, baud, kFileColumn, 13, d.shown.estimatedTime);
  PresentScreen(*d.console);
}

void ShowTransferTime(StatusDisplay& d, int64_t bytes, int32_t baud) {
  ShowLineTime(d, bytes, baud, kBatchColumn, 11, d.shown.transferTime);
  PresentScreen(*d.console);
}

void SetBatchTotals(StatusDisplay& d, int32_t fileCount, int64_t byteCount) {
  WriteBatchTotals(d, fileCount, byteCount);
  PresentScreen(*d.console);
}

void ShowFilesRemaining(StatusDisplay& d, int32_t count) {
  ShowBatchNumber(d, 5, count);
  PresentScreen(*d.console);
}

void ShowBytesRemaining(StatusDisplay& d, int64_t bytes) {
  WriteBytesRemaining(d, bytes);
  PresentScreen(*d.console);
}

void ShowBatchRemaining(StatusDisplay& d, int32_t filesLeft, int64_t bytesLeft) {
  if (d.stats.batchTotalsPending) WriteBatchTotals(d, filesLeft, bytesLeft);
  ShowFilesRemaining(d, filesLeft);
}

void ShowProgress(StatusDisplay& d, int64_t bytesDone) {
  TransferStats& t = d.stats;
  ShowFileNumber(d, 6, bytesDone);
  ShowFileNumber(d, 8, BlocksOf(bytesDone));
  if (t.fileSize > 0) {
    DrawBar(d, kFileColumn, 15, kFileBarCells, t.fileBarCells,
            BarCells(bytesDone, t.fileSize, kFileBarCells));
  }
  RefreshTimes(d);
  ShowRates(d, bytesDone);
  t.bytesRemaining -= bytesDone - t.lastFileBytes;
  WriteBytesRemaining(d, t.bytesRemaining);
  if (t.batchBytes > 0) {
    DrawBar(d, kBatchColumn, 13, kBatchBarCells, t.batchBarCells,
            BarCells(t.batchBytes - t.bytesRemaining, t.batchBytes, kBatchBarCells));
  }
  ShowProjections(d, bytesDone);
  t.lastFileBytes = bytesDone;
  PresentScreen(*d.console);
}

}  // namespace quorlink
