/*
 * Plays the receiving end of a ZMODEM transfer in tests and wires it to a sender over a socket
 * pair, all on one thread. Bytes the sender writes are collected by Pump, cut into headers and
 * subpackets by DecodeOne, recorded, and offered to the test's script; what the script does not
 * take is answered by AnswerWell. The peer runs when the sender's side polls or waits on
 * PumpingClock, or when a test calls Settle. SenderRig owns the descriptors and builds the
 * sender's line, clock, screen and message log around them. Temporary directories, repeatable test
 * data and a text view of the screen complete the set.
 */
#include "tools/receiver_peer.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "display/status_screen.h"
#include "zmodem/crc.h"

namespace quorlink {
namespace {

// Both are negative so that they cannot collide with a data byte (0 to 255) or with a frame end
// (0x100 and up) in the result of ReadEscaped.
constexpr int kNeedMore = -100;
constexpr int kBadEscape = -1;

// Lower case only: 'A' to 'F' give -1, which makes DecodeHeader mark the header as bad.
int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Header types after which DecodeHeader switches the decoder to subpackets, provided the header
// was binary and its CRC held.
bool CarriesData(int type) {
  return type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND;
}

std::string HexHeader(int type, const uint8_t bytes[4], bool garble) {
  static const char kDigits[] = "0123456789abcdef";
  // The literal is split because "\x18B" would be read as one hex escape, 0x18B, instead of ZDLE
  // followed by the format letter B.
  std::string out =
      "**\x18"
      "B";
  uint16_t crc = UpdateCrc16(static_cast<uint8_t>(type), 0);
  auto hex = [&](uint8_t b) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  };
  hex(static_cast<uint8_t>(type));
  for (int i = 0; i < 4; ++i) {
    hex(bytes[i]);
    crc = UpdateCrc16(bytes[i], crc);
  }
  crc = FinishCrc16(crc);
  // Flips the lowest bit of each CRC byte after the sum is finished, so the header stays well
  // formed and fails by its CRC alone.
  if (garble) crc ^= 0x0101;
  hex(static_cast<uint8_t>(crc >> 8));
  hex(static_cast<uint8_t>(crc));
  out += "\r\x8a";
  // ZACK goes out without an XON, which is why AnswerWell sends one separately after acknowledging
  // a ZCRCW.
  if (type != ZFIN && type != ZACK) out.push_back(XON);
  return out;
}

}  // namespace

ScriptedReceiver::ScriptedReceiver(int fd) : fd_(fd) {
  // Pump reads until the socket has nothing left, and runs on the sender's own thread: a blocking
  // read would stop both ends. The other descriptor flags are kept.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

// The descriptor is non-blocking, so a short write continues from done, and EINTR or EAGAIN is
// tried again at once. After any other error the rest is dropped without a report.
void ScriptedReceiver::SendRaw(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

void ScriptedReceiver::SendHex(int type, const uint8_t bytes[4]) {
  SendRaw(HexHeader(type, bytes, false));
}

// The position travels with its lowest byte first: 1024 (0x400) becomes 00 04 00 00. DecodeHeader
// puts it together in the same order.
void ScriptedReceiver::SendHexPosition(int type, int32_t position) {
  uint32_t u = static_cast<uint32_t>(position);
  uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                      static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  SendHex(type, bytes);
}

void ScriptedReceiver::SendZrinit(uint8_t flags, uint16_t bufferLength) {
  uint8_t bytes[4] = {static_cast<uint8_t>(bufferLength), static_cast<uint8_t>(bufferLength >> 8),
                      0, flags};
  SendHex(ZRINIT, bytes);
}

void ScriptedReceiver::SendGarbledHex(int type) {
  uint8_t bytes[4] = {};
  SendRaw(HexHeader(type, bytes, true));
}

// Returns copies in order of arrival, including headers whose CRC failed. The type of such a
// header may itself be damaged, so look at crcOk before relying on it.
std::vector<PeerFrame> ScriptedReceiver::Headers(int type) const {
  std::vector<PeerFrame> out;
  for (const PeerFrame& f : frames_) {
    if (f.kind == PeerFrame::kHeader && f.type == type) out.push_back(f);
  }
  return out;
}

std::vector<PeerFrame> ScriptedReceiver::Subpackets() const {
  std::vector<PeerFrame> out;
  for (const PeerFrame& f : frames_) {
    if (f.kind == PeerFrame::kSubpacket) out.push_back(f);
  }
  return out;
}

// First drains the socket, then decodes as many whole frames as pending_ holds. An incomplete
// frame stays in pending_ and is decoded again from its start on the next call.
void ScriptedReceiver::Pump() {
  uint8_t block[4096];
  for (;;) {
    ssize_t n = read(fd_, block, sizeof block);
    if (n <= 0) break;
    wire_.insert(wire_.end(), block, block + n);
    pending_.insert(pending_.end(), block, block + n);
  }
  for (;;) {
    size_t consumed = 0;
    PeerFrame frame;
    Decoded d = DecodeOne(consumed, frame);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(consumed));
    // Keeps pendingOffset_ equal to the place in wire_ of the first byte of pending_; the
    // wireOffset of each frame is computed from it.
    pendingOffset_ += consumed;
    if (d == Decoded::kNeedMore) return;
    frames_.push_back(frame);
    // The frame is already in frames_ when the script sees it. A script that returns true has
    // dealt with the frame; false, or no script, leaves the answer to AnswerWell.
    if (!script || !script(*this, frame)) AnswerWell(frame);
  }
}

// A byte of a binary header or subpacket: 0-255, 0x100 + frame-end letter,
// kNeedMore, or kBadEscape. Advances i past what it used.
int ScriptedReceiver::ReadEscaped(size_t& i) const {
  for (;;) {
    if (i >= pending_.size()) return kNeedMore;
    uint8_t c = pending_[i];
    if (c == XON || c == XOFF || c == (XON | 0x80) || c == (XOFF | 0x80)) {
      ++i;  // flow control bytes travel bare and are not data
      continue;
    }
    if (c != ZDLE) {
      ++i;
      return c;
    }
    // The escape is cut off after its ZDLE. Callers that get kNeedMore consume nothing of the
    // frame, so the pair is read whole next time.
    if (i + 1 >= pending_.size()) return kNeedMore;
    uint8_t e = pending_[i + 1];
    i += 2;
    if (e >= ZCRCE && e <= ZCRCW) return 0x100 | e;
    if (e == ZRUB0) return 0x7F;
    if (e == ZRUB1) return 0xFF;
    // An escaped control byte has bit 6 set and bit 5 clear. For example 0x18 0x58: 0x58 & 0x60 is
    // 0x40, and 0x58 ^ 0x40 gives back 0x18.
    if ((e & 0x60) == 0x40) return e ^ 0x40;
    return kBadEscape;
  }
}

// Takes one frame from the front of pending_ and sets consumed to the bytes the caller must erase.
// inData_ decides how they are read: within a data frame they must be a subpacket, otherwise a
// header is searched for. With kNeedMore, consumed may still cover bytes that lie outside any
// frame.
ScriptedReceiver::Decoded ScriptedReceiver::DecodeOne(size_t& consumed, PeerFrame& frame) {
  if (inData_) {
    size_t i = 0;
    frame.kind = PeerFrame::kSubpacket;
    frame.format = dataFormat_;
    frame.type = dataType_;
    frame.wireOffset = pendingOffset_;
    Decoded d = DecodeSubpacket(i, frame);
    if (d == Decoded::kFrame) consumed = i;
    return d;
  }
  // Between frames: everything up to a ZPAD ZDLE pair is outside any frame.
  for (size_t start = 0; start < pending_.size(); ++start) {
    if (pending_[start] != ZPAD) continue;
    size_t i = start;
    while (i < pending_.size() && pending_[i] == ZPAD) ++i;
    if (i >= pending_.size()) break;
    if (pending_[i] != ZDLE) continue;
    ++i;
    PeerFrame header;
    header.wireOffset = pendingOffset_ + start;
    Decoded d = DecodeHeader(i, header);
    outside_.insert(outside_.end(), pending_.begin(), pending_.begin() + static_cast<long>(start));
    if (d == Decoded::kNeedMore) {
      // Drops the bytes just copied to outside_ but keeps the header's beginning, so the next call
      // finds it at index 0 and does not copy those bytes twice.
      consumed = start;
      return d;
    }
    consumed = i;
    frame = header;
    return Decoded::kFrame;
  }
  // Keep a trailing run of ZPADs: a header may begin there.
  size_t keep = 0;
  while (keep < pending_.size() && pending_[pending_.size() - 1 - keep] == ZPAD) ++keep;
  consumed = pending_.size() - keep;
  outside_.insert(outside_.end(), pending_.begin(), pending_.begin() + static_cast<long>(consumed));
  return Decoded::kNeedMore;
}

// Expects i just after the ZDLE, at the format letter: B is hex, A binary with a 16-bit CRC, C
// binary with a 32-bit CRC. A damaged header still comes back as a frame, with crcOk false, so
// that the script and AnswerWell can react to it.
ScriptedReceiver::Decoded ScriptedReceiver::DecodeHeader(size_t& i, PeerFrame& frame) {
  if (i >= pending_.size()) return Decoded::kNeedMore;
  char format = static_cast<char>(pending_[i++]);
  frame.kind = PeerFrame::kHeader;
  frame.format = format;
  uint8_t raw[9] = {};
  int count = format == 'C' ? 9 : 7;
  if (format == 'B') {
    // Seven bytes (type, four data bytes, two CRC bytes) as 14 hex digits, plus the two line-end
    // bytes.
    if (pending_.size() < i + 14 + 2) return Decoded::kNeedMore;
    bool digitsOk = true;
    for (int k = 0; k < 7; ++k) {
      int hi = HexDigit(pending_[i + 2 * k]), lo = HexDigit(pending_[i + 2 * k + 1]);
      if (hi < 0 || lo < 0) digitsOk = false;
      raw[k] = static_cast<uint8_t>((hi << 4) | (lo & 15));
    }
    i += 14 + 2;  // the digits, CR and LF
    uint16_t crc = 0;
    // The sum runs over the received CRC bytes too, which brings it to 0 for an intact header; the
    // 32-bit sum ends at kCrc32Residue instead.
    for (int k = 0; k < 7; ++k) crc = UpdateCrc16(raw[k], crc);
    frame.crcOk = digitsOk && crc == 0;
  } else if (format == 'A' || format == 'C') {
    // A frame end or a bad escape where a header byte belongs spoils it.
    bool escapesOk = true;
    for (int k = 0; k < count; ++k) {
      int b = ReadEscaped(i);
      if (b == kNeedMore) return Decoded::kNeedMore;
      raw[k] = static_cast<uint8_t>(b);
      if (b < 0 || b > 0xFF) escapesOk = false;
    }
    if (format == 'A') {
      uint16_t crc = 0;
      for (int k = 0; k < 7; ++k) crc = UpdateCrc16(raw[k], crc);
      frame.crcOk = escapesOk && crc == 0;
    } else {
      uint32_t crc = 0xFFFFFFFF;
      for (int k = 0; k < 9; ++k) crc = UpdateCrc32(raw[k], crc);
      frame.crcOk = escapesOk && crc == kCrc32Residue;
    }
  } else {
    frame.crcOk = false;
  }
  frame.type = raw[0];
  std::memcpy(frame.bytes, raw + 1, 4);
  frame.position = static_cast<int32_t>(static_cast<uint32_t>(raw[1]) | (raw[2] << 8) |
                                        (raw[3] << 16) | (static_cast<uint32_t>(raw[4]) << 24));
  // A header with a bad CRC must not switch modes, or the bytes after it would be read as a
  // subpacket on the word of a damaged type.
  if (frame.crcOk && format != 'B' && CarriesData(frame.type)) {
    inData_ = true;
    dataFormat_ = format;
    dataType_ = frame.type;
  }
  return Decoded::kFrame;
}

ScriptedReceiver::Decoded ScriptedReceiver::DecodeSubpacket(size_t& i, PeerFrame& frame) {
  bool crc32 = dataFormat_ == 'C';
  uint16_t crc16 = 0;
  uint32_t crc32v = 0xFFFFFFFF;
  frame.data.clear();
  bool escapesOk = true;
  for (;;) {
    int b = ReadEscaped(i);
    if (b == kNeedMore) return Decoded::kNeedMore;
    // Reading goes on to the frame end, so the subpacket is used up as a whole and reported once
    // with crcOk false.
    if (b == kBadEscape) {
      escapesOk = false;
      continue;
    }
    if (b > 0xFF) {
      frame.frameEnd = static_cast<uint8_t>(b);
      break;
    }
    frame.data.push_back(static_cast<uint8_t>(b));
    crc16 = UpdateCrc16(static_cast<uint8_t>(b), crc16);
    crc32v = UpdateCrc32(static_cast<uint8_t>(b), crc32v);
  }
  // The CRC covers the frame-end letter as well as the unescaped data. Both sums are kept up, and
  // the format of the header picks the one that counts.
  crc16 = UpdateCrc16(frame.frameEnd, crc16);
  crc32v = UpdateCrc32(frame.frameEnd, crc32v);
  for (int k = 0; k < (crc32 ? 4 : 2); ++k) {
    int b = ReadEscaped(i);
    if (b == kNeedMore) return Decoded::kNeedMore;
    if (b < 0 || b > 0xFF) escapesOk = false;
    crc16 = UpdateCrc16(static_cast<uint8_t>(b), crc16);
    crc32v = UpdateCrc32(static_cast<uint8_t>(b), crc32v);
  }
  frame.crcOk = escapesOk && (crc32 ? crc32v == kCrc32Residue : crc16 == 0);
  // ZCRCE and ZCRCW end the frame, so a header comes next; after the other two frame ends another
  // subpacket follows.
  if (frame.frameEnd == ZCRCE || frame.frameEnd == ZCRCW) inData_ = false;
  return Decoded::kFrame;
}

// The good receiver: takes the file from where it stands, acknowledges
// where the frame end asks, and asks again after every error.
void ScriptedReceiver::AnswerWell(const PeerFrame& f) {
  if (f.kind == PeerFrame::kHeader) {
    if (!f.crcOk) {
      if (haveFile_) SendHexPosition(ZRPOS, position_);
      return;
    }
    switch (f.type) {
      case ZRQINIT:
        SendZrinit(zrinitFlags, bufferSize);
        break;
      case ZDATA:
        // Data is taken only from exactly the position reached. A frame that starts elsewhere is
        // refused with a ZRPOS, and its subpackets are then ignored.
        acceptingData_ = haveFile_ && f.position == position_;
        if (haveFile_ && !acceptingData_) SendHexPosition(ZRPOS, position_);
        break;
      case ZEOF:
        // A ZEOF for another position gets no answer, and the file stays open.
        if (haveFile_ && f.position == position_) {
          files_.push_back(current_);
          haveFile_ = false;
          SendZrinit(zrinitFlags, bufferSize);
        }
        break;
      case ZFIN:
        SendHexPosition(ZFIN, 0);
        break;
      default:
        break;
    }
    return;
  }
  if (f.type == ZFILE) {
    // The file information must be intact and end in ZCRCW, where the sender waits for an answer.
    // ZNAK asks for it again.
    if (!f.crcOk || f.frameEnd != ZCRCW) {
      SendHexPosition(ZNAK, 0);
      return;
    }
    current_ = ReceivedFile{};
    current_.information = f.data;
    current_.name =
        std::string(reinterpret_cast<const char*>(f.data.data()),
                    strnlen(reinterpret_cast<const char*>(f.data.data()), f.data.size()));
    current_.startPosition = startPositionFor ? startPositionFor(current_.name) : 0;
    position_ = current_.startPosition;
    haveFile_ = true;
    acceptingData_ = false;
    SendHexPosition(ZRPOS, position_);
    return;
  }
  if (f.type != ZDATA || !acceptingData_) return;
  if (!f.crcOk) {
    // Subpackets already on their way after the bad one are dropped without further requests,
    // until a ZDATA header arrives for position_.
    acceptingData_ = false;
    SendHexPosition(ZRPOS, position_);
    return;
  }
  current_.data.insert(current_.data.end(), f.data.begin(), f.data.end());
  position_ += static_cast<int32_t>(f.data.size());
  if (f.frameEnd == ZCRCW || f.frameEnd == ZCRCQ) SendHexPosition(ZACK, position_);
  if (f.frameEnd == ZCRCW) SendRaw("\x11");
}

void ScriptedReceiver::StartAgain() {
  haveFile_ = false;
  acceptingData_ = false;
  SendZrinit(zrinitFlags, bufferSize);
}

// current_.data begins at startPosition, not at 0: with a start of 1000, rewinding to 1500 keeps
// the first 500 bytes. Nothing is sent to the sender.
void ScriptedReceiver::Rewind(int32_t position) {
  int32_t kept = position - current_.startPosition;
  if (kept >= 0 && static_cast<size_t>(kept) < current_.data.size()) current_.data.resize(kept);
  position_ = position;
}

// Pumps before the fake clock polls, so the peer's answers to what was sent so far are already in
// the socket.
int PumpingClock::Poll(pollfd* fds, int count, int timeoutMs) {
  if (pump) pump();
  return FakeClock::Poll(fds, count, timeoutMs);
}

void PumpingClock::Wait(int ms) {
  if (pump) pump();
  FakeClock::Wait(ms);
}

SenderRig::SenderRig(int32_t baud) {
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  // Room for a whole test file in flight: the peer reads only while the
  // sender waits.
  int size = 4 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  console.backend = &backend;
  console.keyboard = &keyboard;
  console.clock = &clock;
  console.speaker = &speaker;
  char logPath[] = "/tmp/quorlink-messages-XXXXXX";
  logFd = mkstemp(logPath);
  // The file has no name from here on and lives as long as logFd is open, so nothing is left
  // behind in /tmp.
  unlink(logPath);
  InitStatusScreen(status, console);
  DrawStatusScreen(status, "ZMODEM Send");
  files.questions = &questions;
  // No terminal: the log reports along with the window, as in the program.
  statusLog = std::make_unique<StatusLog>(logFd);
  fanout = std::make_unique<EventFanout>(window, *statusLog);
  port = std::make_unique<DescriptorLine>(fds[0], fds[0], DescriptorLineOptions{.speed = baud});
  link.line = port.get();
  link.wait = &loop;
  link.events = fanout.get();
  link.lineSpeed = baud;
  peer = std::make_unique<ScriptedReceiver>(fds[1]);
  // Set last, because the pump uses peer, which must exist before the clock first calls it.
  clock.pump = [this] { peer->Pump(); };
}

SenderRig::~SenderRig() {
  // Cleared first, so that a wait during the shutdown cannot make the peer read from a closed
  // descriptor.
  clock.pump = nullptr;
  port->Close();
  close(fds[0]);
  close(fds[1]);
  close(logFd);
}

void SenderRig::Settle() {
  port->Flush();
  peer->Pump();
}

std::vector<std::string> SenderRig::Messages() const {
  std::string text;
  char block[4096];
  for (off_t at = 0;;) {
    // pread takes its own offset and leaves that of logFd alone, so the log can go on writing
    // after its messages were read.
    ssize_t n = pread(logFd, block, sizeof block, at);
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
    at += n;
  }
  std::vector<std::string> lines;
  const std::string prefix = "quorlink: ";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Compares whole lines with the "quorlink: " prefix removed; a part of a message does not match.
bool SenderRig::Showed(std::string_view text) const {
  for (const std::string& line : Messages()) {
    if (line == text) return true;
  }
  return false;
}

TempDir::TempDir() {
  char name[] = "/tmp/quorlink-test-XXXXXX";
  path = mkdtemp(name);
}

TempDir::~TempDir() {
  // FTW_DEPTH visits the contents before their directory, which remove needs to be empty. FTW_PHYS
  // removes symbolic links themselves and does not follow them.
  nftw(
      path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes,
                           long mtime) const {
  std::string file = path + "/" + name;
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A negative mtime leaves the time the system gave the file; 0 is a real time and is set.
  if (mtime >= 0) {
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    futimens(fd, times);
  }
  close(fd);
  return file;
}

// The same seed gives the same bytes, and a longer run begins with the shorter one. The top byte
// of x is used because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> TestBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> out(count);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// Rows are not trimmed, so the cell at row, column stands at row * (kScreenColumns + 1) + column,
// counting the newline of each row.
std::string ScreenText(const TextScreen& screen) {
  std::string out;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      out.push_back(static_cast<char>(CellAt(screen, row, column).ch));
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace quorlink
