// Arbitrary file information subpackets into the parser: it must stay
// inside the buffer and only ever give a bare name of the current
// directory, with nothing in it that is unsafe to show and no leading "-".
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/cp437.h"
#include "zmodem/incoming_file.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t buffer[quorlink::kSubpacketMax] = {};
  std::memcpy(buffer, data, size < sizeof buffer ? size : sizeof buffer);
  quorlink::FileInformation info = quorlink::ParseFileInformation(buffer);
  Check(info.sentName.find('\0') == std::string::npos);
  Check(info.sentName.size() <= quorlink::kSubpacketMax);
  for (const std::string& name :
       {quorlink::CleanIncomingName(info.sentName), quorlink::DosIncomingName(info.sentName)}) {
    Check(name.find_first_of(":/\\") == std::string::npos);
    Check(name.size() <= quorlink::kNameLimit);
    for (size_t at = 0; at < name.size();) {
      const quorlink::Utf8Char d = quorlink::DecodeUtf8At(name, at);
      Check(!quorlink::IsUnsafeToShow(d.c));
      at += d.length;
    }
    Check(name.empty() || name[0] != '-');
  }
  std::string dos = quorlink::DosIncomingName(info.sentName);
  size_t dot = dos.find('.');
  Check((dot == std::string::npos ? dos.size() : dot) <= 8);
  Check(dot == std::string::npos || dos.size() - dot <= 4);
  for (char c : dos) Check(c < 'a' || c > 'z');
  for (const std::string& digits : {info.dateDigits, info.modeDigits}) {
    for (char c : digits) Check(c >= '0' && c <= '9');
    Check(digits.size() < quorlink::kSubpacketMax);
  }
  Check(info.filesLeft != 0);
  // The receiver turns the digits into a time stamp and a mode: any digits.
  std::optional<int64_t> time = quorlink::SentTime(info);
  Check(!time || *time > 0);
  quorlink::SentMode(info);
  return 0;
}
