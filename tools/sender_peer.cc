/*
 * Plays the sending side of ZMODEM against a receiver under test. SendBatch runs a whole session:
 * it waits for the receiver's headers, offers the files one by one through SendOneFile and closes
 * with Finish. Outgoing bytes gather in out_ until Flush writes them; Fill appends incoming bytes
 * to wire_, and ParseOne moves parsed_ forward over them. SenderThread runs a script on a thread
 * of its own, and LockstepClock reads that sender's waiting, finished and holdClockAtMs so that
 * its Poll advances fake time only when the sender is quiet or done.
 */
#include "tools/sender_peer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorlink {

namespace {

constexpr uint8_t kPad = '*', kDle = 0x18, kXon = 0x11;
// kZcan is also the type ParseOne gives to a cancel run, which has no header of its own.
constexpr int kZrqinit = 0, kZrinit = 1, kZack = 3, kZfile = 4, kZskip = 5, kZnak = 6, kZfin = 8,
              kZrpos = 9, kZdata = 10, kZeof = 11, kZcrc = 13, kZcan = 16;
constexpr uint8_t kZcrce = 'h', kZcrcg = 'i', kZcrcw = 'k';

// Low byte first, the order ParseOne uses to rebuild a position: 0x00012C00 becomes 00 2C 01 00.
// The shifts work on the unsigned value, so a negative position keeps its bit pattern.
void PositionBytes(int32_t position, uint8_t bytes[4]) {
  auto u = static_cast<uint32_t>(position);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Takes lower-case digits only, so ParseOne refuses a header written with upper-case ones.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Digits come out lowest first and are inserted at the front, then a leading 0 is added: 420 gives
// 0644, and 0 gives 00 because the loop runs at least once.
std::string Octal(uint64_t value) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + value % 8));
    value /= 8;
  } while (value != 0);
  return "0" + text;
}

}  // namespace

// Bit by bit, straight from the polynomials, independent of the program's tables.
uint16_t PeerCrc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

uint32_t PeerCrc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// A count of 0 covers the whole file, and one beyond the end is cut to the file's size.
uint32_t PeerFileCrc(const PeerFile& file, uint32_t count) {
  size_t covered = count == 0 ? file.data.size() : std::min<size_t>(count, file.data.size());
  return PeerCrc32(file.data.data(), covered);
}

// The name, a NUL, the numbers as text and a closing NUL. Size and the two remaining counts are
// decimal, mtime and mode octal. The remaining counts include this file: for files of 100 and 50
// bytes the first says 2 150, the second 1 50.
std::string FileInformationText(const PeerFile& file, int filesLeft, int64_t bytesLeft) {
  std::string text = file.name;
  text += '\0';
  text += std::to_string(file.data.size()) + " " + Octal(file.mtime) + " " + Octal(file.mode) +
          " 0 " + std::to_string(filesLeft) + " " + std::to_string(bytesLeft);
  text += '\0';
  return text;
}

void ScriptedSender::PutEscaped(uint8_t b) {
  uint8_t low = b & 0x7F;
  // The test ignores the high bit, so 0x91 is escaped like 0x11 and goes out as 0x18 0xD1. A
  // carriage return is escaped only right after an @, which is why lastSent_ has to be kept.
  bool escape = low == 0x10 || low == 0x11 || low == 0x13 || low == 0x18 ||
                (low == 0x0D && (lastSent_ & 0x7F) == '@');
  if (escape) {
    Put(kDle);
    b ^= 0x40;
  }
  Put(b);
  lastSent_ = b;
}

void ScriptedSender::PutHex(uint8_t b) {
  static const char kDigits[] = "0123456789abcdef";
  Put(static_cast<uint8_t>(kDigits[b >> 4]));
  Put(static_cast<uint8_t>(kDigits[b & 15]));
}

void ScriptedSender::Flush() {
  size_t done = 0;
  while (done < out_.size()) {
    // A socket that the receiver closed must not raise SIGPIPE.
    ssize_t n = send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
    // The descriptor may be something other than a socket, such as a terminal, where send() fails
    // with ENOTSOCK and plain write() does the job.
    if (n < 0 && errno == ENOTSOCK) n = write(fd_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the receiver went away
    done += static_cast<size_t>(n);
  }
  if (paceBitsPerSecond > 0) {
    // Counts ten bits on the line for each byte, in microseconds: 960 bytes at 9600 bits per
    // second sleep for 1,000,000, one second. The sleep follows the write, so a block arrives at
    // once and the pause comes before the next.
    usleep(static_cast<useconds_t>(out_.size() * 10000000ULL / paceBitsPerSecond));
  }
  out_.clear();
}

void ScriptedSender::SendRaw(std::string_view bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  Flush();
}

void ScriptedSender::SendRaw(const std::vector<uint8_t>& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  Flush();
}

void ScriptedSender::SendHex(int type, const uint8_t bytes[4]) {
  uint8_t header[5] = {static_cast<uint8_t>(type), bytes[0], bytes[1], bytes[2], bytes[3]};
  uint16_t crc = PeerCrc16(header, 5);
  for (uint8_t b : {kPad, kPad, kDle, static_cast<uint8_t>('B')}) Put(b);
  for (uint8_t b : header) PutHex(b);
  PutHex(static_cast<uint8_t>(crc >> 8));
  PutHex(static_cast<uint8_t>(crc));
  Put('\r');
  Put(0x8A);
  // ZFIN and ZACK go without the trailing XON that other hex headers get.
  if (type != kZfin && type != kZack) Put(kXon);
  Flush();
}

void ScriptedSender::SendHexPosition(int type, int32_t position) {
  uint8_t bytes[4];
  PositionBytes(position, bytes);
  SendHex(type, bytes);
}

void ScriptedSender::SendBinary(int type, const uint8_t bytes[4]) {
  uint8_t header[5] = {static_cast<uint8_t>(type), bytes[0], bytes[1], bytes[2], bytes[3]};
  Put(kPad);
  Put(kDle);
  Put(crc32 ? 'C' : 'A');
  for (uint8_t b : header) PutEscaped(b);
  if (crc32) {
    uint32_t crc = PeerCrc32(header, 5);
    for (int i = 0; i < 4; ++i) PutEscaped(static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    uint16_t crc = PeerCrc16(header, 5);
    PutEscaped(static_cast<uint8_t>(crc >> 8));
    PutEscaped(static_cast<uint8_t>(crc));
  }
  Flush();
}

void ScriptedSender::SendBinaryPosition(int type, int32_t position) {
  uint8_t bytes[4];
  PositionBytes(position, bytes);
  SendBinary(type, bytes);
}

void ScriptedSender::SendData(const uint8_t* data, size_t length, uint8_t frameEnd, bool corrupt) {
  std::vector<uint8_t> checked(data, data + length);
  // The CRC covers the frame end as well as the data, though the frame end itself is sent
  // unescaped after the DLE.
  checked.push_back(frameEnd);
  for (size_t i = 0; i < length; ++i) PutEscaped(data[i]);
  Put(kDle);
  Put(frameEnd);
  if (crc32) {
    // Corrupting flips the lowest bit of the CRC only; the data and framing stay intact, so the
    // receiver sees a well-formed subpacket that fails its check.
    uint32_t crc = PeerCrc32(checked.data(), checked.size()) ^ (corrupt ? 1u : 0u);
    for (int i = 0; i < 4; ++i) PutEscaped(static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    uint16_t crc = PeerCrc16(checked.data(), checked.size()) ^ (corrupt ? 1u : 0u);
    PutEscaped(static_cast<uint8_t>(crc >> 8));
    PutEscaped(static_cast<uint8_t>(crc));
    if (frameEnd == kZcrcw) Put(kXon);
  }
  Flush();
}

void ScriptedSender::SendData(std::string_view data, uint8_t frameEnd, bool corrupt) {
  SendData(reinterpret_cast<const uint8_t*>(data.data()), data.size(), frameEnd, corrupt);
}

void ScriptedSender::SendFileHeader(const std::string& information, bool corrupt) {
  const uint8_t flags[4] = {0, 0, 0, 0};
  SendBinary(kZfile, flags);
  SendData(information, kZcrcw, corrupt);
}

void ScriptedSender::SendCancel() { SendRaw(std::string(8, '\x18') + std::string(10, '\x08')); }

bool ScriptedSender::Fill(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // Quiet only while nothing of the receiver's is unread: the flag drops
  // before the read takes the bytes out of the socket.
  waiting = true;
  int ready = poll(&p, 1, timeoutMs);
  waiting = false;
  uint8_t buffer[4096];
  ssize_t n = ready > 0 ? read(fd_, buffer, sizeof buffer) : 0;
  // Time-out, error and end of file all give false; callers cannot tell them apart.
  if (n <= 0) return false;
  wire_.insert(wire_.end(), buffer, buffer + n);
  return true;
}

// One hex header or cancel sequence from the unparsed bytes; bytes between
// frames are passed over (they stay in wire()).
std::optional<PeerHeader> ScriptedSender::ParseOne() {
  while (parsed_ < wire_.size()) {
    size_t left = wire_.size() - parsed_;
    const uint8_t* at = wire_.data() + parsed_;
    if (at[0] == kDle) {
      size_t run = 0;
      while (run < left && at[run] == kDle) ++run;
      // Returning without moving parsed_ lets the next call look at the same bytes again once Fill
      // has added more.
      if (run == left && run < 5) return std::nullopt;  // may grow into a cancel
      if (run >= 5) {
        PeerHeader h;
        h.type = kZcan;
        h.format = 'X';
        h.wireBegin = parsed_;
        h.wireEnd = parsed_ + run;
        parsed_ += run;
        return h;
      }
      parsed_ += run;
      continue;
    }
    if (at[0] != kPad) {
      ++parsed_;
      continue;
    }
    static const uint8_t kStart[] = {kPad, kPad, kDle, 'B'};
    size_t match = 0;
    while (match < 4 && match < left && at[match] == kStart[match]) ++match;
    if (match < 4) {
      if (match == left) return std::nullopt;  // wait for the rest
      // Moves on by one byte only, since a real start may overlap the failed one: with three pads
      // before the DLE, the match fails at the first pad and succeeds at the second.
      ++parsed_;
      continue;
    }
    // Four start bytes, 14 hex digits (type, four data bytes, two CRC bytes) and the two line-end
    // bytes. An XON after them is passed over by the next call.
    if (left < 4 + 14 + 2) return std::nullopt;
    uint8_t header[7];
    bool good = true;
    for (int i = 0; i < 7; ++i) {
      int hi = HexValue(at[4 + 2 * i]), lo = HexValue(at[5 + 2 * i]);
      good = good && hi >= 0 && lo >= 0;
      header[i] = static_cast<uint8_t>((hi << 4) | (lo & 15));
    }
    uint16_t crc = static_cast<uint16_t>(header[5] << 8 | header[6]);
    // The line feed is accepted with or without its high bit. A bad header costs one byte, so a
    // good one that begins inside it is still found.
    if (!good || PeerCrc16(header, 5) != crc || at[18] != '\r' || (at[19] & 0x7F) != '\n') {
      ++parsed_;
      continue;
    }
    PeerHeader h;
    h.type = header[0];
    std::memcpy(h.bytes, header + 1, 4);
    h.position = static_cast<int32_t>(h.bytes[0] | h.bytes[1] << 8 | h.bytes[2] << 16 |
                                      static_cast<uint32_t>(h.bytes[3]) << 24);
    h.wireBegin = parsed_;
    h.wireEnd = parsed_ + 20;
    parsed_ += 20;
    return h;
  }
  return std::nullopt;
}

// The time-out applies to each wait for bytes, not to the whole call, so a trickle of noise can
// keep it going longer. Headers returned here are also kept in headers_ for HeaderTypes.
std::optional<PeerHeader> ScriptedSender::NextHeader(int timeoutMs) {
  for (;;) {
    if (std::optional<PeerHeader> h = ParseOne()) {
      headers_.push_back(*h);
      return h;
    }
    if (!Fill(timeoutMs)) return std::nullopt;
  }
}

// Headers of other types, a cancel included, are dropped on the way but remain in headers_.
std::optional<PeerHeader> ScriptedSender::NextHeaderOf(int type, int timeoutMs) {
  for (;;) {
    std::optional<PeerHeader> h = NextHeader(timeoutMs);
    if (!h || h->type == type) return h;
  }
}

std::vector<int> ScriptedSender::HeaderTypes() const {
  std::vector<int> types;
  for (const auto& h : headers_) types.push_back(h.type);
  return types;
}

// Sends all the rest without looking at the receiver's headers, so a ZRPOS that comes meanwhile is
// acted on only after the ZEOF. With 2500 bytes, a subpacketLength of 1024 and position 1024, it
// sends 1024 bytes ending in ZCRCG and 452 ending in ZCRCE. subpacketLength must be above 0, or
// the loop never advances.
void ScriptedSender::StreamFrom(const PeerFile& file, int32_t position) {
  size_t at = static_cast<size_t>(position);
  // A position at or past the end sends no ZDATA, only the ZEOF; this is also how an empty file
  // goes.
  if (at < file.data.size()) {
    SendBinaryPosition(kZdata, position);
    while (at < file.data.size()) {
      size_t n = std::min(subpacketLength, file.data.size() - at);
      bool last = at + n == file.data.size();
      SendData(file.data.data() + at, n, last ? kZcrce : kZcrcg);
      at += n;
    }
  }
  SendBinaryPosition(kZeof, static_cast<int32_t>(file.data.size()));
}

// Returns the header that settled the file: a ZRINIT after streaming began, or a ZSKIP. Nothing is
// returned on a time-out or a cancel, which makes SendBatch give up.
std::optional<PeerHeader> ScriptedSender::SendOneFile(const PeerFile& file, int filesLeft,
                                                      int64_t bytesLeft) {
  SendFileHeader(FileInformationText(file, filesLeft, bytesLeft));
  bool started = false;
  for (;;) {
    std::optional<PeerHeader> h = NextHeader();
    if (!h || h->type == kZcan) return std::nullopt;
    switch (h->type) {
      case kZrpos:
        started = true;
        // Each ZRPOS streams again from the position asked for, which is how errors are repaired.
        StreamFrom(file, h->position);
        break;
      case kZrinit:
        // A ZRINIT from before the ZFILE (the answer to a ZRQINIT) is stale.
        if (started) return h;
        break;
      case kZskip:
        return h;
      case kZcrc:
        // The header's four bytes hold the number of bytes to cover here, not a position. With
        // answersCrc off the request meets silence.
        if (answersCrc)
          SendHexPosition(
              kZcrc, static_cast<int32_t>(PeerFileCrc(file, static_cast<uint32_t>(h->position))));
        break;
      case kZnak:
        SendFileHeader(FileInformationText(file, filesLeft, bytesLeft));
        break;
      default:
        break;  // ZACK and the like need no answer
    }
  }
}

bool ScriptedSender::Finish() {
  SendHexPosition(kZfin, 0);
  if (!NextHeaderOf(kZfin)) return false;
  if (sayOO) SendRaw("OO");
  return true;
}

bool ScriptedSender::SendBatch(const std::vector<PeerFile>& files) {
  SendRaw("rz\r");
  SendHexPosition(kZrqinit, 0);
  if (!NextHeaderOf(kZrinit)) return false;
  if (!attention.empty()) {
    constexpr int kZsinit = 2;
    const uint8_t noFlags[4] = {0, 0, 0, 0};
    SendBinary(kZsinit, noFlags);
    // Adding the character appends a real NUL, which ends the attention string within the
    // subpacket.
    SendData(attention + '\0', kZcrcw);
    if (!NextHeaderOf(kZack)) return false;
  }
  int64_t bytesLeft = 0;
  for (const auto& f : files) bytesLeft += static_cast<int64_t>(f.data.size());
  int filesLeft = static_cast<int>(files.size());
  for (const auto& f : files) {
    // A skipped file counts as handled, so the batch goes on.
    if (!SendOneFile(f, filesLeft, bytesLeft)) return false;
    --filesLeft;
    bytesLeft -= static_cast<int64_t>(f.data.size());
  }
  return Finish();
}

// The thread uses sender_ as soon as it starts, so sender_ must be declared before thread_ in the
// class.
SenderThread::SenderThread(int fd, std::function<void(ScriptedSender&)> script)
    : sender_(fd), thread_([this, script = std::move(script)] {
        script(sender_);
        // Set before the draining loop, so that LockstepClock stops holding time for a script that
        // is over.
        sender_.finished = true;
        // Whatever the receiver still says goes into the transcript.
        while (sender_.NextHeader()) {
        }
      }) {}

SenderThread::~SenderThread() { Join(); }

// May be called more than once. It returns only after the script has ended and the draining loop
// has met a time-out or a closed line.
void SenderThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool LockstepClock::SenderQuiet() const {
  if (sender_ == nullptr || sender_->finished) return true;
  if (!sender_->waiting) return false;
  int unread = 0;
  // Bytes the sender has yet to read mean it still has work, even while it is marked as waiting. A
  // failed ioctl counts as not quiet.
  return ioctl(sender_->fd(), FIONREAD, &unread) == 0 && unread == 0;
}

int LockstepClock::Poll(pollfd* fds, int count, int timeoutMs) {
  for (;;) {
    int ready = poll(fds, count, 0);
    if (ready != 0) return ready;
    // A negative value means no hold.
    const int64_t holdAt = sender_ != nullptr ? sender_->holdClockAtMs.load() : -1;
    if (SenderQuiet() && (holdAt < 0 || NowMs() < holdAt)) {
      // The sender wrote before it began to wait: look once more.
      ready = poll(fds, count, 0);
      if (ready != 0) return ready;
      // Stops at the hold even if the caller asked for more: at 400 with a hold at 900 and a
      // time-out of 1000, time moves by 500 and the call reports a time-out early. Once the hold
      // is reached, time stands still until a descriptor is ready or the hold moves.
      Advance(holdAt < 0 ? timeoutMs : std::min<int64_t>(timeoutMs, holdAt - NowMs()));
      return 0;
    }
    // Waits one real millisecond without moving fake time, which gives the sender's thread a
    // chance to run.
    poll(fds, count, 1);
  }
}

}  // namespace quorlink
