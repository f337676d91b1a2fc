#include "driver/run_settings.h"

#include <cstdint>

namespace quorlink {

namespace {

bool BeginsWith(std::string_view text, std::string_view upperPrefix) {
  return text.size() >= upperPrefix.size() &&
         UpperCase(text.substr(0, upperPrefix.size())) == upperPrefix;
}

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool FindSwitch(const ProgramParams& params, std::string_view upperSwitch) {
  for (const std::string& word : params.words) {
    if (UpperCase(word) == upperSwitch) return true;
  }
  return false;
}

std::string ReadMode(const ProgramParams& params) {
  if (FindSwitch(params, "RZ")) return "RZ";
  if (FindSwitch(params, "SZ")) return "SZ";
  return std::string();
}

std::string PortNameOfDevice(std::string_view device) {
  size_t slash = device.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? device : device.substr(slash + 1);
  return std::string(base.substr(0, 9));
}

void ReadPortSwitch(const ProgramParams& params, RunSettings& settings) {
  for (char digit : {'1', '2', '3', '4'}) {
    if (FindSwitch(params, std::string("-P") + digit)) {
      settings.portText = std::string(1, digit);
      settings.portNumber = static_cast<uint8_t>(digit - '0');
      settings.device = "/dev/ttyS" + std::string(1, static_cast<char>(digit - 1));
      settings.portName = "COM" + settings.portText;
      return;
    }
  }
  for (const std::string& word : params.words) {
    if (BeginsWith(word, "-P") && word.find('/', 2) != std::string::npos) {
      settings.portText = word.substr(2);
      settings.portNumber = 0;
      settings.device = settings.portText;
      settings.portName = PortNameOfDevice(settings.device);
      return;
    }
  }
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
  if (i == text.size()) return std::nullopt;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > INT64_C(2147483648)) return std::nullopt;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

void ReadSpeedSwitch(const ProgramParams& params, RunSettings& settings) {
  for (const std::string& word : params.words) {
    if (BeginsWith(word, "-S")) {
      settings.speedGiven = true;
      settings.speedParameter = word;
      settings.baud = ConvertNumber(std::string_view(word).substr(2)).value_or(0);
      return;
    }
  }
}

std::optional<std::string> FindDownloadDir(const ProgramParams& params) {
  for (const std::string& word : params.words) {
    if (BeginsWith(word, "-D")) return word.substr(2);
  }
  return std::nullopt;
}

std::optional<FileExistsChoice> FindExistingFileSwitch(const ProgramParams& params) {
  for (const std::string& word : params.words) {
    std::string upper = UpperCase(word);
    if (upper == "-EO") return OverwriteFile;
    if (upper == "-EA") return AppendFile;
    if (upper == "-ES") return SkipFile;
  }
  return std::nullopt;
}

RunSettings ReadCommandLine(const ProgramParams& params) {
  RunSettings settings;
  settings.mode = ReadMode(params);
  settings.hardwareFlow = FindSwitch(params, "-H");
  settings.flowMode = settings.hardwareFlow ? 4 : 0;
  ReadPortSwitch(params, settings);
  ReadSpeedSwitch(params, settings);
  settings.ignoreFileErrors = FindSwitch(params, "-IE");
  settings.carrierCheck = FindSwitch(params, "-CD");
  settings.monochrome = FindSwitch(params, "-M");
  settings.dosNames = FindSwitch(params, "-8");
  settings.downloadDir = FindDownloadDir(params);
  settings.existingFile = FindExistingFileSwitch(params);
  return settings;
}

}  // namespace quorlink
