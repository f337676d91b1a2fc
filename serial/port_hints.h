// What to add when a port cannot be opened: the likely cause of a refused
// permission, or the serial devices that do exist.
#pragma once

#include <string>
#include <vector>

namespace quorlink {

// The serial devices under root (normally ""): /dev/serial/by-id/*, then
// /dev/ttyUSB*, /dev/ttyACM*, and the /dev/ttyS* whose UART the kernel
// knows (its type in /sys/class/tty is not 0). Paths without the root.
std::vector<std::string> ListSerialDevices(const std::string& root = "");

// The hint for a device that failed to open with the reason that OpenPort
// gave (the system's text for the error), such as " (is your user in the
// dialout group?)", or empty when there is none.
std::string PortOpenHint(const std::string& device, const std::string& reason,
                         const std::string& root = "");

}  // namespace quorlink
