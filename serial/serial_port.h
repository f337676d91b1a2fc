// The serial line: a tty device (or any descriptor that behaves like one)
// with an 8192-byte receive ring and a buffered output.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/clock.h"

namespace quorlink {

struct PortSettings {
  std::string device;          // /dev/ttyS0, /dev/ttyUSB0, /dev/pts/3, ...
  int32_t baud = 9600;         // bits per second, above 0
  bool hardwareFlow = false;   // "-H": RTS/CTS
  bool carrierCheck = false;   // "-CD": follow DCD
};

constexpr int kRingSize = 8192;           // at most 8191 bytes wait unread
constexpr size_t kOutputBufferSize = 1024;

struct SerialPort;
void ClosePort(SerialPort& port);

// Restored and closed (or let go, when attached) at the latest when the
// object goes, also when a stop unwinds past it.
struct SerialPort {
  SerialPort() = default;
  ~SerialPort() { ClosePort(*this); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  int fd = -1;
  bool ownsFd = false;          // opened by OpenPort (restored and closed by ClosePort)
  bool isTty = false;
  bool hungUp = false;          // the device hung up or went away
  PortSettings settings;

  uint8_t ring[kRingSize];
  uint16_t writeIndex = 0;      // last byte stored
  uint16_t readIndex = 0;       // last byte taken

  uint8_t out[kOutputBufferSize];
  size_t outLength = 0;

  termios savedTermios{};       // as found by OpenPort
  int savedModemLines = 0;
  bool haveSavedState = false;
  bool haveSavedModemLines = false;
  int savedFileFlags = -1;      // fcntl flags as found, put back by ClosePort
  bool isSocket = false;        // writes use send() so a closed peer raises no SIGPIPE
  bool carrier = true;          // DCD as last read (with -CD)
  // When the bytes written so far will have left the line at its speed
  // (monotonic microseconds). A pseudo-terminal does not report its output
  // queue, so the queue is also reckoned from the speed.
  int64_t lineFreeAtUs = 0;
};

// Opens the device for exclusive use and sets raw 8N1 at the speed.
// On failure the reason (such as "Permission denied") goes to *error.
bool OpenPort(SerialPort& port, const PortSettings& settings, std::string* error);
// Uses a descriptor that is already open (a pseudo-terminal or a socket
// pair in tests). Tty settings are saved and restored as with OpenPort.
bool AttachPort(SerialPort& port, int fd, const PortSettings& settings);
void ClosePort(SerialPort& port);

// The current speed of the device, 9600 when it cannot be read.
int32_t ProbeCurrentBaud(const std::string& device);

// Internal block moves behind the inline byte operations.
// FlushOutput hands the buffer to the device, keeping the kernel's queue
// on a tty to about one subpacket (reckoned from the speed where the device
// does not report it), so that it returns when the bytes are on their way.
// Bytes are dropped only when the device hung up or the line has taken
// nothing for ten seconds (one second while a stop signal is pending).
void FlushOutput(SerialPort& port);
bool FillRing(SerialPort& port);     // true when bytes are now waiting
// Sends what is buffered and waits, in real time, until a tty has put it
// on the line, or for the time the queued bytes need at the line speed and
// a second more; then drops what is left.
void DrainOutput(SerialPort& port);

inline void SendByte(SerialPort& port, uint8_t b) {
  port.out[port.outLength++] = b;
  if (port.outLength == kOutputBufferSize) FlushOutput(port);
}

inline bool ByteAvailable(SerialPort& port) {
  return port.readIndex != port.writeIndex || FillRing(port);
}

inline uint8_t TakeFromRing(SerialPort& port) {
  port.readIndex = static_cast<uint16_t>((port.readIndex + 1) % kRingSize);
  return port.ring[port.readIndex];
}

// The next byte; only called when ByteAvailable is true.
inline int ReadByte(SerialPort& port) { return TakeFromRing(port); }

void PurgeInput(SerialPort& port);
// With -CD the state of DCD; always true otherwise, except that a device
// that hung up or went away counts as lost carrier once the bytes that came
// before the hang-up have been read.
bool CarrierPresent(SerialPort& port);
void SendBreak(SerialPort& port);   // puts no break condition on the line

enum class WaitResult { kLineInput, kKey, kTimeout, kHangup };

// Waits until the line or one of the other descriptors (the keyboard, the
// stop signals) has input or timeoutMs pass on the clock. Sends buffered
// output first; returns at once when a byte is already waiting.
WaitResult WaitForInput(SerialPort& port, int timeoutMs, std::span<const int> otherFds,
                        Clock& clock);

}  // namespace quorlink
