/*
 * Checks the parsing of line arguments and the formatting of a host with its port. Two tables
 * drive the parser: one lists accepted values with every field expected of them, the other refused
 * values with the exact message. Both loops start from an address that already holds data, which
 * shows that success replaces all of it and failure none. A last test covers the brackets that
 * HostAndPort adds.
 */
#include "serial/line_address.h"

#include <gtest/gtest.h>

namespace quorlink {
namespace {

// One accepted value and the whole address it must give. Fields that do not belong to the kind are
// expected at their defaults: an empty string, or port 0.
struct GoodCase {
  const char* value;
  LineKind kind;
  const char* device;
  const char* host;
  uint16_t port;
};

// The rows cover both ends of the device digits, prefixes in mixed case, a port with leading
// zeros, the highest port, and listening with and without a host.
TEST(LineAddressTest, AcceptedForms) {
  const GoodCase cases[] = {
      {"1", LineKind::kDevice, "/dev/ttyS0", "", 0},
      {"4", LineKind::kDevice, "/dev/ttyS3", "", 0},
      {"/dev/ttyUSB0", LineKind::kDevice, "/dev/ttyUSB0", "", 0},
      {"./ttyLocal", LineKind::kDevice, "./ttyLocal", "", 0},
      {"-", LineKind::kStandardIo, "", "", 0},
      {"tcp:example.net:5000", LineKind::kTcpConnect, "", "example.net", 5000},
      {"TCP:192.168.1.20:23", LineKind::kTcpConnect, "", "192.168.1.20", 23},
      {"tcp:[::1]:5000", LineKind::kTcpConnect, "", "::1", 5000},
      {"tcp:[fe80::1%eth0]:1", LineKind::kTcpConnect, "", "fe80::1%eth0", 1},
      {"tcp:host:65535", LineKind::kTcpConnect, "", "host", 65535},
      {"tcp:host:00080", LineKind::kTcpConnect, "", "host", 80},
      {"listen:5000", LineKind::kTcpListen, "", "127.0.0.1", 5000},
      {"Listen:0.0.0.0:5000", LineKind::kTcpListen, "", "0.0.0.0", 5000},
      {"listen:[::]:7000", LineKind::kTcpListen, "", "::", 7000},
      {"listen:myhost:7000", LineKind::kTcpListen, "", "myhost", 7000},
  };
  for (const GoodCase& c : cases) {
    // Adds the row's value to a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.value);
    LineAddress address;
    address.port = 1234;  // every field must be set by the parse
    // A device row expects an empty host, so a parser that filled in the caller's object field by
    // field would fail here.
    address.host = "stale";
    std::string error;
    // A failed parse ends the test at this row, because the fields compared below would mean
    // nothing; the parser's own message is printed with it.
    ASSERT_TRUE(ParseLineAddress(c.value, &address, &error)) << error;
    EXPECT_EQ(address.kind, c.kind);
    EXPECT_EQ(address.device, c.device);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
}

// One refused value and the complete message, compared word for word, so a change of wording in
// the parser needs the same change here.
struct BadCase {
  const char* value;
  const char* error;
};

TEST(LineAddressTest, RefusedFormsSayWhatIsWrong) {
  // Neighbouring rows reach different checks: "65536" has five digits and fails on the range,
  // "123456" already on its length. "tcp:host" has no colon after the prefix, while "tcp:host:"
  // has one with nothing behind it, hence the two wordings for a missing port. "0" and "5" lie
  // just outside the device digits.
  const BadCase cases[] = {
      {"",
       "no line given: give 1 to 4, a device path such as /dev/ttyUSB0, - for standard input"
       " and output, tcp:HOST:PORT or listen:[ADDR:]PORT"},
      {"5",
       "5: not a line: give 1 to 4, a device path such as /dev/ttyUSB0, - for standard"
       " input and output, tcp:HOST:PORT or listen:[ADDR:]PORT"},
      {"0",
       "0: not a line: give 1 to 4, a device path such as /dev/ttyUSB0, - for standard"
       " input and output, tcp:HOST:PORT or listen:[ADDR:]PORT"},
      {"ttyUSB0",
       "ttyUSB0: not a line: give 1 to 4, a device path such as /dev/ttyUSB0, - for"
       " standard input and output, tcp:HOST:PORT or listen:[ADDR:]PORT"},
      {"tcp:host", "tcp:host: the port is missing, as in tcp:host:5000"},
      {"tcp:", "tcp:: the port is missing, as in tcp:host:5000"},
      {"tcp:host:", "tcp:host:: the port is missing"},
      {"tcp::5000", "tcp::5000: the host is empty"},
      {"tcp:host:0", "tcp:host:0: the port must be a number from 1 to 65535"},
      {"tcp:host:65536", "tcp:host:65536: the port must be a number from 1 to 65535"},
      {"tcp:host:123456", "tcp:host:123456: the port must be a number from 1 to 65535"},
      {"tcp:host:-1", "tcp:host:-1: the port must be a number from 1 to 65535"},
      {"tcp:host:50a", "tcp:host:50a: the port must be a number from 1 to 65535"},
      {"tcp:host: 50", "tcp:host: 50: the port must be a number from 1 to 65535"},
      {"tcp:::1:5000", "tcp:::1:5000: an IPv6 address goes in brackets, as in [::1]:5000"},
      {"tcp:[::1:5000", "tcp:[::1:5000: the IPv6 address has no closing ]"},
      {"tcp:[]:5000", "tcp:[]:5000: the address between [ and ] is empty"},
      {"tcp:[::1]5000", "tcp:[::1]5000: a port must follow the address, as in [::1]:5000"},
      {"tcp:[::1]", "tcp:[::1]: a port must follow the address, as in [::1]:5000"},
      {"listen:", "listen:: the port is missing"},
      {"listen::5000", "listen::5000: the host is empty"},
      {"listen:99999", "listen:99999: the port must be a number from 1 to 65535"},
      {"listen:host:", "listen:host:: the port is missing"},
      {"listen:0:5000",
       "listen:0:5000: give the address to listen on in full, such as "
       "127.0.0.1 (this machine only) or 0.0.0.0 (every interface)"},
      {"listen:127.1:5000",
       "listen:127.1:5000: give the address to listen on in full, such as "
       "127.0.0.1 (this machine only) or 0.0.0.0 (every interface)"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.value);
    LineAddress address;
    // A marker that no row could produce, to be found again after the refusal.
    address.device = "/dev/kept";
    std::string error;
    EXPECT_FALSE(ParseLineAddress(c.value, &address, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(address.device, "/dev/kept");  // untouched on failure
  }
}

// The IPv6 host goes in without brackets, the form in which the parser stores it, and comes out in
// the form that the parser accepts after "tcp:".
TEST(LineAddressTest, HostAndPortBracketsIpv6) {
  EXPECT_EQ(HostAndPort("127.0.0.1", 5000), "127.0.0.1:5000");
  EXPECT_EQ(HostAndPort("::1", 5000), "[::1]:5000");
  EXPECT_EQ(HostAndPort("example.net", 23), "example.net:23");
}

}  // namespace
}  // namespace quorlink
