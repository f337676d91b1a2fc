#include "driver/driver.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "display/box.h"
#include "display/status_screen.h"
#include "driver/run_settings.h"
#include "driver/usage.h"
#include "files/guarded_file.h"
#include "platform/console.h"
#include "platform/sound.h"
#include "platform/terminal_screen.h"
#include "platform/terminal_choice.h"
#include "serial/port_hints.h"
#include "serial/serial_port.h"
#include "zmodem/protocol.h"
#include "zmodem/receive_session.h"
#include "zmodem/send_session.h"

namespace quorlink {

namespace {

// The program's records, one instance each; the exit routine reaches them
// here.
struct ProgramRecords {
  ProgramParams params;
  RunSettings settings;
  std::unique_ptr<ScreenBackend> backend;
  Console console;
  StatusDisplay status;
  FileServices files;
  SerialPort port;
  Protocol protocol;
  // Said again on standard error once the terminal is restored, since
  // leaving the alternate screen takes the text away with it.
  std::string exitMessage;
};

ProgramRecords& Records() {
  static ProgramRecords records;
  return records;
}

// Puts the terminal back and says why the run cannot go on.
[[noreturn]] void Refuse(ProgramRecords& r, const std::string& message) {
  if (r.backend) r.backend->Shutdown();
  std::fprintf(stderr, "%s\n", message.c_str());
  StopProgram(1);
}

// The console (its back end writes nothing before the first redraw), the
// status display (keeps the empty start-up screen) and the file services.
void StartModules(ProgramRecords& r) {
  const WindowChoice window = ChooseWindow(ReadTerminalFacts(STDOUT_FILENO));
  r.settings.monochrome = r.settings.monochrome || window.monochrome;
  if (window.showWindow) {
    TerminalOptions options{TerminalHasTrueColour(), window.ascii, kSpareRow,
                            kColourSet.backdropAttr};
    r.backend = MakeTerminalBackend(STDOUT_FILENO, options);
  } else {
    r.backend = std::make_unique<NullBackend>();
  }
  r.console.backend = r.backend.get();
  r.console.clock = &SystemClock();
  r.console.speaker = &SystemSpeaker();
  SetExitScreenBackend(r.backend.get());
  InitStatusScreen(r.status, r.console);
  r.files.console = &r.console;
  r.files.ignoreFileErrors = false;
}

void ApplyDownloadDir(ProgramRecords& r) {
  const std::optional<std::string>& path = r.settings.downloadDir;
  if (!path || ChangeDir(r.files, *path)) return;
  const std::string message = "Unable to Set Download Directory to " + *path + " Aborting...";
  TextScreen& screen = r.console.screen;
  ClearScreen(screen);
  WriteChar(screen, 7);
  WriteText(screen, message);
  WriteLineEnd(screen);
  SetTextColor(screen, 7);
  SetTextBackground(screen, 0);
  NormalCursor(r.console);
  PresentScreen(r.console, true);
  ChangeDir(r.files, r.settings.startDir);
  r.exitMessage = message;
  StopProgram(1);
}

PortSettings LineSettings(const RunSettings& s) {
  PortSettings line;
  line.device = s.device;
  line.baud = s.baud;
  line.hardwareFlow = s.hardwareFlow;
  line.carrierCheck = s.carrierCheck;
  return line;
}

}  // namespace

void RestoreOnExit(int& exitCode) {
  ProgramRecords& r = Records();
  ChangeDir(r.files, r.settings.startDir);
  ClosePort(r.port);
  RestoreScreen(r.status);
  NormalCursor(r.console);
  if (r.backend) r.backend->Shutdown();
  if (!r.exitMessage.empty()) std::fprintf(stderr, "%s\n", r.exitMessage.c_str());
  exitCode = r.settings.transferOk ? 0 : 1;
}

void RunProgram(const ProgramParams& params) {
  ProgramRecords& r = Records();
  r.params = params;
  const CommandLine line = ReadCommandLine(r.params);
  if (line.action != CommandLine::Run) StopProgram(AnswerCommandLine(line));
  RunSettings& s = r.settings;
  s = line.settings;
  s.startDir = CurrentDirectory();
  StartModules(r);
  if (s.line.kind != LineKind::kDevice) {
    Refuse(r, "Unable to open " + s.portText + ": this kind of line is not built in yet");
  }
  if (!s.speedGiven) s.baud = ProbeCurrentBaud(s.device);
  r.files.ignoreFileErrors = s.ignoreFileErrors;
  r.status.monochrome = s.monochrome;

  // From here on the terminal is the program's: keys without echo, Ctrl-C
  // and the stop signals as ESC.
  r.console.keyboard = &SystemKeyboard();
  HideCursor(r.console);
  DrawStatusScreen(r.status, s.mode == "RZ" ? "Receive" : "Send");
  ShowPortSettings(r.status, s.portName, s.baud, s.flowMode, s.carrierCheck);

  std::string error;
  if (!OpenPort(r.port, LineSettings(s), r.console, &error)) {
    Refuse(r, "Unable to open " + s.device + ": " + error + PortOpenHint(s.device, error));
  }
  r.protocol.port = &r.port;
  r.protocol.console = &r.console;
  r.protocol.status = &r.status;
  r.protocol.files = &r.files;
  r.protocol.lineSpeed = s.baud;
  InstallExitRoutine(RestoreOnExit);

  if (s.mode == "RZ") {
    ApplyDownloadDir(r);
    ReceiveOptions options;
    options.existingFile = s.existingFile;
    s.transferOk = ReceiveFiles(r.protocol, s.baud, options);
  } else {
    s.transferOk = SendFiles(r.protocol, SenderParams(s), s.baud);
  }
  StopProgram(0);
}

}  // namespace quorlink
