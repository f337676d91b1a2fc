// The settings of one run, read from the command line. The parse only
// looks at the parameters; nothing here touches a device or a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/modes.h"
#include "driver/newline_map.h"
#include "platform/program.h"
#include "serial/line_address.h"
#include "zmodem/link.h"
#include "zmodem/receive_session.h"

namespace quorlink {

struct RunSettings {
  const Mode* mode = nullptr;        // the row of the mode word (driver/modes.h)
  std::vector<std::string> paths;    // sz: the path names, in order
  std::vector<std::string> command;  // wrap: the command and its arguments
  uint8_t escapeKey = 0x1D;          // term and wrap: "-X", Ctrl-] by default
  LineAddress line{LineKind::kDevice, "/dev/ttyS0", "", 0};  // what -P names
  std::string portText = "1";  // the value of -P as given ("1" to "4", a path, "-", "tcp:...")
  uint8_t portNumber = 1;      // 1 to 4; 0 for any other line
  std::string device = "/dev/ttyS0";             // the device of a device line
  std::string portName = "COM1";                 // as the port panel shows it
  int32_t baud = 0;                              // bits per second, above 0 when speedGiven
  bool speedGiven = false;                       // "-S" stood on the command line
  bool hardwareFlow = false;                     // "-H"
  uint8_t flowMode = 0;                          // 4 with "-H"
  bool carrierCheck = false;                     // "-CD"
  bool ignoreFileErrors = false;                 // "-IE"
  bool monochrome = false;                       // "-M"
  bool dosNames = false;                         // "-8"
  std::optional<std::string> downloadDir;        // "-D", case kept
  std::optional<FileExistsChoice> existingFile;  // "-EO", "-EA", "-ES"
  // "--timeout=SECONDS": a session ends when the far side sends nothing
  // that moves it on for this long.
  int32_t answerTimeoutSeconds = kDefaultAnswerTimeoutMs / 1000;
  // term and wrap: "-A" receives what the far side starts without asking;
  // "--allow-hidden" lets such a session store names that start with ".".
  bool acceptFarSends = false;
  bool allowHiddenNames = false;
  // term and wrap: "--imap=": how the far side's line ends are shown.
  NewlineMap farNewlines = NewlineMap::kAsSent;
  std::string startDir;
};

// The outcome of reading the command line.
struct CommandLine {
  enum Action {
    Run,      // settings are complete
    Help,     // --help, -h, -?: the usage on standard output, exit 0
    Version,  // --version, exit 0
    Usage,    // no mode word: the usage on standard error, exit 2
    Refused,  // error holds the one line to show, exit 2
  };
  Action action = Run;
  RunSettings settings;
  std::string error;
};

// Every switch the parser knows, as the usage text, the manual page and the
// shell completion must show it. Value switches end with their value's
// placeholder removed ("-P", "-S", "-D").
struct SwitchSpec {
  std::string_view name;  // upper case except -h and the long switches
  bool takesValue;
};
std::span<const SwitchSpec> KnownSwitches();

// Reads the parameters: switches anywhere (not case-sensitive, except
// -h for help and -H for hardware flow), the mode word is the first word
// that is not a switch, "--" ends the switches.
CommandLine ReadCommandLine(const ProgramParams& params);

// "a" to "z" become "A" to "Z"; every other byte stays.
std::string UpperCase(std::string_view text);

// A signed 32-bit number: blanks, an optional sign, then decimal digits or
// "$" and hexadecimal digits. nullopt when no digit comes, something
// follows the digits, or the value does not fit.
std::optional<int32_t> ConvertNumber(std::string_view text);

// A device path as the port panel and the messages name it: without "/dev/".
std::string PortNameOfDevice(std::string_view device);

}  // namespace quorlink
