#include "driver/driver.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "display/box.h"
#include "display/line_printer.h"
#include "display/progress_printer.h"
#include "display/status_log.h"
#include "display/status_screen.h"
#include "display/status_window.h"
#include "driver/program_loop.h"
#include "driver/run_settings.h"
#include "driver/usage.h"
#include "files/guarded_file.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/sound.h"
#include "platform/terminal_restore.h"
#include "platform/terminal_choice.h"
#include "platform/terminal_screen.h"
#include "serial/port_hints.h"
#include "serial/serial_port.h"
#include "serial/standard_line.h"
#include "zmodem/protocol.h"
#include "zmodem/receive_session.h"
#include "zmodem/send_session.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

// The run's records. Members are destroyed in reverse order: the port is
// closed first, then the window's start-up screen comes back, then the
// keyboard's terminal mode and the screen back end.
class Program {
 public:
  ~Program();
  int Run(const ProgramParams& params);

 private:
  void StartModules();
  bool ApplyDownloadDir();
  int Refuse(const std::string& message);
  bool Transfer();

  ProgramParams params_;
  RunSettings settings_;
  std::unique_ptr<ScreenBackend> backend_;
  std::unique_ptr<Keyboard> keyboard_;
  Console console_;
  StatusDisplay status_;
  FileServices files_;
  std::unique_ptr<WindowQuestions> questions_;
  SerialPort port_;
  bool portOpened_ = false;
  // Said again on standard error once the terminal is restored, since
  // leaving the alternate screen takes the text away with it.
  std::string exitMessage_;
};

PortSettings LineSettings(const RunSettings& s) {
  PortSettings line;
  line.device = s.device;
  line.baud = s.baud;
  line.hardwareFlow = s.hardwareFlow;
  line.carrierCheck = s.carrierCheck;
  return line;
}

// Once the port is open, the start-up directory, the line, the start-up
// screen and the cursor come back; the terminal's modes always do.
Program::~Program() {
  if (portOpened_) {
    ChangeDir(files_, settings_.startDir);
    ClosePort(port_);
    RestoreScreen(status_);
    NormalCursor(console_);
  }
  if (backend_) backend_->Shutdown();
  if (!exitMessage_.empty()) std::fprintf(stderr, "%s\n", exitMessage_.c_str());
  RestoreTerminalNow();
  console_.keyboard = nullptr;
  keyboard_.reset();
  std::fflush(nullptr);
}

// The console (its back end writes nothing before the first redraw), the
// status display (keeps the empty start-up screen) and the file services.
void Program::StartModules() {
  const WindowChoice window = ChooseWindow(ReadTerminalFacts(STDOUT_FILENO));
  settings_.monochrome = settings_.monochrome || window.monochrome;
  if (window.showWindow) {
    TerminalOptions options{TerminalHasTrueColour(), window.ascii, kSpareRow,
                            kColourSet.backdropAttr};
    backend_ = MakeTerminalBackend(STDOUT_FILENO, options);
  } else {
    backend_ = std::make_unique<NullBackend>();
  }
  console_.backend = backend_.get();
  console_.clock = &SystemClock();
  console_.speaker = &SystemSpeaker();
  InitStatusScreen(status_, console_);
  questions_ = std::make_unique<WindowQuestions>(status_);
  files_.questions = questions_.get();
  files_.ignoreFileErrors = false;
}

// Puts the terminal back and says why the run cannot go on.
int Program::Refuse(const std::string& message) {
  if (backend_) backend_->Shutdown();
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

bool Program::ApplyDownloadDir() {
  const std::optional<std::string>& path = settings_.downloadDir;
  if (!path || ChangeDir(files_, *path)) return true;
  const std::string message = "Unable to Set Download Directory to " + *path + " Aborting...";
  TextScreen& screen = console_.screen;
  ClearScreen(screen);
  WriteChar(screen, 7);
  WriteText(screen, Utf8ToCp437(message));   // the path is UTF-8
  WriteLineEnd(screen);
  SetTextColor(screen, 7);
  SetTextBackground(screen, 0);
  NormalCursor(console_);
  PresentScreen(console_, true);
  ChangeDir(files_, settings_.startDir);
  exitMessage_ = message;
  return false;
}

// The session, with the window or (without a terminal) the log and the
// progress line reporting it on standard error, unless that is the line.
// A stop request unwinds to here: the cancel sequence goes out as the last
// thing on the line, and the progress line is taken away.
bool Program::Transfer() {
  RunSettings& s = settings_;
  StatusWindow window(status_);
  const bool errorIsLine = StandardErrorIsLine(port_.fd, port_.fd, STDERR_FILENO);
  LinePrinter errorOutput(STDERR_FILENO,
                          StandardErrorKind(ReadTerminalFacts(STDERR_FILENO), errorIsLine));
  StatusLog log(errorOutput);
  ProgressPrinter progress(errorOutput, *console_.clock);
  EventFanout headless(log, progress);
  TransferEvents& events = backend_->IsTerminal() ? static_cast<TransferEvents&>(window)
                                                  : static_cast<TransferEvents&>(headless);
  ProgramLoop loop(console_);
  Protocol protocol;
  protocol.port = &port_;
  protocol.wait = &loop;
  protocol.events = &events;
  protocol.files = &files_;
  protocol.lineSpeed = s.baud;
  try {
    if (s.mode == "RZ") {
      ReceiveOptions options;
      options.existingFile = s.existingFile;
      options.dosNames = s.dosNames;
      return ReceiveFiles(protocol, s.baud, options);
    }
    return SendFiles(protocol, SenderParams(s), s.baud, SendOptions{s.dosNames});
  } catch (const TransferStopped&) {
    SendCancel(protocol);
    return false;
  }
}

int Program::Run(const ProgramParams& params) {
  params_ = params;
  const CommandLine line = ReadCommandLine(params_);
  if (line.action != CommandLine::Run) return AnswerCommandLine(line);
  RunSettings& s = settings_;
  s = line.settings;
  s.startDir = CurrentDirectory();
  StartModules();
  if (s.line.kind != LineKind::kDevice) {
    return Refuse("Unable to open " + s.portText + ": this kind of line is not built in yet");
  }
  if (!s.speedGiven) s.baud = ProbeCurrentBaud(s.device);
  files_.ignoreFileErrors = s.ignoreFileErrors;
  status_.monochrome = s.monochrome;

  // From here on the terminal is the program's: keys without echo, Ctrl-C
  // and the stop signals as ESC.
  InstallStopSignals();
  keyboard_ = MakeTerminalKeyboard(STDIN_FILENO);
  console_.keyboard = keyboard_.get();
  HideCursor(console_);
  DrawStatusScreen(status_, s.mode == "RZ" ? "Receive" : "Send");
  ShowPortSettings(status_, s.portName, s.baud, s.flowMode, s.carrierCheck);

  std::string error;
  if (!OpenPort(port_, LineSettings(s), &error)) {
    return Refuse("Unable to open " + s.device + ": " + error + PortOpenHint(s.device, error));
  }
  portOpened_ = true;
  if (s.mode == "RZ" && !ApplyDownloadDir()) return 1;
  return Transfer() ? 0 : 1;
}

}  // namespace

int RunProgram(const ProgramParams& params) {
  Program program;
  return program.Run(params);
}

}  // namespace quorlink
