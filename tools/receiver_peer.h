// A scripted ZMODEM receiver for testing the sender: it decodes everything
// the sender puts on the line (headers, subpackets and the bytes between
// frames), checks every CRC, and answers like a good receiver unless the
// test's script answers first. It runs in the test's own thread: a
// PumpingClock lets it read and answer whenever the sender waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display/status_log.h"
#include "display/status_screen.h"
#include "display/status_window.h"
#include "driver/program_loop.h"
#include "files/guarded_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"
#include "serial/descriptor_line.h"
#include "zmodem/link.h"

namespace quorlink {

// One header or data subpacket as the receiver saw it.
struct PeerFrame {
  enum Kind { kHeader, kSubpacket } kind = kHeader;
  char format = 0;            // 'A' CRC-16, 'B' hex, 'C' CRC-32 (for subpackets: their header's)
  int type = 0;               // frame type of a header; of the header before a subpacket
  uint8_t bytes[4] = {};      // header data bytes
  int32_t position = 0;       // the header bytes as a position
  std::vector<uint8_t> data;  // subpacket data
  uint8_t frameEnd = 0;       // ZCRCE, ZCRCG, ZCRCQ or ZCRCW
  bool crcOk = false;
  size_t wireOffset = 0;  // where the frame began in wire()
};

struct ReceivedFile {
  std::string name;                  // the name field of the file information
  std::vector<uint8_t> information;  // the whole subpacket
  int32_t startPosition = 0;
  std::vector<uint8_t> data;  // what arrived from startPosition on
};

class ScriptedReceiver {
 public:
  // The script sees every frame first; returning true means it answered
  // (or chose silence) and the good receiver's answer is left out.
  using Script = std::function<bool(ScriptedReceiver&, const PeerFrame&)>;

  explicit ScriptedReceiver(int fd);  // fd: the receiver's end, non-blocking
  void Pump();                        // read, decode, answer

  Script script;
  // The good receiver's settings.
  uint8_t zrinitFlags = CANFDX | CANOVIO | CANBRK | CANFC32;
  uint16_t bufferSize = 0;
  std::function<int32_t(const std::string& name)> startPositionFor;  // default 0

  // Answers.
  void SendRaw(std::string_view bytes);
  void SendHex(int type, const uint8_t bytes[4]);
  void SendHexPosition(int type, int32_t position);
  void SendZrinit(uint8_t flags, uint16_t bufferLength);
  void SendGarbledHex(int type);  // a hex header with a wrong CRC
  // The good receiver's answer, for scripts that add to it.
  void AnswerWell(const PeerFrame& frame);
  // Forgets the data of the current file from the position on.
  void Rewind(int32_t position);
  // As a receiver started again on a line that stayed up: the current
  // file is forgotten (what it took stays in current()) and a ZRINIT
  // goes out.
  void StartAgain();
  const ReceivedFile& current() const { return current_; }

  // What came so far.
  const std::vector<uint8_t>& wire() const { return wire_; }
  const std::vector<PeerFrame>& frames() const { return frames_; }
  const std::vector<uint8_t>& outside() const { return outside_; }  // bytes between frames
  const std::vector<ReceivedFile>& files() const { return files_; }
  std::vector<PeerFrame> Headers(int type) const;
  std::vector<PeerFrame> Subpackets() const;
  int32_t position() const { return position_; }

 private:
  enum class Decoded { kFrame, kNeedMore };
  Decoded DecodeOne(size_t& consumed, PeerFrame& frame);
  Decoded DecodeHeader(size_t& i, PeerFrame& frame);
  Decoded DecodeSubpacket(size_t& i, PeerFrame& frame);
  int ReadEscaped(size_t& i) const;

  int fd_;
  std::vector<uint8_t> wire_;
  std::vector<uint8_t> pending_;
  size_t pendingOffset_ = 0;  // wire offset of pending_[0]
  std::vector<PeerFrame> frames_;
  std::vector<uint8_t> outside_;
  bool inData_ = false;
  char dataFormat_ = 0;
  int dataType_ = 0;

  // The good receiver's state.
  std::vector<ReceivedFile> files_;
  ReceivedFile current_;
  bool haveFile_ = false;
  bool acceptingData_ = false;
  int32_t position_ = 0;
};

// A fake clock under which the peer answers whenever the program waits.
class PumpingClock : public FakeClock {
 public:
  std::function<void()> pump;
  int Poll(pollfd* fds, int count, int timeoutMs) override;
  void Wait(int ms) override;
};

// The sending program's records on one end of a socket pair and the
// scripted receiver on the other.
struct SenderRig {
  explicit SenderRig(int32_t baud = 115200);
  ~SenderRig();
  SenderRig(const SenderRig&) = delete;
  SenderRig& operator=(const SenderRig&) = delete;

  PumpingClock clock;
  ScriptedKeyboard keyboard{false};
  NullBackend backend;
  SilentSpeaker speaker;
  Console console;
  StatusDisplay status;
  StatusWindow window{status};
  WindowQuestions questions{status};
  ProgramLoop loop{console};
  std::unique_ptr<StatusLog> statusLog;
  std::unique_ptr<EventFanout> fanout;
  FileServices files;
  std::unique_ptr<DescriptorLine> port;
  Link link;
  int fds[2] = {-1, -1};
  std::unique_ptr<ScriptedReceiver> peer;
  int logFd = -1;  // the messages, one line each

  // Lets the peer see the rest of what the sender wrote, as the program's
  // end does when it closes the port.
  void Settle();

  // Every message shown so far, in order.
  std::vector<std::string> Messages() const;
  bool Showed(std::string_view text) const;
};

// A directory of files made for a test, removed with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Writes the file and returns its path; mtime in Unix seconds when given.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes,
                    long mtime = -1) const;
  std::string path;
};

// Bytes that exercise the escapes: every value, in a fixed pseudo-random order.
std::vector<uint8_t> TestBytes(size_t count, uint32_t seed = 1);

// The screen as text, one line per row, for looking for messages.
std::string ScreenText(const TextScreen& screen);

}  // namespace quorlink
