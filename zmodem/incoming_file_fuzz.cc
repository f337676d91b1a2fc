// Arbitrary file information subpackets into the parser: it must stay
// inside the buffer and only ever give a bare name of the current
// directory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "files/dos_time.h"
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
  Check(info.name.find_first_of(":/\\") == std::string::npos);
  Check(info.name.find('\0') == std::string::npos);
  size_t dot = info.name.find('.');
  Check((dot == std::string::npos ? info.name.size() : dot) <= 8);
  Check(dot == std::string::npos || info.name.size() - dot <= 4);
  for (char c : info.name) Check(c < 'a' || c > 'z');
  for (char c : info.dateDigits) Check(c >= '0' && c <= '9');
  Check(info.dateDigits.size() < quorlink::kSubpacketMax);
  Check(info.filesLeft != 0);
  // The receiver turns the date digits into a time stamp: any digits.
  quorlink::UnixOctalToDosTime(info.dateDigits);
  return 0;
}
