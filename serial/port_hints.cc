/*
 * Turns the reason a port failed to open into a short hint in parentheses. A refused permission
 * gets a fixed text, while a missing device gets a list read afresh from the directories under
 * root. Other reasons get no hint.
 */
#include "serial/port_hints.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace quorlink {

namespace {

// Names in dir that begin with prefix, in a natural order (ttyS2 before ttyS10).
std::vector<std::string> NamesIn(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, so a system without by-id links is no
  // error.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != ".." && name.starts_with(prefix)) names.push_back(name);
    }
    closedir(d);
  }
  // Shorter names go first: ttyS2 has 5 characters and ttyS10 has 6, while plain text order would
  // reverse them.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

bool UartPresent(const std::string& root, const std::string& name) {
  std::ifstream type(root + "/sys/class/tty/" + name + "/type");
  int value = 0;
  // A missing file or one without a number counts as no UART.
  return type >> value && value != 0;
}

}  // namespace

std::vector<std::string> ListSerialDevices(const std::string& root) {
  std::vector<std::string> devices;
  for (const std::string& name : NamesIn(root + "/dev/serial/by-id", "")) {
    devices.push_back("/dev/serial/by-id/" + name);
  }
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    for (const std::string& name : NamesIn(root + "/dev", prefix))
      devices.push_back("/dev/" + name);
  }
  for (const std::string& name : NamesIn(root + "/dev", "ttyS")) {
    if (UartPresent(root, name)) devices.push_back("/dev/" + name);
  }
  return devices;
}

std::string PortOpenHint(const std::string& device, const std::string& reason,
                         const std::string& root) {
  // The reason arrives as text, so a code is recognised by its strerror wording.
  auto is = [&reason](int code) { return reason == std::strerror(code); };
  if (is(EACCES) || is(EPERM)) return " (is your user in the dialout group?)";
  if (!is(ENOENT) && !is(ENODEV) && !is(ENXIO)) return std::string();
  std::vector<std::string> devices = ListSerialDevices(root);
  // Only the identical path is dropped; a by-id link to the same device stays.
  devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end());
  if (devices.empty()) return " (no serial devices were found)";
  constexpr size_t kShown = 8;
  std::string hint = " (serial devices here: ";
  for (size_t i = 0; i < devices.size() && i < kShown; ++i) {
    if (i > 0) hint += ", ";
    hint += devices[i];
  }
  if (devices.size() > kShown) hint += ", ...";
  return hint + ")";
}

}  // namespace quorlink
