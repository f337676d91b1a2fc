#include "driver/run_settings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorlink {
namespace {

ProgramParams Params(std::vector<std::string> words) {
  ProgramParams params;
  params.words = std::move(words);
  return params;
}

// The settings that differ from a run without switches, as one line.
std::string Describe(const RunSettings& s) {
  const RunSettings none;
  std::ostringstream out;
  out << "mode=" << s.mode;
  if (s.portText != none.portText || s.device != none.device) {
    out << " port=" << s.portText << "," << int(s.portNumber) << "," << s.device << ","
        << s.portName;
  }
  if (s.speedGiven) out << " baud=" << s.baud;
  if (s.hardwareFlow || s.flowMode) out << " H=" << s.hardwareFlow << "," << int(s.flowMode);
  if (s.carrierCheck) out << " CD";
  if (s.ignoreFileErrors) out << " IE";
  if (s.monochrome) out << " M";
  if (s.dosNames) out << " 8";
  if (s.downloadDir) out << " D=[" << *s.downloadDir << "]";
  if (s.existingFile) out << " E=" << *s.existingFile;
  return out.str();
}

TEST(CommandLineTest, TheSwitchesAndTheirEdgeCases) {
  struct Case { std::vector<std::string> words; std::string settings; };
  const Case cases[] = {
      // Mode words in any case and at any position; "rz" wins over "sz".
      {{}, "mode="},
      {{"Rz"}, "mode=RZ"},
      {{"rZ"}, "mode=RZ"},
      {{"sz", "file.txt"}, "mode=SZ"},
      {{"sz", "rz"}, "mode=RZ"},
      {{"rz", "sz"}, "mode=RZ"},
      {{"xrz", "rzx"}, "mode="},
      // Whole-parameter switches in any case.
      {{"-p2", "rz", "-h", "-cd", "-ie", "-m"},
       "mode=RZ port=2,2,/dev/ttyS1,COM2 H=1,4 CD IE M"},
      {{"rz", "-H2", "-CDX", "-xM"}, "mode=RZ"},
      {{"sz", "-8", "f"}, "mode=SZ 8"},
      {{"rz", "-88", "8", "-8.3"}, "mode=RZ"},
      // Ports: tried in the order -P1 to -P4; others are ignored.
      {{"rz", "-P3", "-P2"}, "mode=RZ port=2,2,/dev/ttyS1,COM2"},
      {{"rz", "-P4"}, "mode=RZ port=4,4,/dev/ttyS3,COM4"},
      {{"rz", "-P5", "-P0", "-Pfoo"}, "mode=RZ"},
      // A device path keeps its case; the panel shows 9 characters of its name.
      {{"rz", "-P/dev/ttyUSB0"}, "mode=RZ port=/dev/ttyUSB0,0,/dev/ttyUSB0,ttyUSB0"},
      {{"rz", "-p/dev/serial/by-id/usb-FTDI_X"},
       "mode=RZ port=/dev/serial/by-id/usb-FTDI_X,0,/dev/serial/by-id/usb-FTDI_X,usb-FTDI_"},
      {{"rz", "-P/dev/pts/3", "-P2"}, "mode=RZ port=2,2,/dev/ttyS1,COM2"},
      // Speeds: decimal or $hex; anything else is 0; the first "-S" wins.
      {{"rz", "-s38400"}, "mode=RZ baud=38400"},
      {{"rz", "-S$2580", "-S1200"}, "mode=RZ baud=9600"},
      {{"rz", "-S"}, "mode=RZ baud=0"},
      {{"rz", "-S9600x"}, "mode=RZ baud=0"},
      {{"rz", "-Sabc"}, "mode=RZ baud=0"},
      {{"rz", "-S-9600"}, "mode=RZ baud=-9600"},
      // "-S" and "-D" count only at the start of a parameter.
      {{"sz", "my-stuff.txt", "X-S2400", "a-Dir"}, "mode=SZ"},
      {{"rz", "-Dmy-Stuff/-S1200"}, "mode=RZ D=[my-Stuff/-S1200]"},
      // The path keeps its case; a lone "-D" is an empty path.
      {{"rz", "-d/Home/Me/In", "-D/other"}, "mode=RZ D=[/Home/Me/In]"},
      {{"rz", "-D"}, "mode=RZ D=[]"},
      // The answer for existing files: whole parameter, any case, first one wins.
      {{"rz", "-eo"}, "mode=RZ E=1"},
      {{"rz", "-Ea", "-ES"}, "mode=RZ E=2"},
      {{"rz", "-es"}, "mode=RZ E=0"},
      {{"rz", "-EOX", "-E"}, "mode=RZ"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.words) joined += w + " ";
    EXPECT_EQ(Describe(ReadCommandLine(Params(c.words))), c.settings) << joined;
  }
}

TEST(CommandLineTest, NumberConversion) {
  struct Case { const char* text; std::optional<int32_t> value; };
  const Case cases[] = {
      {"19200", 19200},        {"  +115200", 115200}, {"-1", -1},
      {"$2580", 9600},         {"$ffff", 65535},      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"", std::nullopt},      {"-", std::nullopt},   {"$", std::nullopt},
      {"9600 ", std::nullopt}, {"12a", std::nullopt}, {"$12g", std::nullopt},
      {"2147483648", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertNumber(c.text), c.value) << "[" << c.text << "]";
}

TEST(CommandLineTest, UpperCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCase("-p/dev/Tty\xE9z"), "-P/DEV/TTY\xE9Z");
}

}  // namespace
}  // namespace quorlink
