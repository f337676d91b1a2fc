/*
 * Turns the text of a line argument into a LineAddress, and formats a host and port back into
 * text. ParseLineAddress picks the kind by the shape of the value and hands what follows a TCP
 * prefix to ParseHostPort, which splits it and has ParsePort check the number. The result is built
 * in a local LineAddress and moved to the caller only once everything has passed, so a refused
 * value leaves the caller's object as it was.
 */
#include "serial/line_address.h"

#include <cctype>

namespace quorlink {

namespace {

constexpr char kLoopback[] = "127.0.0.1";

// Only text is folded to lower case, so prefix must already be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool ParsePort(std::string_view text, uint16_t* port) {
  // Five digits at most keep value at 99999 or below, so the sum cannot overflow before the range
  // check. Leading zeros count towards the five: "00080" is port 80.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Splits "HOST:PORT" or "[V6ADDR]:PORT"; with portOnlyAllowed a lone
// "PORT" leaves the host as it is.
bool ParseHostPort(std::string_view value, std::string_view rest, bool portOnlyAllowed,
                   LineAddress* address, std::string* error) {
  // Messages quote the whole argument, prefix included, while the parsing works on rest alone.
  const std::string what(value);
  std::string_view portText;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      *error = what + ": the IPv6 address has no closing ]";
      return false;
    }
    address->host = std::string(rest.substr(1, close - 1));
    if (address->host.empty()) {
      *error = what + ": the address between [ and ] is empty";
      return false;
    }
    std::string_view after = rest.substr(close + 1);
    if (after.empty() || after.front() != ':') {
      *error = what + ": a port must follow the address, as in [::1]:5000";
      return false;
    }
    portText = after.substr(1);
  } else {
    // The last colon splits off the port. An unbracketed "::1:5000" thus gives the host "::1",
    // whose own colons get it refused below instead of being guessed at.
    size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      if (!portOnlyAllowed) {
        *error = what + ": the port is missing, as in tcp:host:5000";
        return false;
      }
      // For "listen:5000" the host stays the loopback address that the caller put there. An empty
      // rest also comes this way and fails as a missing port.
      portText = rest;
    } else {
      std::string_view host = rest.substr(0, colon);
      if (host.empty()) {
        *error = what + ": the host is empty";
        return false;
      }
      if (host.find(':') != std::string_view::npos) {
        *error = what + ": an IPv6 address goes in brackets, as in [::1]:5000";
        return false;
      }
      address->host = std::string(host);
      portText = rest.substr(colon + 1);
    }
  }
  if (portText.empty()) {
    *error = what + ": the port is missing";
    return false;
  }
  if (!ParsePort(portText, &address->port)) {
    *error = what + ": the port must be a number from 1 to 65535";
    return false;
  }
  return true;
}

// "0", "127.1" or "10.0.1": numbers that the resolver takes as IPv4
// addresses of fewer than four parts ("0" is every interface). An address
// to listen on is taken only when written out.
bool IsShortIpv4(std::string_view host) {
  size_t dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots < 3;
}

}  // namespace

bool ParseLineAddress(std::string_view value, LineAddress* address, std::string* error) {
  LineAddress parsed;
  if (value == "-") {
    parsed.kind = LineKind::kStandardIo;
  } else if (value.size() == 1 && value[0] >= '1' && value[0] <= '4') {
    // The digit's character code is lowered by one, so '1' becomes '0' and "4" names /dev/ttyS3.
    parsed.device = std::string("/dev/ttyS") + static_cast<char>(value[0] - 1);
  } else if (StartsWithNoCase(value, "tcp:")) {
    parsed.kind = LineKind::kTcpConnect;
    if (!ParseHostPort(value, value.substr(4), false, &parsed, error)) return false;
  } else if (StartsWithNoCase(value, "listen:")) {
    parsed.kind = LineKind::kTcpListen;
    // Set before the split, which replaces it only when the value names a host.
    parsed.host = kLoopback;
    if (!ParseHostPort(value, value.substr(7), true, &parsed, error)) return false;
    if (IsShortIpv4(parsed.host)) {
      *error = std::string(value) + ": give the address to listen on in full, such as " +
               "127.0.0.1 (this machine only) or 0.0.0.0 (every interface)";
      return false;
    }
  } else if (value.find('/') != std::string_view::npos) {
    parsed.device = std::string(value);
  } else {
    *error = (value.empty() ? std::string("no line given") : std::string(value) + ": not a line") +
             ": give 1 to 4, a device path such as /dev/ttyUSB0, - for standard"
             " input and output, tcp:HOST:PORT or listen:[ADDR:]PORT";
    return false;
  }
  *address = std::move(parsed);
  return true;
}

std::string HostAndPort(std::string_view host, uint16_t port) {
  std::string text;
  // Only an IPv6 literal has colons in its host, and without brackets its end could not be told
  // from the port. The host must come without brackets, or it gets a second pair.
  if (host.find(':') != std::string_view::npos) {
    text = "[" + std::string(host) + "]";
  } else {
    text = std::string(host);
  }
  return text + ":" + std::to_string(port);
}

}  // namespace quorlink
