/*
 * Runs the device listing and the open hints against a scratch directory that plays the root of
 * the file system, so the result does not depend on the hardware of the machine. Each test fills
 * the directory with the names it needs, and TearDown deletes it.
 */
#include "serial/port_hints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace quorlink {
namespace {

// A scratch root with a /dev and a /sys/class/tty of its own.
class PortHintsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // root_ is copied from it afterwards.
    char pattern[] = "/tmp/port_hints_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    Make("/dev");
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
  void Make(const std::string& dir) { std::system(("mkdir -p " + root_ + dir).c_str()); }
  // An empty plain file is enough, because the listing looks at names and never opens the device.
  void Device(const std::string& path) { std::ofstream(root_ + path) << ""; }
  void Uart(const std::string& name, int type) {
    Make("/sys/class/tty/" + name);
    std::ofstream(root_ + "/sys/class/tty/" + name + "/type") << type << "\n";
    Device("/dev/" + name);
  }
  std::string root_;
};

TEST_F(PortHintsTest, ListsAdaptersByIdThenUsbThenTheUartsThatExist) {
  Make("/dev/serial/by-id");
  Device("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
  // ttyUSB10 must still come after ttyUSB2, which plain text order would get wrong.
  Device("/dev/ttyUSB10");
  Device("/dev/ttyUSB2");
  Device("/dev/ttyACM0");
  Uart("ttyS0", 4);
  Uart("ttyS1", 0);  // a port the kernel reserves but no UART answers
  Uart("ttyS12", 4);
  Device("/dev/ttyS3");  // no entry in /sys at all
  Device("/dev/tty0");
  EXPECT_EQ(
      ListSerialDevices(root_),
      (std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/ttyUSB2",
                                "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS12"}));
}

TEST_F(PortHintsTest, HintsForTheReasonsThatHaveOne) {
  Device("/dev/ttyUSB1");
  EXPECT_EQ(PortOpenHint("/dev/ttyUSB0", std::strerror(EACCES), root_),
            " (is your user in the dialout group?)");
  EXPECT_EQ(PortOpenHint("/dev/ttyUSB0", std::strerror(ENOENT), root_),
            " (serial devices here: /dev/ttyUSB1)");
  // A busy device gets no hint, although ttyUSB1 is there to be listed.
  EXPECT_EQ(PortOpenHint("/dev/ttyUSB0", std::strerror(EBUSY), root_), "");
  EXPECT_EQ(PortOpenHint("/dev/ttyUSB0", "Speed 31250 not supported", root_), "");
  // The device that failed is not offered as the way out.
  EXPECT_EQ(PortOpenHint("/dev/ttyUSB1", std::strerror(ENXIO), root_),
            " (no serial devices were found)");
  // With ttyUSB1 this makes 13 devices, more than the 8 that a hint names, so the list must end in
  // dots.
  for (int i = 0; i < 12; ++i) Device("/dev/ttyACM" + std::to_string(i));
  std::string many = PortOpenHint("/dev/ttyUSB0", std::strerror(ENOENT), root_);
  EXPECT_TRUE(many.ends_with(", ...)")) << many;
}

}  // namespace
}  // namespace quorlink
