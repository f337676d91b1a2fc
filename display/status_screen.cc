#include "display/status_screen.h"

#include "display/box.h"
#include "display/screen_text.h"

namespace quorlink {

namespace {

constexpr int kBoxDelayMs = 11;
constexpr uint8_t kFrameAttr = 0x77;

// A panel: its frame with a shadow, the box one cell inside (none for the
// message panel), and its labels from the given column and row on.
struct Panel {
  int top, left, bottom, right;  // frame, counted from 0
  bool innerBox;
  int labelColumn, firstLabelRow;
  const char* const* labels;
  int labelCount;
};

const char* const kFileLabels[] = {
    "      File Name:",
    "      File Size:",
    "  Bytes Xferred:",
    "    File Blocks:",
    " Blocks Xferred:",
    "    Block Check:",
    "    Error Count:",
    "    Average CPS:",
    "     Last Frame:",
    " Estimated Time:",
    "   Elapsed Time:",
    "  File Progress: \xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0 ",
};
const char* const kMessageLabels[] = {
    "  Last Message:                            ",
    " Transfer Mode:                            ",
};
const char* const kBatchLabels[] = {
    "       File Count:",
    "  Files Remaining:",
    "       Byte Count:",
    "  Bytes Remaining:",
    "      Block Count:",
    " Blocks Remaining:",
    "       Efficiency:",
    "    Transfer Time:",
    "     Elapsed Time:",
    "Transfer Progress: \xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0 ",
};
const char* const kPortLabels[] = {
    "          Port:",
    "     Baud Rate:",
    "  Flow Control:",
    "Carrier Detect:",
};

const Panel kFilePanel{2, 1, 15, 36, true, 3, 4, kFileLabels, 12};
const Panel kMessagePanel{18, 1, 21, 45, false, 3, 20, kMessageLabels, 2};
const Panel kBatchPanel{2, 40, 13, 76, true, 43, 4, kBatchLabels, 10};
const Panel kPortPanel{16, 49, 21, 76, true, 52, 18, kPortLabels, 4};

void DrawPanel(StatusDisplay& d, const Panel& p) {
  Console& c = *d.console;
  ExplodeShadowBox(c, p.top, p.left, p.bottom, p.right, kFrameAttr, kBoxDelayMs);
  if (p.innerBox) {
    ExplodeBox(c, p.top + 1, p.left + 1, p.bottom - 1, p.right - 1, ColourMode(d) ? 0x22 : 0x00,
               kBoxDelayMs);
  }
  // The message panel has no inner box: its two label lines paint the whole
  // inside, on the inner boxes' colour.
  SetColours(c.screen, d.scheme.labelFg, p.innerBox ? d.scheme.labelBg : ColourMode(d) ? 2 : 0);
  for (int i = 0; i < p.labelCount; ++i) {
    PutTextAt(c.screen, p.labelColumn, p.firstLabelRow + i, p.labels[i]);
  }
}

void DrawBackdrop(StatusDisplay& d) {
  ScreenCells buffer;
  for (Cell& cell : buffer.cell) cell = Cell{kLightShade, d.scheme.backdropAttr};
  for (int column = 0; column < kScreenColumns; ++column) {
    buffer.cell[column] = Cell{kFullBlock, d.scheme.barBg};
    buffer.cell[(kScreenRows - 1) * kScreenColumns + column] = Cell{kFullBlock, d.scheme.barBg};
  }
  d.console->screen.video = buffer;
}

void WriteCentered(TextScreen& s, int row, std::string_view text, int fg, int bg) {
  MoveCursor(s, (kScreenColumns - static_cast<int>(text.size())) / 2, row);
  SetColours(s, fg, bg);
  PutText(s, text);
}

// Reads the clock at most once per millisecond (see StatusDisplay).
void ReadClock(StatusDisplay& d) {
  Clock& clock = *d.console->clock;
  int64_t now = clock.NowMs();
  if (&clock == d.timeSource && now == d.timeReadMs) return;
  d.timeSource = &clock;
  d.timeReadMs = now;
  d.timeOfDay = clock.Local();
  d.ticksOfDay = TickCount(clock);
}

void SetDefaultPalette(TextScreen& s) {
  for (int reg = 0; reg < 16; ++reg) SetPaletteRegister(s, reg, kDefaultPalette[reg]);
}

}  // namespace

bool ColourMode(const StatusDisplay& d) { return !d.monochrome; }

void InitStatusScreen(StatusDisplay& d, Console& console) {
  d.console = &console;
  d.monochrome = false;
  d.stats = TransferStats{};
  d.savedScreen = console.screen.video;
  d.timeSource = nullptr;
  d.shown = ShownFields{};
}

void DrawStatusScreen(StatusDisplay& d, std::string_view modeText) {
  TextScreen& s = d.console->screen;
  d.scheme = ColourMode(d) ? kColourSet : kMonochromeSet;
  if (ColourMode(d)) {
    // Labels full red, values light yellow, both on dark red; frames white.
    SetPaletteRegister(s, 1, 36);
    SetPaletteRegister(s, 2, 32);
    SetPaletteRegister(s, 3, 62);
    SetPaletteRegister(s, 7, 63);
    SetPaletteRegister(s, 11, 13);
  }
  d.stats.firstFilePending = true;
  d.shown = ShownFields{};
  d.savedColumn = CursorColumn(s);
  d.savedRow = CursorRow(s);
  d.savedAttr = s.attr;
  d.savedWindow[0] = s.windowLeft;
  d.savedWindow[1] = s.windowTop;
  d.savedWindow[2] = s.windowRight;
  d.savedWindow[3] = s.windowBottom;

  DrawBackdrop(d);
  WriteCentered(s, 1, " Ostrevane ZMODEM 1.0 ", 0, 15);
  PutTextAt(s, 29, kScreenRows, "Press ");
  SetColours(s, ColourMode(d) ? 4 : 0, d.scheme.barBg);
  PutText(s, "Esc");
  SetTextColor(s, d.scheme.barFg);
  PutText(s, "ape to abort");
  ShowDate(d);

  // The panels open with their animation, played by the redraws from here
  // on, so that drawing the window never holds up the line.
  StartAnimation(*d.console);
  DrawPanel(d, kFilePanel);
  DrawPanel(d, kMessagePanel);
  SetColours(s, d.scheme.textFg, d.scheme.textBg);
  PutTextAt(s, 19, 21, "ZMODEM ");
  PutText(s, modeText);
  DrawPanel(d, kBatchPanel);
  DrawPanel(d, kPortPanel);
  for (int value = 0; value < kPortValues; ++value) {
    for (int cell = 0; cell < kPortValueCells; ++cell) {
      d.portValuesBlank[value][cell] =
          CellAt(s, kPortValueRow - 1 + value, kPortValueColumn - 1 + cell);
    }
  }
  SetColours(s, d.scheme.textFg, d.scheme.textBg);
  PlayAnimation(*d.console);
  PresentScreen(*d.console);
}

void ShowPortSettings(StatusDisplay& d, std::string_view portName, int32_t baud, uint8_t flowMode,
                      bool carrierCheck) {
  TextScreen& s = d.console->screen;
  SetTextColor(s, d.scheme.textFg);
  // Each value goes over its cells as the panel opened. A longer name (a
  // device's by-id name, a peer's address) loses its middle, marked by "~".
  auto put = [&](int row, std::string_view screenChars) {
    const int value = row - kPortValueRow;
    for (int cell = 0; cell < kPortValueCells; ++cell)
      CellAt(s, row - 1, kPortValueColumn - 1 + cell) = d.portValuesBlank[value][cell];
    MoveCursor(s, kPortValueColumn, row);
    PutGlyphs(s, screenChars);
  };
  put(18, Shortened(ScreenChars(portName), kPortValueCells, "~"));
  // "Unknown": a pipe, a socket, a pseudo-terminal without -S
  put(19, baud > 0 ? Digits(baud).text() : "Unknown");
  d.stats.linkBaud = baud;
  put(20, flowMode == 4 ? "Hardware" : "None");
  put(21, carrierCheck ? "On" : "Off");
  PresentScreen(*d.console);
}

void RestoreScreen(StatusDisplay& d) {
  TextScreen& s = d.console->screen;
  SetWindow(s, d.savedWindow[0], d.savedWindow[1], d.savedWindow[2], d.savedWindow[3]);
  s.attr = d.savedAttr;
  WriteChar(s, 7);
  s.video = d.savedScreen;
  d.shown = ShownFields{};
  if (ColourMode(d)) SetDefaultPalette(s);
  MoveCursor(s, d.savedColumn, d.savedRow);
  // The program is ending: show it now, and ring the bell.
  PresentScreen(*d.console, true);
}

int32_t ReadTicks(StatusDisplay& d) {
  ReadClock(d);
  return d.ticksOfDay;
}

LocalDateTime TimeOfDay(StatusDisplay& d) {
  ReadClock(d);
  return d.timeOfDay;
}

void ShowDate(StatusDisplay& d) { ShowDateOf(d, TimeOfDay(d)); }

void ShowDateOf(StatusDisplay& d, const LocalDateTime& now) {
  TextScreen& s = d.console->screen;
  MoveCursor(s, 2, kScreenRows);
  PutTwoDigits(s, now.month);
  PutText(s, "/");
  PutTwoDigits(s, now.day);
  PutText(s, "/");
  PutNumber(s, now.year < 2000 ? now.year - 1900 : now.year - 2000);
}

void CloseBox(StatusDisplay& d, const ScreenCells& underBox) {
  TextScreen& s = d.console->screen;
  s.video = underBox;
  SetTextColor(s, d.scheme.textFg);
  SetTextBackground(s, d.scheme.textBg);
  PresentScreen(*d.console, true);
}

}  // namespace quorlink
