#include "driver/run_settings.h"

#include <cstdint>

namespace quorlink {

namespace {

constexpr SwitchSpec kSwitches[] = {
    {"-P", true},      {"-S", true},         {"-H", false},     {"-CD", false},
    {"-D", true},      {"-EO", false},       {"-EA", false},    {"-ES", false},
    {"-IE", false},    {"-8", false},        {"-M", false},     {"-X", true},
    {"-h", false},     {"-?", false},        {"--help", false}, {"--version", false},
    {"--", false},     {"--timeout=", true}, {"-A", false},     {"--allow-hidden", false},
    {"--imap=", true},
};

const char kSeeHelp[] = " (see quorlink --help)";

// Letters get 10 to 15 whatever the base, and the last line turns down what the base lacks: 'a'
// gives 10 in base 16 but -1 in base 10.
int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

// A lone "-" counts as a plain word, so sz can take it as a path.
bool IsSwitch(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

const char* ExampleValue(char upperSwitch) {
  switch (upperSwitch) {
    case 'P':
      return "/dev/ttyUSB0";
    case 'S':
      return "38400";
    case 'X':
      return "^A";
    default:
      return "/path/to/dir";
  }
}

// Reads the value of -P into the settings; false (and the reason, when
// there is more to say than that it is no line) when it names no line.
bool ReadPort(std::string_view value, RunSettings& s, std::string* reason) {
  LineAddress line;
  if (!ParseLineAddress(value, &line, reason)) {
    // An empty reason tells the caller to show the general PortRefusal text; only the two TCP
    // forms keep the address parser's own words.
    std::string upper = UpperCase(value);
    if (!upper.starts_with("TCP:") && !upper.starts_with("LISTEN:")) reason->clear();
    return false;
  }
  s.line = line;
  s.portText = std::string(value);
  s.portNumber = 0;
  s.device = line.device;
  switch (line.kind) {
    case LineKind::kDevice:
      // A one-character device value is taken as a port digit: "2" gives port number 2 and the
      // name COM2. Longer values keep the number 0 set above.
      if (value.size() == 1) {
        s.portNumber = static_cast<uint8_t>(value[0] - '0');
        s.portName = "COM" + s.portText;
      } else {
        s.portName = PortNameOfDevice(s.device);
      }
      break;
    case LineKind::kStandardIo:
      s.portName = "stdio";
      break;
    case LineKind::kTcpConnect:
      s.portName = "tcp";
      break;
    case LineKind::kTcpListen:
      s.portName = "listen";
      break;
  }
  return true;
}

// The escape key of term and wrap: "^A" (or "^a") for Ctrl-A, "^]" and so
// on for the other control keys, or one printable character.
std::optional<uint8_t> ReadEscapeKey(std::string_view value) {
  if (value.size() == 2 && value[0] == '^') {
    char c = value[1];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // '@' to '_' are 0x40 to 0x5F, so the difference is 0 to 31: ']' is 0x5D and gives 0x1D, the
    // default key.
    if (c >= '@' && c <= '_') return static_cast<uint8_t>(c - '@');
    if (c == '?') return 0x7F;
    return std::nullopt;
  }
  // Space and DEL are left out. A byte above 0x7F fails one of the two bounds whether char is
  // signed or not.
  if (value.size() == 1 && value[0] > ' ' && value[0] < 0x7F) return static_cast<uint8_t>(value[0]);
  return std::nullopt;
}

std::string PortRefusal(std::string_view word, std::string_view value) {
  std::string line = "quorlink: " + std::string(word) +
                     " is not a port: give -P1 to -P4, a device path, -P-, "
                     "-Ptcp:HOST:PORT or -Plisten:[ADDR:]PORT";
  // The /dev/ hint is for a value that looks like a bare device name: ttyUSB0 gets it, while 5 or
  // anything with a colon does not.
  std::string upper = UpperCase(value);
  if (!upper.starts_with("TCP:") && !upper.starts_with("LISTEN:") &&
      value.find(':') == std::string_view::npos && !value.empty() && !AllDigits(value)) {
    line += " (did you mean -P/dev/" + std::string(value) + "?)";
  }
  return line;
}

// A -P, -S, -D or -X switch with nothing joined to it; apart is the next
// word when it looks like the value given apart.
std::string MissingValueRefusal(char upperSwitch, std::string_view apart) {
  std::string name = std::string("-") + upperSwitch;
  if (!apart.empty())
    return "quorlink: " + name + " takes its value joined: " + name + std::string(apart);
  return "quorlink: " + name + " needs a value joined to it, such as " + name +
         ExampleValue(upperSwitch);
}

// The longest --timeout: an hour.
constexpr int32_t kLongestAnswerTimeout = 3600;

// "--timeout=SECONDS" (any case) into the settings; the refusal otherwise.
std::string ReadAnswerTimeout(std::string_view word, RunSettings& s) {
  const size_t equals = word.find('=');
  std::optional<int32_t> seconds;
  if (equals != std::string_view::npos) seconds = ConvertNumber(word.substr(equals + 1));
  if (!seconds || *seconds < 1 || *seconds > kLongestAnswerTimeout) {
    return "quorlink: invalid time-out " + std::string(word) +
           ": give the seconds to wait for the other side, 1 to 3600, such as --timeout=60";
  }
  s.answerTimeoutSeconds = *seconds;
  return std::string();
}

// The mode words as a refusal lists them: "rz, sz, term or wrap".
std::string ModeWordList() {
  const std::span<const Mode> modes = Modes();
  std::string list;
  for (size_t i = 0; i < modes.size(); ++i) {
    if (i > 0) list += i + 1 == modes.size() ? " or " : ", ";
    list += modes[i].word;
  }
  return list;
}

// Parses the words; an empty result means the run can go ahead.
std::string Parse(const std::vector<std::string>& words, CommandLine& line) {
  RunSettings& s = line.settings;
  bool switchesEnded = false;
  bool portDigitSeen = false;  // -P1 to -P4 win over the other forms, lowest first
  bool otherPortSeen = false;
  uint8_t bestDigit = 9;
  std::string firstOtherPort;
  std::vector<std::string> positional;

  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (switchesEnded || !IsSwitch(word)) {
      positional.push_back(word);
      // wrap: the command's own switches are its arguments.
      if (positional.size() == 2) {
        const Mode* mode = FindMode(positional[0]);
        if (mode && mode->words == ModeWords::kCommand) switchesEnded = true;
      }
      continue;
    }
    if (word == "--") {
      switchesEnded = true;
      continue;
    }
    std::string upper = UpperCase(word);
    if (upper == "--TIMEOUT" || upper.starts_with("--TIMEOUT=")) {
      if (std::string refusal = ReadAnswerTimeout(word, s); !refusal.empty()) return refusal;
      continue;
    }
    if (upper == "--IMAP" || upper.starts_with("--IMAP=")) {
      const size_t equals = word.find('=');
      std::optional<NewlineMap> map;
      if (equals != std::string::npos) map = NewlineMapNamed(word.substr(equals + 1));
      if (!map) {
        return "quorlink: invalid map " + word +
               ": give --imap=lfcrlf (LF shown as CR LF), --imap=crlf (CR as CR LF) or "
               "--imap=igncr (CR left out)";
      }
      s.farNewlines = *map;
      continue;
    }
    if (word == "-H") {  // "-h" is help
      s.hardwareFlow = true;
      s.flowMode = 4;
    } else if (upper == "-CD") {
      s.carrierCheck = true;
    } else if (upper == "-IE") {
      s.ignoreFileErrors = true;
    } else if (upper == "-M") {
      s.monochrome = true;
    } else if (upper == "-8") {
      s.dosNames = true;
    } else if (upper == "-A") {
      s.acceptFarSends = true;
    } else if (upper == "--ALLOW-HIDDEN") {
      s.allowHiddenNames = true;
    } else if (upper == "-EO" || upper == "-EA" || upper == "-ES") {
      if (!s.existingFile) {
        s.existingFile = upper == "-EO" ? OverwriteFile : upper == "-EA" ? AppendFile : SkipFile;
      }
    } else if (upper[1] == 'P' || upper[1] == 'S' || upper[1] == 'D' || upper[1] == 'X') {
      char which = upper[1];
      std::string_view value = std::string_view(word).substr(2);
      if (value.empty()) {
        bool nextIsValue = i + 1 < words.size() && !IsSwitch(words[i + 1]) && !words[i + 1].empty();
        return MissingValueRefusal(which, nextIsValue ? words[i + 1] : std::string_view());
      }
      if (which == 'P') {
        RunSettings candidate = s;
        std::string reason;
        if (!ReadPort(value, candidate, &reason)) {
          return reason.empty() ? PortRefusal(word, value) : "quorlink: -P" + reason;
        }
        if (candidate.portNumber != 0) {
          if (candidate.portNumber < bestDigit) {
            bestDigit = candidate.portNumber;
            s = candidate;
          }
          portDigitSeen = true;
        } else if (!portDigitSeen && !otherPortSeen) {
          s = candidate;
          otherPortSeen = true;
        }
      } else if (which == 'S') {
        std::optional<int32_t> speed = ConvertNumber(value);
        if (!speed || *speed <= 0) {
          return "quorlink: invalid speed " + word +
                 ": give the line speed in bits per second, such as -S38400";
        }
        if (!s.speedGiven) s.baud = *speed;  // the first -S wins
        s.speedGiven = true;
      } else if (which == 'X') {
        std::optional<uint8_t> key = ReadEscapeKey(value);
        if (!key) {
          return "quorlink: invalid escape key " + word +
                 ": give ^ and a letter (-X^A for Ctrl-A) or one printable character";
        }
        s.escapeKey = *key;
      } else if (!s.downloadDir) {
        s.downloadDir = std::string(value);
      }
    } else {
      return "quorlink: unknown switch " + word + kSeeHelp;
    }
  }

  if (positional.empty()) {
    line.action = CommandLine::Usage;
    return std::string();
  }
  const Mode* mode = FindMode(positional[0]);
  if (!mode) {
    return "quorlink: " + positional[0] + " is not a mode: give " + ModeWordList() + " first" +
           kSeeHelp;
  }
  s.mode = mode;
  const std::string word(mode->word);
  switch (mode->words) {
    case ModeWords::kCommand:
      s.command.assign(positional.begin() + 1, positional.end());
      if (s.command.empty())
        return "quorlink: " + word + " needs a command to run, such as: quorlink " + word + " bash";
      return std::string();
    case ModeWords::kLine:
      if (positional.size() > 2) {
        return "quorlink: " + word + " takes one line, but " + positional[2] + " was given too";
      }
      if (positional.size() == 2) {
        std::string reason;
        if (!ReadPort(positional[1], s, &reason)) {
          return reason.empty() ? PortRefusal(positional[1], positional[1]) : "quorlink: " + reason;
        }
      }
      return std::string();
    case ModeWords::kNone:
    case ModeWords::kPaths:
      break;
  }
  s.paths.assign(positional.begin() + 1, positional.end());
  if (mode->words == ModeWords::kNone && !s.paths.empty()) {
    return "quorlink: " + word + " takes no path names, but " + s.paths[0] +
           " was given (a port is given with -P, a directory with -D)";
  }
  if (mode->words == ModeWords::kPaths && s.paths.empty())
    return "quorlink: " + word + " needs the files to send, such as: quorlink " + word +
           " notes.txt";
  for (const std::string& path : s.paths) {
    if (path.empty()) return "quorlink: an empty path name was given";
  }
  return std::string();
}

}  // namespace

std::span<const SwitchSpec> KnownSwitches() { return kSwitches; }

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string PortNameOfDevice(std::string_view device) {
  constexpr std::string_view kDevices = "/dev/";
  if (device.starts_with(kDevices)) device.remove_prefix(kDevices.size());
  return std::string(device);
}

std::optional<int32_t> ConvertNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // Stops "", "-" and "$" here, since the loop below would let them pass as 0.
  if (i == text.size()) return std::nullopt;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    // The bound is one above INT32_MAX so that -2147483648 gets through; the check after the sign
    // turns down +2147483648. Testing after each digit keeps the 64-bit product far from overflow.
    if (magnitude > INT64_C(2147483648)) return std::nullopt;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

CommandLine ReadCommandLine(const ProgramParams& params) {
  CommandLine line;
  // Help and version answer whatever else stands before "--".
  for (const std::string& word : params.words) {
    if (word == "--") break;
    if (word == "--help" || word == "-h" || word == "-?") {
      line.action = CommandLine::Help;
      return line;
    }
    if (word == "--version") {
      line.action = CommandLine::Version;
      return line;
    }
  }
  line.error = Parse(params.words, line);
  // Settings may be half filled in when an error comes back, so a caller must look at action
  // first.
  if (!line.error.empty()) line.action = CommandLine::Refused;
  return line;
}

}  // namespace quorlink
