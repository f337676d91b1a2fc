// The fields of the status window: messages, frames, counts, bars, rates
// and times, as the protocol sides report them.
#pragma once

#include <cstdint>
#include <string_view>

#include "display/status_screen.h"

namespace quorlink {

void ShowMessage(StatusDisplay& d, std::string_view text);
// The far side has been silent for quietMs: "Waiting 12 s: try 3 of 10" in
// the message field (without a try count "Waiting 12 s for an answer"),
// and the clock and the elapsed times brought up to date.
void ShowWaiting(StatusDisplay& d, int64_t quietMs, int tryNumber, int tryLimit);
void ShowLastFrame(StatusDisplay& d, int frameCode);
void ShowProgress(StatusDisplay& d, int64_t bytesDone);
void ShowErrorCount(StatusDisplay& d, uint16_t count);
void ShowBlockCheck(StatusDisplay& d, int useCrc32);
void ShowFileName(StatusDisplay& d, std::string_view name);
void ShowFileSize(StatusDisplay& d, int64_t size);
// Where this run of the file starts (a resumed file); the rates so far
// are blanked, as nothing has moved since.
void SetFileStartOffset(StatusDisplay& d, int64_t offset);
void ShowEstimatedTime(StatusDisplay& d, int64_t bytes, int32_t baud);
void ShowTransferTime(StatusDisplay& d, int64_t bytes, int32_t baud);
void SetBatchTotals(StatusDisplay& d, int32_t fileCount, int64_t byteCount);
void ShowFilesRemaining(StatusDisplay& d, int32_t count);
void ShowBytesRemaining(StatusDisplay& d, int64_t bytes);
void ShowBatchRemaining(StatusDisplay& d, int32_t filesLeft, int64_t bytesLeft);

int64_t BlocksOf(int64_t bytes);

}  // namespace quorlink
