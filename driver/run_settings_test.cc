#include "driver/run_settings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorlink {
namespace {

// The list starts with the first argument; the program's own name is not part of it.
ProgramParams Params(std::vector<std::string> words) {
  ProgramParams params;
  params.words = std::move(words);
  return params;
}

// The settings that differ from a run without switches, as one line; for a
// command line that does not run, what it does instead.
std::string Describe(const CommandLine& line) {
  switch (line.action) {
    case CommandLine::Help:
      return "help";
    case CommandLine::Version:
      return "version";
    case CommandLine::Usage:
      return "usage";
    case CommandLine::Refused:
      return "refused: " + line.error;
    case CommandLine::Run:
      break;
  }
  const RunSettings& s = line.settings;
  const RunSettings none;
  std::ostringstream out;
  out << "mode=" << UpperCase(s.mode->word);
  for (const std::string& path : s.paths) out << " [" << path << "]";
  if (s.portText != none.portText || s.device != none.device) {
    out << " port=" << s.portText << "," << int(s.portNumber) << "," << s.device << ","
        << s.portName;
  }
  if (s.line.kind == LineKind::kStandardIo) out << " stdio";
  if (s.line.kind == LineKind::kTcpConnect) out << " tcp=" << s.line.host << "," << s.line.port;
  if (s.line.kind == LineKind::kTcpListen) out << " listen=" << s.line.host << "," << s.line.port;
  if (s.speedGiven) out << " baud=" << s.baud;
  if (s.hardwareFlow || s.flowMode) out << " H=" << s.hardwareFlow << "," << int(s.flowMode);
  if (s.carrierCheck) out << " CD";
  if (s.ignoreFileErrors) out << " IE";
  if (s.monochrome) out << " M";
  if (s.dosNames) out << " 8";
  if (s.downloadDir) out << " D=[" << *s.downloadDir << "]";
  if (s.existingFile) out << " E=" << *s.existingFile;
  for (const std::string& word : s.command) out << " {" << word << "}";
  if (s.escapeKey != none.escapeKey) out << " X=" << int(s.escapeKey);
  if (s.answerTimeoutSeconds != none.answerTimeoutSeconds)
    out << " timeout=" << s.answerTimeoutSeconds;
  if (s.farNewlines != none.farNewlines) out << " imap=" << static_cast<int>(s.farNewlines);
  if (s.acceptFarSends) out << " A";
  if (s.allowHiddenNames) out << " hidden";
  return out.str();
}

// One table row; outcome must match the text from Describe to the character, spaces included.
struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

void ExpectOutcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string joined;
    // The joined words go into the failure message, which is what tells the rows of a table apart.
    // EXPECT_EQ lets the remaining rows run after a failure.
    for (const std::string& w : c.words) joined += w + " ";
    EXPECT_EQ(Describe(ReadCommandLine(Params(c.words))), c.outcome) << joined;
  }
}

TEST(CommandLineTest, GoodFormsAndTheSettingsTheyGive) {
  ExpectOutcomes({
      // The mode word in any case is the first word that is not a switch.
      {{"Rz"}, "mode=RZ"},
      {{"rZ"}, "mode=RZ"},
      {{"-P2", "rz"}, "mode=RZ port=2,2,/dev/ttyS1,COM2"},
      {{"sz", "file.txt"}, "mode=SZ [file.txt]"},
      // A file named rz is a file; "--" ends the switches.
      {{"sz", "file", "rz"}, "mode=SZ [file] [rz]"},
      {{"sz", "--", "-odd-name", "rz"}, "mode=SZ [-odd-name] [rz]"},
      {{"-S9600", "--", "sz", "-H"}, "mode=SZ [-H] baud=9600"},
      {{"sz", "-", "a"}, "mode=SZ [-] [a]"},
      // Switches anywhere, not case-sensitive except -h (help) against -H.
      {{"-p2", "rz", "-H", "-cd", "-ie", "-m", "-8"},
       "mode=RZ port=2,2,/dev/ttyS1,COM2 H=1,4 CD IE M 8"},
      {{"sz", "a", "-H", "b"}, "mode=SZ [a] [b] H=1,4"},
      // Ports: -P1 to -P4 win over the other forms, the lowest first.
      {{"rz", "-P3", "-P2"}, "mode=RZ port=2,2,/dev/ttyS1,COM2"},
      {{"rz", "-P4"}, "mode=RZ port=4,4,/dev/ttyS3,COM4"},
      {{"rz", "-P/dev/pts/3", "-P2"}, "mode=RZ port=2,2,/dev/ttyS1,COM2"},
      {{"rz", "-P/dev/pts/3", "-P/dev/pts/4"}, "mode=RZ port=/dev/pts/3,0,/dev/pts/3,pts/3"},
      // A device path keeps its case; the panel shows 9 characters of its name.
      {{"rz", "-P/dev/ttyUSB0"}, "mode=RZ port=/dev/ttyUSB0,0,/dev/ttyUSB0,ttyUSB0"},
      {{"rz", "-p/dev/serial/by-id/usb-FTDI_X"},
       "mode=RZ port=/dev/serial/by-id/usb-FTDI_X,0,/dev/serial/by-id/usb-FTDI_X,"
       "serial/by-id/usb-FTDI_X"},
      {{"rz", "-P./ttyV0"}, "mode=RZ port=./ttyV0,0,./ttyV0,./ttyV0"},
      // The other lines: the text is carried through as given.
      {{"rz", "-P-"}, "mode=RZ port=-,0,,stdio stdio"},
      {{"sz", "-Ptcp:Host.example:5000", "f"},
       "mode=SZ [f] port=tcp:Host.example:5000,0,,tcp tcp=Host.example,5000"},
      {{"sz", "-PTCP:[::1]:23", "f"}, "mode=SZ [f] port=TCP:[::1]:23,0,,tcp tcp=::1,23"},
      {{"rz", "-Plisten:5000"}, "mode=RZ port=listen:5000,0,,listen listen=127.0.0.1,5000"},
      {{"rz", "-Plisten:0.0.0.0:5000"},
       "mode=RZ port=listen:0.0.0.0:5000,0,,listen listen=0.0.0.0,5000"},
      // Speeds: decimal or $hex; the first "-S" wins.
      {{"rz", "-s38400"}, "mode=RZ baud=38400"},
      {{"rz", "-S$2580", "-S1200"}, "mode=RZ baud=9600"},
      // "-S" and "-D" count only at the start of a parameter.
      {{"sz", "my-stuff.txt", "X-S2400", "a-Dir"}, "mode=SZ [my-stuff.txt] [X-S2400] [a-Dir]"},
      {{"rz", "-Dmy-Stuff/-S1200"}, "mode=RZ D=[my-Stuff/-S1200]"},
      // The path keeps its case; the first -D wins.
      {{"rz", "-d/Home/Me/In", "-D/other"}, "mode=RZ D=[/Home/Me/In]"},
      // The answer for existing files: whole parameter, any case, first one wins.
      {{"rz", "-eo"}, "mode=RZ E=1"},
      {{"rz", "-Ea", "-ES"}, "mode=RZ E=2"},
      {{"rz", "-es"}, "mode=RZ E=0"},
  });
}

TEST(CommandLineTest, HelpVersionAndTheUsage) {
  // The row with -Zbogus and -P5 depends on the help scan running before Parse, which would refuse
  // both words. With --version ahead of -h, the earlier of the two decides.
  ExpectOutcomes({
      {{"--help"}, "help"},
      {{"rz", "--help"}, "help"},
      {{"sz", "-h"}, "help"},
      {{"-?"}, "help"},
      // Help answers even a command line that would be refused.
      {{"-Zbogus", "-P5", "--help"}, "help"},
      {{"--version"}, "version"},
      {{"sz", "--version", "-h"}, "version"},
      // After "--" they are path names.
      {{"sz", "--", "--help"}, "mode=SZ [--help]"},
      // No mode word: the usage (on standard error, exit 2).
      {{}, "usage"},
      {{"-P2", "-S9600"}, "usage"},
  });
}

TEST(CommandLineTest, RefusalsNameTheParameter) {
  const std::string ports =
      " is not a port: give -P1 to -P4, a device path, -P-, "
      "-Ptcp:HOST:PORT or -Plisten:[ADDR:]PORT";
  ExpectOutcomes({
      {{"rz", "-Y"}, "refused: quorlink: unknown switch -Y (see quorlink --help)"},
      {{"rz", "-H2"}, "refused: quorlink: unknown switch -H2 (see quorlink --help)"},
      {{"rz", "-CDX"}, "refused: quorlink: unknown switch -CDX (see quorlink --help)"},
      {{"rz", "-E"}, "refused: quorlink: unknown switch -E (see quorlink --help)"},
      {{"rz", "-EOX"}, "refused: quorlink: unknown switch -EOX (see quorlink --help)"},
      {{"rz", "-88"}, "refused: quorlink: unknown switch -88 (see quorlink --help)"},
      {{"rz", "-8.3"}, "refused: quorlink: unknown switch -8.3 (see quorlink --help)"},
      {{"rz", "--verbose"}, "refused: quorlink: unknown switch --verbose (see quorlink --help)"},
      {{"rz", "-P5"}, "refused: quorlink: -P5" + ports},
      {{"rz", "-P0"}, "refused: quorlink: -P0" + ports},
      {{"rz", "-PttyUSB0"},
       "refused: quorlink: -PttyUSB0" + ports + " (did you mean -P/dev/ttyUSB0?)"},
      // The TCP forms say what is wrong with the address.
      {{"rz", "-Ptcp:host"},
       "refused: quorlink: -Ptcp:host: the port is missing, as in "
       "tcp:host:5000"},
      {{"rz", "-Ptcp:host:99999"},
       "refused: quorlink: -Ptcp:host:99999: the port must be a "
       "number from 1 to 65535"},
      {{"rz", "-Plisten:"}, "refused: quorlink: -Plisten:: the port is missing"},
      {{"rz", "-Plisten:port"},
       "refused: quorlink: -Plisten:port: the port must be a number "
       "from 1 to 65535"},
      // A value given as a separate word, or none at all.
      {{"rz", "-P", "ttyUSB0"}, "refused: quorlink: -P takes its value joined: -PttyUSB0"},
      {{"rz", "-S", "38400"}, "refused: quorlink: -S takes its value joined: -S38400"},
      {{"rz", "-d", "/tmp/in"}, "refused: quorlink: -D takes its value joined: -D/tmp/in"},
      {{"rz", "-S"}, "refused: quorlink: -S needs a value joined to it, such as -S38400"},
      {{"rz", "-P", "-H"},
       "refused: quorlink: -P needs a value joined to it, such as -P/dev/ttyUSB0"},
      {{"rz", "-D"}, "refused: quorlink: -D needs a value joined to it, such as -D/path/to/dir"},
      // Speeds that are not a positive number, also in a second -S.
      {{"rz", "-Sabc"},
       "refused: quorlink: invalid speed -Sabc: give the line speed in bits per "
       "second, such as -S38400"},
      {{"rz", "-S9600", "-S9600x"},
       "refused: quorlink: invalid speed -S9600x: give the line "
       "speed in bits per second, such as -S38400"},
      {{"rz", "-S0"},
       "refused: quorlink: invalid speed -S0: give the line speed in bits per "
       "second, such as -S38400"},
      {{"rz", "-S-9600"},
       "refused: quorlink: invalid speed -S-9600: give the line speed in "
       "bits per second, such as -S38400"},
      // Mode words.
      {{"file.txt", "sz"},
       "refused: quorlink: file.txt is not a mode: give rz, sz, term or "
       "wrap first (see quorlink --help)"},
      {{"xrz", "rzx"},
       "refused: quorlink: xrz is not a mode: give rz, sz, term or wrap first "
       "(see quorlink --help)"},
      {{"rz", "/dev/ttyUSB0"},
       "refused: quorlink: rz takes no path names, but /dev/ttyUSB0 was "
       "given (a port is given with -P, a directory with -D)"},
      {{"rz", "sz"},
       "refused: quorlink: rz takes no path names, but sz was given (a port is "
       "given with -P, a directory with -D)"},
      {{"sz", "a", ""}, "refused: quorlink: an empty path name was given"},
      {{"sz", "-P-"},
       "refused: quorlink: sz needs the files to send, such as: quorlink sz notes.txt"},
  });
}

// term takes its line as a word (or from -P); wrap takes everything after
// the command's name as the command's own, switches included.
TEST(CommandLineTest, TerminalModesTheirLineTheirCommandAndTheEscapeKey) {
  ExpectOutcomes({
      {{"term", "/dev/ttyUSB0"}, "mode=TERM port=/dev/ttyUSB0,0,/dev/ttyUSB0,ttyUSB0"},
      {{"TERM", "2", "-S115200"}, "mode=TERM port=2,2,/dev/ttyS1,COM2 baud=115200"},
      {{"term", "tcp:host:23"}, "mode=TERM port=tcp:host:23,0,,tcp tcp=host,23"},
      {{"-P3", "term"}, "mode=TERM port=3,3,/dev/ttyS2,COM3"},
      {{"wrap", "ssh", "-p", "22", "-H", "host"}, "mode=WRAP {ssh} {-p} {22} {-H} {host}"},
      {{"-X^a", "wrap", "--", "bash", "--norc"}, "mode=WRAP {bash} {--norc} X=1"},
      {{"wrap", "-M", "-Xq", "sh"}, "mode=WRAP M {sh} X=113"},
      {{"term", "2", "-X^\\"}, "mode=TERM port=2,2,/dev/ttyS1,COM2 X=28"},
      {{"term", "2", "-X^?"}, "mode=TERM port=2,2,/dev/ttyS1,COM2 X=127"},
      // -A and --allow-hidden before the command; after it they are the command's.
      {{"-a", "--Allow-Hidden", "wrap", "bash"}, "mode=WRAP {bash} A hidden"},
      {{"term", "2", "-A"}, "mode=TERM port=2,2,/dev/ttyS1,COM2 A"},
      {{"term", "2", "--imap=lfcrlf"}, "mode=TERM port=2,2,/dev/ttyS1,COM2 imap=1"},
      {{"--IMAP=igncr", "wrap", "sh"}, "mode=WRAP {sh} imap=3"},
      {{"wrap", "ssh", "-A", "--allow-hidden"}, "mode=WRAP {ssh} {-A} {--allow-hidden}"},
      {{"-EO", "wrap", "bash"}, "mode=WRAP E=1 {bash}"},
      {{"term", "2", "--allow-hide"},
       "refused: quorlink: unknown switch --allow-hide (see quorlink --help)"},
      {{"wrap"}, "refused: quorlink: wrap needs a command to run, such as: quorlink wrap bash"},
      {{"wrap", "-H"},
       "refused: quorlink: wrap needs a command to run, such as: quorlink wrap bash"},
      {{"term", "1", "2"}, "refused: quorlink: term takes one line, but 2 was given too"},
      {{"term", "ttyUSB0"},
       "refused: quorlink: ttyUSB0 is not a port: give -P1 to -P4, a device "
       "path, -P-, -Ptcp:HOST:PORT or -Plisten:[ADDR:]PORT (did you mean "
       "-P/dev/ttyUSB0?)"},
      {{"term", "1", "-X^1"},
       "refused: quorlink: invalid escape key -X^1: give ^ and a letter "
       "(-X^A for Ctrl-A) or one printable character"},
      {{"term", "1", "-Xab"},
       "refused: quorlink: invalid escape key -Xab: give ^ and a letter "
       "(-X^A for Ctrl-A) or one printable character"},
      {{"term", "1", "-X"}, "refused: quorlink: -X needs a value joined to it, such as -X^A"},
  });
}

TEST(CommandLineTest, SenderGetsThePathsWithoutTheSwitches) {
  CommandLine line = ReadCommandLine(Params({"-P2", "sz", "-H", "a", "--", "-b"}));
  EXPECT_EQ(line.settings.paths, (std::vector<std::string>{"a", "-b"}));
}

TEST(CommandLineTest, NumberConversion) {
  // Hides the outer Case inside this test, since these rows hold a number instead of a line of
  // text.
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  };
  // The rows sit at the edges of the range: 2147483647 and -2147483648 fit, 2147483648 does not.
  // The row of twenty nines is too large even for 64 bits, so it relies on the loop giving up
  // early. Blanks are accepted in front but not behind, as "9600 " shows.
  const Case cases[] = {
      {"19200", 19200},
      {"  +115200", 115200},
      {"-1", -1},
      {"$2580", 9600},
      {"$ffff", 65535},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"9600 ", std::nullopt},
      {"12a", std::nullopt},
      {"$12g", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // The brackets make leading and trailing blanks visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(ConvertNumber(c.text), c.value) << "[" << c.text << "]";
}

TEST(CommandLineTest, UpperCaseTouchesOnlyAsciiLetters) {
  // The byte 0xE9 is no ASCII letter and must come through unchanged, and the z behind it shows
  // that the conversion carries on afterwards. That z also ends the hex escape in the literal; a
  // letter from a to f there would be read as part of it.
  EXPECT_EQ(UpperCase("-p/dev/Tty\xE9z"), "-P/DEV/TTY\xE9Z");
}

TEST(CommandLineTest, TimeoutIsWholeSecondsFromOneToAnHour) {
  const std::string refusal =
      ": give the seconds to wait for the other side, 1 to 3600, such as "
      "--timeout=60";
  ExpectOutcomes({
      {{"rz"}, "mode=RZ"},  // 60 s
      {{"rz", "--timeout=10"}, "mode=RZ timeout=10"},
      {{"sz", "--TIMEOUT=3600", "f"}, "mode=SZ [f] timeout=3600"},
      {{"--timeout=1", "sz", "f"}, "mode=SZ [f] timeout=1"},
      {{"rz", "--timeout=0"}, "refused: quorlink: invalid time-out --timeout=0" + refusal},
      {{"rz", "--timeout=3601"}, "refused: quorlink: invalid time-out --timeout=3601" + refusal},
      {{"rz", "--timeout=1m"}, "refused: quorlink: invalid time-out --timeout=1m" + refusal},
      {{"rz", "--timeout"}, "refused: quorlink: invalid time-out --timeout" + refusal},
      {{"term", "2", "--imap=lf"},
       "refused: quorlink: invalid map --imap=lf: give --imap=lfcrlf (LF shown as CR LF), "
       "--imap=crlf (CR as CR LF) or --imap=igncr (CR left out)"},
      {{"rz", "--timeout="}, "refused: quorlink: invalid time-out --timeout=" + refusal},
      // After "--" it is a path name.
      {{"sz", "--", "--timeout=5"}, "mode=SZ [--timeout=5]"},
  });
}

}  // namespace
}  // namespace quorlink
