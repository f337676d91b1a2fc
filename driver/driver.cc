#include "driver/driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "display/box.h"
#include "display/line_printer.h"
#include "display/path_prompt.h"
#include "display/progress_printer.h"
#include "display/receive_prompt.h"
#include "display/status_fields.h"
#include "display/status_log.h"
#include "display/status_screen.h"
#include "display/status_window.h"
#include "driver/line_opening.h"
#include "driver/program_loop.h"
#include "driver/run_settings.h"
#include "driver/terminal_mode.h"
#include "driver/transfer_record.h"
#include "driver/usage.h"
#include "files/guarded_file.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/sound.h"
#include "platform/stop_signals.h"
#include "platform/terminal_choice.h"
#include "platform/terminal_restore.h"
#include "platform/terminal_screen.h"
#include "serial/standard_line.h"
#include "serial/unique_fd.h"
#include "zmodem/link.h"
#include "zmodem/receive_session.h"
#include "zmodem/send_session.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

// The run's records. Members are destroyed in reverse order: the line is
// closed first, then the window's start-up screen comes back, then the
// keyboard's terminal mode and the screen back end.
// Why the directory cannot be entered (its system error), or "".
std::string DirectoryProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (access(path.c_str(), X_OK) != 0) return std::strerror(errno);
  return "";
}

// At the end, how long standard error's terminal may take nothing before
// the log lines it has not taken are given up.
constexpr int kPrinterStallMs = 3000;

class Program : public TerminalTransfers {
 public:
  ~Program() override;
  int Run(const ProgramParams& params);

  // For term and wrap: one transfer each, in a window of its own.
  TerminalTransferResult Receive(Line& line, bool farStarted) override;
  TerminalTransferResult Send(Line& line) override;

 private:
  void OpenWindow(Direction direction, int32_t speedShown);
  bool ApplyDownloadDir();
  int Refuse(const std::string& message);
  bool Transfer(Line& line, int32_t speed, Direction direction, bool farStarted = false);
  bool ZmodemSession(Link& link, int32_t speed, Direction direction, bool farStarted,
                     bool* noSender);
  TerminalTransferResult TransferInWindow(Line& line, Direction direction, bool farStarted);
  bool AcceptFarSend();
  bool OpenTheLine();
  bool AnythingToSend();

  ProgramParams params_;
  RunSettings settings_;
  // The window's terminal: standard output and input, or for a line on
  // standard input and output the controlling terminal when it is another
  // device (then terminal_ holds it); -1 without one.
  UniqueFd terminal_;
  int screenFd_ = STDOUT_FILENO;
  int keyFd_ = STDIN_FILENO;
  std::unique_ptr<ScreenBackend> backend_;
  std::unique_ptr<Keyboard> keyboard_;
  Console console_;
  StatusDisplay status_;
  FileServices files_;
  std::unique_ptr<WindowQuestions> questions_;
  OpenedLine line_;
  bool portOpened_ = false;
  bool errorIsLine_ = false;  // standard error is the line's device: nothing goes there
  // Then the headless answers' log outside a transfer.
  UnsaidAnswers unsaidAnswers_;
  // Said again on standard error once the terminal is restored, since
  // leaving the alternate screen takes the text away with it.
  std::string exitMessage_;
  // The account of the transfer, said on standard error last.
  std::vector<std::string> summary_;
  bool stopped_ = false;  // the last transfer was stopped (ESC, a signal, the leave keys)
};

// Once the port is open, the start-up directory, the line, the start-up
// screen and the cursor come back; the terminal's modes always do.
Program::~Program() {
  if (portOpened_) {
    ChangeDir(files_, settings_.startDir);
    line_.line.reset();
    line_.terminalMode.reset();
    line_.lock.reset();
    RestoreScreen(status_);
    NormalCursor(console_);
  }
  if (backend_) backend_->Shutdown();
  if (!exitMessage_.empty() && !errorIsLine_) std::fprintf(stderr, "%s\n", exitMessage_.c_str());
  std::fflush(stderr);
  for (const std::string& line : summary_) LogLine(STDERR_FILENO, line);
  RestoreTerminalNow();
  console_.keyboard = nullptr;
  keyboard_.reset();
  std::fflush(nullptr);
}

// The window for a transfer that way, for the run or (term, wrap) for one
// transfer: the console (its back end writes nothing before the first
// redraw), the status display (keeps the empty start-up screen), the file
// services and the keyboard, then the title and the port panel.
void Program::OpenWindow(Direction direction, int32_t speedShown) {
  const RunSettings& s = settings_;
  status_ = StatusDisplay{};
  if (s.line.kind == LineKind::kStandardIo) {
    terminal_ = OpenSeparateTerminal(STDIN_FILENO, STDOUT_FILENO);
    screenFd_ = keyFd_ = terminal_.get();
  }
  const WindowChoice window = ChooseWindow(ReadTerminalFacts(screenFd_));
  settings_.monochrome = s.monochrome || window.monochrome;
  if (window.showWindow) {
    TerminalOptions options{TerminalHasTrueColour(), window.ascii, kSpareRow,
                            kColourSet.backdropAttr, s.monochrome};
    backend_ = MakeTerminalBackend(screenFd_, options);
  } else {
    backend_ = std::make_unique<NullBackend>();
  }
  console_.backend = backend_.get();
  console_.clock = &SystemClock();
  console_.speaker = &SystemSpeaker();
  InitStatusScreen(status_, console_);
  status_.monochrome = s.monochrome;
  questions_ = std::make_unique<WindowQuestions>(status_);
  files_.questions = questions_.get();
  files_.ignoreFileErrors = s.ignoreFileErrors;
  keyboard_ = MakeTerminalKeyboard(keyFd_);
  console_.keyboard = keyboard_.get();
  // In term and wrap, keys typed before the transfer were meant for the far
  // side (a command still being typed when it started): none may answer the
  // session's boxes. The new keyboard has read none yet; they are read, not
  // flushed, so that the leave keys among them still count.
  if (s.mode->IsTerminal()) DropTypedKeys(keyFd_);
  HideCursor(console_);
  DrawStatusScreen(status_, TransferTitle(direction));
  ShowPortSettings(status_, s.portName, speedShown, s.flowMode, s.carrierCheck);
}

// Puts the terminal back and says why the run cannot go on, as every
// other message: behind the program's name.
int Program::Refuse(const std::string& message) {
  if (backend_) backend_->Shutdown();
  std::fprintf(stderr, "quorlink: %s\n", message.c_str());
  return 1;
}

bool Program::ApplyDownloadDir() {
  const std::optional<std::string>& path = settings_.downloadDir;
  if (!path || ChangeDir(files_, *path)) return true;
  const std::string message = "Unable to Set Download Directory to " + *path + " Aborting...";
  TextScreen& screen = console_.screen;
  ClearScreen(screen);
  WriteChar(screen, 7);
  WriteText(screen, Utf8ToCp437(message));  // the path is UTF-8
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
// progress line reporting it on standard error, unless that is the line,
// and the record keeping its account. A stop request unwinds to here: the
// cancel sequence goes out as the last thing on the line, and the progress
// line is taken away. True when every file was moved or skipped by
// somebody's choice.
bool Program::Transfer(Line& line, int32_t speed, Direction direction, bool farStarted) {
  RunSettings& s = settings_;
  const bool window = backend_->IsTerminal();
  StatusWindow windowEvents(status_);
  const bool errorIsLine = StandardErrorIsLine(line.ReadFd(), line.WriteFd(), STDERR_FILENO);
  LinePrinter errorOutput(STDERR_FILENO,
                          StandardErrorKind(ReadTerminalFacts(STDERR_FILENO), errorIsLine));
  StatusLog log(errorOutput);
  HeadlessAnswersInLog answersInLog(*questions_, log);
  ProgressPrinter progress(errorOutput, *console_.clock);
  EventFanout headless(log, progress);
  TransferRecord record(*console_.clock);
  EventFanout events(window ? static_cast<TransferEvents&>(windowEvents) : headless, record);
  ProgramLoop loop(console_);
  Link link;
  link.line = &line;
  link.wait = &loop;
  link.events = &events;
  link.lineSpeed = speed;
  // A shell's line may pass through ssh, cu or rlogin, which read a "~"
  // after a newline as their escape: no newline goes out in a frame.
  if (s.line.kind == LineKind::kStandardIo || s.mode->IsTerminal())
    link.escapeMode = EscapeMode::kNewlines;
  link.answerTimeoutMs = s.answerTimeoutSeconds * 1000;
  bool ok = false;
  bool noSender = false;
  try {
    // The line's output waits are passes of the loop while the session
    // runs; the cancel after a stop goes out with the plain wait.
    OutputWaitScope outputWaits(line, loop);
    switch (s.mode->protocol) {
      case Protocol::kZmodem:
        ok = ZmodemSession(link, speed, direction, farStarted, &noSender);
        break;
    }
    if (!ok && !line.CarrierPresent()) record.LineLost();
  } catch (const TransferStopped& stop) {
    stopped_ = !stop.noAnswer;
    if (stop.noAnswer) {
      record.NoAnswer();
    } else if (StopSignalPending()) {
      record.StoppedBySignal();
    } else {
      record.StoppedByUser();
    }
    record.BatchFinished(false);
    SendCancel(link);
  }
  if (loop.stopSeen()) stopped_ = true;  // ESC while the session was cancelling itself
  // Headless, each result was said as the file ended: the last line
  // follows them. With the window, all wait until the screen is back.
  if (window) {
    if (!errorIsLine) summary_ = record.Summary(true);
  } else {
    for (const std::string& line : record.Summary(false)) errorOutput.PrintLine(LogText(line));
  }
  if (noSender) {
    const std::string line = "nothing received: no sender answered after " +
                             std::to_string(kFarStartedTries) + " tries (the far side only " +
                             "printed the start of a transfer)";
    if (window) {
      summary_.push_back(line);
    } else {
      errorOutput.PrintLine(LogText(line));
    }
  }
  // The progress line goes, and what a stalled terminal has not taken yet
  // is waited for while it takes something.
  errorOutput.ClearProgress();
  ProgramLoop::WaitForPrinter(errorOutput, kPrinterStallMs);
  return ok && record.Succeeded();
}

// The session of the mode's protocol; noSender: a far-started download
// that no sender answered.
bool Program::ZmodemSession(Link& link, int32_t speed, Direction direction, bool farStarted,
                            bool* noSender) {
  const RunSettings& s = settings_;
  if (direction == Direction::kReceive) {
    ReceiveOptions options;
    options.existingFile = s.existingFile;
    options.dosNames = s.dosNames;
    // The second closing exchange is for a cable that stays up after the
    // sender is done. On standard input and output the sender has gone
    // back to its shell by then, which would take the headers as typing.
    options.secondFinish = !s.mode->IsTerminal() && s.line.kind != LineKind::kStandardIo;
    // In term and wrap the far side may be a shell that only prints.
    options.sendAttention = !s.mode->IsTerminal();
    options.farStarted = farStarted;
    options.allowHiddenNames = s.allowHiddenNames;
    ReceiveReport report;
    const bool ok = ReceiveFiles(link, files_, speed, options, &report);
    *noSender = report.noSender;
    return ok;
  }
  return SendFiles(link, files_, s.paths, speed, SendOptions{s.dosNames});
}

TerminalTransferResult Program::Receive(Line& line, bool farStarted) {
  return TransferInWindow(line, Direction::kReceive, farStarted);
}
TerminalTransferResult Program::Send(Line& line) {
  return TransferInWindow(line, Direction::kSend, false);
}

// Files that the far side sends by itself come in only when the user says
// so in the box, or -A said so for the run; without a window nobody can
// say so, and they are refused.
bool Program::AcceptFarSend() {
  if (settings_.acceptFarSends) return true;
  const std::string dir = CurrentDirectory();
  if (backend_->IsTerminal() && keyboard_->Present()) {
    if (AskToReceive(status_, dir)) return true;
    summary_ = {"refused the files that the far side wanted to send into " + dir};
  } else {
    summary_ = {"refused the files that the far side wanted to send into " + dir +
                ": nobody could be asked (-A receives them unasked)"};
  }
  return false;
}

// The window comes up for the transfer and goes again, with the keyboard's
// terminal mode, so that the terminal is the relay's once more.
TerminalTransferResult Program::TransferInWindow(Line& line, Direction direction, bool farStarted) {
  RunSettings& s = settings_;
  s.baud = line.Speed();
  OpenWindow(direction, s.baud);

  bool ok = false;
  bool cancel = false;
  stopped_ = false;
  bool refused = false;
  const bool receiving = direction == Direction::kReceive;
  if (receiving) {
    cancel = !ApplyDownloadDir();
    if (!cancel && farStarted) cancel = refused = !AcceptFarSend();
    if (!cancel) ok = Transfer(line, line.Speed(), direction, farStarted);
  } else {
    const char* home = std::getenv("HOME");
    std::optional<std::vector<std::string>> paths = AskPathsToSend(status_, home ? home : "");
    cancel = !paths;
    if (paths) {
      s.paths = std::move(*paths);
      ok = Transfer(line, line.Speed(), direction);
    }
  }
  if (cancel) {
    Link link;
    ProgramLoop loop(console_);
    StatusWindow window(status_);
    link.line = &line;
    link.wait = &loop;
    link.events = &window;
    SendCancel(link);
  }
  ChangeDir(files_, s.startDir);
  RestoreScreen(status_);
  NormalCursor(console_);
  backend_->Shutdown();
  backend_.reset();
  console_.backend = nullptr;
  console_.keyboard = nullptr;
  keyboard_.reset();
  TerminalTransferResult result;
  result.ok = ok;
  result.end = refused ? TerminalTransferEnd::kRefused
               : ok    ? TerminalTransferEnd::kDone
                       : TerminalTransferEnd::kFailed;
  // Stopped in the window, or ESC in the path box: the user's cancel.
  if (!ok && !refused && (stopped_ || (!receiving && cancel)))
    result.end = TerminalTransferEnd::kCancelled;
  if (LeaveRequested()) result.end = TerminalTransferEnd::kLeave;
  result.summary = std::move(summary_);
  summary_.clear();
  return result;
}

// Opens the line and shows what it is in the port panel. A wait for a TCP
// connection ends with ESC or a stop signal, and so does the run.
bool Program::OpenTheLine() {
  ProgramLoop loop(console_);
  LineOpeningWait wait;
  wait.clock = console_.clock;
  int fds[2];
  for (int i = 0, n = keyboard_->PollFds(fds); i < n; ++i) wait.stopFds.push_back(fds[i]);
  wait.stopRequested = [&] {
    PresentScreen(console_);
    return StopSignalPending() || loop.StopRequested();
  };
  wait.showMessage = [&](const std::string& text) {
    ShowMessage(status_, text);
    PresentScreen(console_, true);
  };
  line_ = OpenLine(settings_, wait);
  if (line_.status == OpenedLine::kStopped) {
    exitMessage_ = "Stopped while waiting for a connection";
    return false;
  }
  if (line_.status != OpenedLine::kOpen) {
    Refuse(line_.error);
    return false;
  }
  errorIsLine_ = StandardErrorIsLine(line_.line->ReadFd(), line_.line->WriteFd(), STDERR_FILENO);
  if (errorIsLine_) questions_->SayHeadlessAnswersTo(&unsaidAnswers_);
  const RunSettings& s = settings_;
  ShowPortSettings(status_, line_.panelName, line_.speed, s.flowMode, s.carrierCheck);
  const std::string inUse = LineInUseText(line_);
  if (backend_->IsTerminal()) {
    ShowMessage(status_, inUse);
  } else if (!errorIsLine_) {
    LogLine(STDERR_FILENO, inUse);
  }
  // Each lock step returns at once; a stop signal that came meanwhile
  // ends the run before the transfer begins.
  if (StopSignalPending()) {
    exitMessage_ = LogText("stopped by a signal");
    return false;
  }
  return true;
}

// sz finds its files before it opens a line or draws anything: with
// nothing to send it says why for each path name and ends, and the far
// side sees nothing (no "rz", no cancel sequence). The session looks the
// files up again as it goes.
bool Program::AnythingToSend() {
  TransferRecord record(SystemClock());
  record.SessionStarted(SessionKind::kSend, 0);
  if (CountFilesToSend(files_, settings_.paths, record) > 0) return true;
  for (const std::string& line : record.Summary(true)) LogLine(STDERR_FILENO, line);
  return false;
}

int Program::Run(const ProgramParams& params) {
  params_ = params;
  const CommandLine line = ReadCommandLine(params_);
  if (line.action != CommandLine::Run) return AnswerCommandLine(line);
  RunSettings& s = settings_;
  s = line.settings;
  s.startDir = CurrentDirectory();
  const Mode& mode = *s.mode;
  if (mode.IsTerminal()) {
    if (mode.words == ModeWords::kCommand) s.portName = "pty";
    // Every far-started download would land there: one that cannot is
    // refused before the line opens or the command starts.
    if (s.downloadDir && !s.ignoreFileErrors) {
      if (std::string problem = DirectoryProblem(*s.downloadDir); !problem.empty())
        return Refuse("Unable to enter " + *s.downloadDir + ": " + problem);
    }
    return RunTerminalMode(s, *this);
  }
  if (s.line.kind == LineKind::kStandardIo) {
    if (std::string closed = StandardIoClosed(); !closed.empty()) return Refuse(closed);
  }
  if (mode.direction == Direction::kSend && !AnythingToSend()) return 1;

  // From here on the terminal is the program's: keys without echo, Ctrl-C
  // and the stop signals as ESC.
  InstallStopSignals();
  OpenWindow(mode.direction, s.speedGiven ? s.baud : 0);

  // A download directory that cannot be entered is said before anything
  // waits for the line (a TCP listener, a device held by another program);
  // the line's path may be relative to the start-up directory.
  const bool receiving = mode.direction == Direction::kReceive;
  if (receiving && s.downloadDir) {
    if (!ApplyDownloadDir()) return 1;
    ChangeDir(files_, s.startDir);
  }
  if (!OpenTheLine()) return 1;
  portOpened_ = true;
  if (receiving && !ApplyDownloadDir()) return 1;
  return Transfer(*line_.line, line_.speed, mode.direction) ? 0 : 1;
}

}  // namespace

int RunProgram(const ProgramParams& params) {
  Program program;
  return program.Run(params);
}

}  // namespace quorlink
