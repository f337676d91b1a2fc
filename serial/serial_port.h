// The serial device as the line: a tty opened for exclusive use, raw 8N1
// at an exact speed, optional RTS/CTS and DCD, everything put back when it
// closes.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "serial/line.h"

namespace quorlink {

struct PortSettings {
  std::string device;   // /dev/ttyS0, /dev/ttyUSB0, /dev/pts/3, ...
  int32_t baud = 9600;  // bits per second, above 0
  // The speed came from the user (-S). A pseudo-terminal's own speed is
  // only a number its master set, so without -S it is not paced.
  bool speedGiven = true;
  bool hardwareFlow = false;  // "-H": RTS/CTS
  bool carrierCheck = false;  // "-CD": follow DCD
};

// Output is paced to the speed (the kernel holds at most a subpacket at
// serial speeds; a pseudo-terminal's queue is reckoned from the speed,
// since it reports none); a pseudo-terminal whose speed was not given has
// an unknown speed and is not paced. With -CD a dropped DCD is lost
// carrier.
class SerialPort final : public Line {
 public:
  SerialPort() = default;
  // Restored and closed at the latest when the object goes, also when a
  // stop unwinds past it.
  ~SerialPort() override { Close(); }

  // Opens the device for exclusive use and sets raw 8N1 at the speed.
  // On failure the reason (such as "Permission denied") goes to *error.
  bool Open(const PortSettings& settings, std::string* error);
  // Sends what is buffered, drains (bounded), restores the tty as found
  // and closes it. Nothing happens when it is not open.
  void Close();
  bool IsOpen() const { return inFd_ >= 0; }
  int fd() const { return inFd_; }
  const PortSettings& settings() const { return settings_; }

  // A serial device has a real break; a pseudo-terminal has none.
  bool CanSendBreak() const override { return realDevice_; }
  void SendBreak() override;
  // A serial device reports its queue; a pseudo-terminal cannot.
  int64_t OutputQueued() const override;

 private:
  PortSettings settings_;
  bool realDevice_ = false;
  termios savedTermios_{};  // as found by Open
  int savedModemLines_ = 0;
  bool haveSavedState_ = false;
  bool haveSavedModemLines_ = false;
};

// The current speed of the device, 9600 when it cannot be read.
int32_t ProbeCurrentBaud(const std::string& device);

}  // namespace quorlink
