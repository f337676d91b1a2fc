// The settings of one run, read from the command line. The parse
// functions only look at the parameters; nothing here touches a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/program.h"
#include "zmodem/receive_session.h"

namespace quorlink {

struct RunSettings {
  std::string mode;                  // "RZ", "SZ", or empty: the usage screen
  std::string portText = "1";        // "1" to "4", or the device path of -P/path
  uint8_t portNumber = 1;            // 1 to 4; 0 for a device path
  std::string device = "/dev/ttyS0";
  std::string portName = "COM1";     // as the port panel shows it
  int32_t baud = 0;                  // bits per second
  bool speedGiven = false;           // "-S" stood on the command line
  std::string speedParameter;        // that parameter, as given
  bool hardwareFlow = false;         // "-H"
  uint8_t flowMode = 0;              // 4 with "-H"
  bool carrierCheck = false;         // "-CD"
  bool ignoreFileErrors = false;     // "-IE"
  bool monochrome = false;           // "-M"
  bool dosNames = false;             // "-8": DOS 8.3 names, as the original
  std::optional<std::string> downloadDir;          // "-D", case kept
  std::optional<FileExistsChoice> existingFile;    // "-EO", "-EA", "-ES"
  std::string startDir;
  bool transferOk = false;
};

// "a" to "z" become "A" to "Z"; every other byte stays.
std::string UpperCase(std::string_view text);

// True when some parameter, upper-cased, is the switch (given in upper case).
bool FindSwitch(const ProgramParams& params, std::string_view upperSwitch);

// "RZ", else "SZ", else empty; the words may stand anywhere.
std::string ReadMode(const ProgramParams& params);

// "-P1" to "-P4", tried in that order; when none stands, the first
// "-P" parameter whose rest holds a "/" names the device itself. Without
// either the settings keep their port.
void ReadPortSwitch(const ProgramParams& params, RunSettings& settings);

// A signed 32-bit number: blanks, an optional sign, then decimal digits or
// "$" and hexadecimal digits. nullopt when no digit comes, something
// follows the digits, or the value does not fit.
std::optional<int32_t> ConvertNumber(std::string_view text);

// The first parameter that begins with "-S" (any case) sets the speed;
// an invalid number gives 0.
void ReadSpeedSwitch(const ProgramParams& params, RunSettings& settings);

// The path after the first parameter that begins with "-D" (any case).
std::optional<std::string> FindDownloadDir(const ProgramParams& params);

// The first of "-EO", "-EA", "-ES" (whole parameter, any case).
std::optional<FileExistsChoice> FindExistingFileSwitch(const ProgramParams& params);

// Everything the command line says, in the order of the main sequence;
// baud stays 0 without "-S" (the driver then probes the device).
RunSettings ReadCommandLine(const ProgramParams& params);

// The base name of a device path, cut to 9 characters for the port panel.
std::string PortNameOfDevice(std::string_view device);

}  // namespace quorlink
