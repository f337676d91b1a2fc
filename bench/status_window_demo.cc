// Draws the status window on this terminal as it looks in the middle of a
// receive, holds it for a while, then puts the terminal back. For looking
// at the window by eye or with a terminal multiplexer's screen capture.
//
//   status_window_demo [-M] [--bare] [seconds]
//
// --bare stops after the port panel, before any field is filled in.

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "display/box.h"
#include "display/status_fields.h"
#include "display/status_screen.h"
#include "platform/terminal_screen.h"

namespace {

// The middle of a receive on a 2400 bit/s line.
void FillFields(quorlink::StatusDisplay& d, quorlink::FakeClock& clock) {
  using namespace quorlink;
  ShowMessage(d, "Getting File Information...");
  SetBatchTotals(d, 3, 50000);
  ShowTransferTime(d, 50000, 2400);
  ShowFilesRemaining(d, 3);
  ShowBytesRemaining(d, 50000);
  ShowFileName(d, "LETTER.TEX");
  ShowFileSize(d, 12345);
  ShowEstimatedTime(d, 12345, 2400);
  ShowBlockCheck(d, 1);
  ShowLastFrame(d, 10);
  for (int64_t position = 0; position <= 6144; position += 1024) {
    clock.Advance(4267);  // 1024 bytes at 2400 bit/s
    ShowMessage(d, "Receiving...");
    ShowProgress(d, position);
  }
  ShowErrorCount(d, 2);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorlink;
  bool monochrome = false, bare = false;
  int holdSeconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-M") == 0) {
      monochrome = true;
    } else if (std::strcmp(argv[i], "--bare") == 0) {
      bare = true;
    } else {
      holdSeconds = std::atoi(argv[i]);
    }
  }
  auto backend = MakeTerminalBackend(STDOUT_FILENO, TerminalHasTrueColour());
  // The transfer's time passes on a fake clock that starts now.
  FakeClock clock(SystemClock().Local());
  Console console;
  console.backend = backend.get();
  console.clock = &clock;
  StatusDisplay d;
  InitStatusScreen(d, console);
  d.monochrome = monochrome;
  HideCursor(console);
  DrawStatusScreen(d, "Receive");
  ShowPortSettings(d, "COM1", bare ? 19200 : 2400, 4, true);
  if (!bare) FillFields(d, clock);
  PresentScreen(console, true);
  sleep(holdSeconds);

  RestoreScreen(d);
  NormalCursor(console);
  PresentScreen(console, true);
  backend->Shutdown();
  return 0;
}
