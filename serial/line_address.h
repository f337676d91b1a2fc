// What the -P value names as the line: a serial device, the program's own
// standard input and output, or a TCP connection to make or to wait for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlink {

enum class LineKind {
  kDevice,      // a tty device, opened by the program
  kStandardIo,  // "-": read standard input, write standard output
  kTcpConnect,  // "tcp:HOST:PORT"
  kTcpListen,   // "listen:PORT" (loopback) or "listen:ADDR:PORT"
};

struct LineAddress {
  LineKind kind = LineKind::kDevice;
  std::string device;  // kDevice: the path ("1" to "4" become /dev/ttyS0 to 3)
  std::string host;    // TCP: a name or a literal address, IPv6 without brackets
  uint16_t port = 0;   // TCP: 1 to 65535
};

// Parses the value given after -P. The prefixes "tcp:" and "listen:" may
// be written in any case. On failure returns false and sets *error to a
// phrase that names the value and what is wrong with it, such as
// `tcp:host:99999: the port must be a number from 1 to 65535`.
bool ParseLineAddress(std::string_view value, LineAddress* address, std::string* error);

// "host:port", with brackets around an IPv6 address: "[::1]:5000".
std::string HostAndPort(std::string_view host, uint16_t port);

}  // namespace quorlink
