// A scripted ZMODEM sender for testing the receiver. It encodes its own
// frames (hex, CRC-16 and CRC-32 binary headers, data subpackets with the
// escapes) and decodes the receiver's hex headers and cancel sequence, so
// that a test can play every step of the sender's side by hand, or let
// SendBatch run a whole good batch. It works on a blocking descriptor and
// is meant to run in its own thread; LockstepClock lets the program under
// test wait on a fake clock without racing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace quorlink {

// A header from the receiver; type ZCAN with format 'X' stands for the
// cancel sequence.
struct PeerHeader {
  int type = 0;
  uint8_t bytes[4] = {};
  int32_t position = 0;
  char format = 'B';
  size_t wireBegin = 0, wireEnd = 0;  // where it stood in wire()
};

struct PeerFile {
  std::string name;  // as sent, directories and all
  std::vector<uint8_t> data;
  uint32_t mtime = 0;  // Unix seconds
  uint32_t mode = 0100644;
};

// The file information subpacket: name, NUL, size, octal date, mode,
// serial number, files and bytes left, and a closing NUL.
std::string FileInformationText(const PeerFile& file, int filesLeft, int64_t bytesLeft);

uint16_t PeerCrc16(const uint8_t* data, size_t length);
uint32_t PeerCrc32(const uint8_t* data, size_t length);
// What a sender answers to a ZCRC request for count bytes: the CRC-32 of
// the file's first count bytes, of the whole file for 0 or a count past its end.
uint32_t PeerFileCrc(const PeerFile& file, uint32_t count);

class ScriptedSender {
 public:
  explicit ScriptedSender(int fd) : fd_(fd) {}

  // Sending. Binary headers and subpackets use CRC-32 unless crc32 is off.
  void SendRaw(std::string_view bytes);
  void SendRaw(const std::vector<uint8_t>& bytes);
  void SendHex(int type, const uint8_t bytes[4]);
  void SendHexPosition(int type, int32_t position);
  void SendBinary(int type, const uint8_t bytes[4]);
  void SendBinaryPosition(int type, int32_t position);
  // corrupt flips a bit of the check, so the subpacket arrives bad.
  void SendData(const uint8_t* data, size_t length, uint8_t frameEnd, bool corrupt = false);
  void SendData(std::string_view data, uint8_t frameEnd, bool corrupt = false);
  void SendFileHeader(const std::string& information, bool corrupt = false);
  void SendCancel();

  // The next header (or cancel) from the receiver, waiting at most
  // timeoutMs of real time; empty on a time-out or when the line closed.
  std::optional<PeerHeader> NextHeader(int timeoutMs = 30000);
  // Skips headers of other types (they stay in headers()).
  std::optional<PeerHeader> NextHeaderOf(int type, int timeoutMs = 30000);

  // A whole good batch: wake-up, ZRQINIT until ZRINIT, every file from the
  // offset the receiver asks for (again after a ZRPOS), ZFIN and "OO".
  // True when the receiver took part to the end.
  bool SendBatch(const std::vector<PeerFile>& files);
  // One file after the receiver's ZRINIT: ZFILE, a hex ZCRC answer to
  // each ZCRC request (unless answersCrc is off), data from each ZRPOS,
  // ZEOF. The receiver's answer that ended it (ZRINIT or ZSKIP), or empty.
  std::optional<PeerHeader> SendOneFile(const PeerFile& file, int filesLeft, int64_t bytesLeft);
  void StreamFrom(const PeerFile& file, int32_t position);
  // ZFIN, the receiver's ZFIN, "OO" (unless sayOO is off: then the caller
  // says it, or nothing).
  bool Finish();

  const std::vector<PeerHeader>& headers() const { return headers_; }
  const std::vector<uint8_t>& wire() const { return wire_; }
  std::vector<int> HeaderTypes() const;

  bool crc32 = true;
  bool sayOO = true;
  // Off: a ZCRC request gets no answer, as from a sender that knows none.
  bool answersCrc = true;
  size_t subpacketLength = 1024;
  // Above 0: every write waits as long as its bytes take on a line of this
  // speed (ten bits a byte), for watching a transfer as it goes.
  int paceBitsPerSecond = 0;
  // When set, SendBatch gives it as the attention string (ZSINIT) after
  // the receiver's first ZRINIT.
  std::string attention;
  // True while waiting for the receiver with nothing of its left unread.
  std::atomic<bool> waiting{false};
  std::atomic<bool> finished{false};
  // At or above 0: a LockstepClock lets the receiver's time run no further
  // than this while the sender waits (a sender that waits for a moment of
  // that time, rather than for an answer).
  std::atomic<int64_t> holdClockAtMs{-1};
  int fd() const { return fd_; }

 private:
  void Put(uint8_t b) { out_.push_back(b); }
  void PutEscaped(uint8_t b);
  void PutHex(uint8_t b);
  void Flush();
  bool Fill(int timeoutMs);
  std::optional<PeerHeader> ParseOne();

  int fd_;
  std::vector<uint8_t> out_;
  uint8_t lastSent_ = 0;
  std::vector<uint8_t> wire_;  // every byte the receiver sent
  size_t parsed_ = 0;          // wire_ bytes looked at
  std::vector<PeerHeader> headers_;
};

// The scripted sender on its own thread. After the script it goes on
// reading the receiver's headers into the transcript until the line closes.
class SenderThread {
 public:
  SenderThread(int fd, std::function<void(ScriptedSender&)> script);
  ~SenderThread();
  void Join();
  ScriptedSender& sender() { return sender_; }

 private:
  ScriptedSender sender_;
  std::thread thread_;
};

// A fake clock for the receiving program: when the program waits and
// nothing is there to read, time passes only once the sender is itself
// waiting for the program, so that every time-out the program sees is
// one the sender really left it.
class LockstepClock : public FakeClock {
 public:
  explicit LockstepClock(ScriptedSender* sender = nullptr) : sender_(sender) {}
  void Follow(ScriptedSender* sender) { sender_ = sender; }
  int Poll(pollfd* fds, int count, int timeoutMs) override;

 private:
  bool SenderQuiet() const;
  ScriptedSender* sender_;
};

}  // namespace quorlink
