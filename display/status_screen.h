// The full-screen status window: its colours, panels and labels, the port
// panel, and the start-up screen put back at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace quorlink {

struct ColourScheme {
  uint8_t textFg, textBg, labelFg, labelBg, barFg, barBg, backdropAttr;
};

// Row 24 (from 0: 23) holds only the backdrop, between the panels' shadows
// and the bottom bar: the row that a terminal of 24 rows leaves out.
constexpr int kSpareRow = 23;

constexpr ColourScheme kColourSet{3, 2, 1, 2, 0, 15, 11};
constexpr ColourScheme kMonochromeSet{7, 0, 15, 0, 0, 7, 7};

// The numbers the status fields keep between calls.
struct TransferStats {
  int32_t fileStartTicks = 0;
  int32_t batchStartTicks = 0;
  bool firstFilePending = false;
  int32_t lastTicks = 0;
  int64_t fileSize = 0;
  int64_t lastFileBytes = 0;
  int fileBarCells = 0;
  int64_t batchBytes = 0;
  int64_t bytesRemaining = 0;
  int64_t batchBaseBytes = 0;
  int batchBarCells = 0;
  bool batchTotalsPending = true;
  double linkBaud = 0;
  // The rates go by the monotonic clock, in milliseconds, and count only
  // the bytes moved in this run: a resumed file's offset is left out, of
  // the file and of the batch.
  int64_t fileStartMs = 0;
  int64_t batchStartMs = 0;
  int64_t fileStartOffset = 0;
  int64_t batchResumedBytes = 0;
};

// The fields whose text changes seldom, as last written (-1: not known),
// so that the progress reports of a fast line skip writing them again.
// Whatever redraws the window forgets them.
struct ShownFields {
  int64_t fileElapsed = -1, batchElapsed = -1;  // h:m:s as seconds
  int64_t estimatedTime = -1, transferTime = -1;
  int64_t date = -1, clock = -1;
};

// The port panel's values (port, speed, flow, carrier): 8 cells each, from
// column 68 (counted from 1) of rows 18 to 21.
constexpr int kPortValueColumn = 68, kPortValueRow = 18, kPortValueCells = 8, kPortValues = 4;

struct StatusDisplay {
  Console* console = nullptr;
  bool monochrome = false;
  ColourScheme scheme = kColourSet;
  TransferStats stats;

  ScreenCells savedScreen{};  // the screen at start-up
  uint8_t savedAttr = 0x07;
  int savedColumn = 1, savedRow = 1;
  int savedWindow[4] = {1, 1, kScreenColumns, kScreenRows};

  ShownFields shown;
  // The value cells of the port panel as it opened, under whatever value
  // is written there: a shorter value then leaves nothing of a longer one.
  Cell portValuesBlank[kPortValues][kPortValueCells] = {};

  // The clock read once per millisecond at most: a fast line reports
  // progress many times within one, and the tick count moves 18 times a
  // second.
  const Clock* timeSource = nullptr;
  int64_t timeReadMs = 0;
  LocalDateTime timeOfDay{};
  int32_t ticksOfDay = 0;
};

// True when the colour set is in use (on Linux: "-M" was not given).
bool ColourMode(const StatusDisplay& d);

void InitStatusScreen(StatusDisplay& d, Console& console);
// Draws the whole window at once; on a terminal the panels' opening
// animation is left to the redraws (see PlayAnimation), without a wait.
void DrawStatusScreen(StatusDisplay& d, std::string_view modeText);
void ShowPortSettings(StatusDisplay& d, std::string_view portName, int32_t baud, uint8_t flowMode,
                      bool carrierCheck);
void RestoreScreen(StatusDisplay& d);

// Takes a box off the window: the cells as they were before it, the
// window's text colours, and the screen shown at once.
void CloseBox(StatusDisplay& d, const ScreenCells& underBox);

int32_t ReadTicks(StatusDisplay& d);
LocalDateTime TimeOfDay(StatusDisplay& d);  // the date and time of day
void ShowDate(StatusDisplay& d);
void ShowDateOf(StatusDisplay& d, const LocalDateTime& now);  // at column 2 of row 25

}  // namespace quorlink
