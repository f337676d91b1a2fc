// The line: a byte stream to the far side, whatever carries it (a serial
// device, a pipe, a socket). The buffers and the byte operations belong to
// this base and are inline, so the framing pays no virtual call per byte;
// a back end (SerialPort, DescriptorLine) opens the descriptors, sets the
// flags below and puts the device back in its destructor.
//
// Nothing here waits for input: the program's one wait polls ReadFd()
// together with the keyboard and then calls Fill().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorlink {

constexpr size_t kLineInputSize = 8192;  // bytes that may wait unread
constexpr size_t kLineOutputSize = 1024;

class Line {
 public:
  virtual ~Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // --- Input. None of these waits.
  // True when a byte waits; reads what the device has when none does.
  bool ByteAvailable() { return inStart_ != inEnd_ || Fill(); }
  // The next byte; only when ByteAvailable is true.
  uint8_t ReadByte() { return in_[inStart_++]; }
  // The bytes that wait, in one piece, for a caller that takes many at a
  // time; Consume(n) then takes the first n of them.
  std::span<const uint8_t> Buffered() const { return {in_ + inStart_, inEnd_ - inStart_}; }
  void Consume(size_t n) { inStart_ += n; }
  // Copies what waits (reading the device first when nothing does) into
  // the buffer; returns the count, 0 when nothing is there.
  size_t Read(std::span<uint8_t> into);
  // Puts bytes in front of what waits, to be read before it: what a
  // terminal read from the device before the session took it over. False
  // (and nothing put back) when they do not fit in the input buffer.
  bool PutBack(std::span<const uint8_t> bytes);
  // Reads everything the device has into the input buffer, as far as it
  // has room; true when bytes now wait.
  bool Fill();
  // Drops what waits and what the device holds, as long as the carrier
  // stays.
  void PurgeInput();
  // Lost when the device hung up (once the bytes that came before the
  // hang-up have been read) or, when the back end watches it, DCD dropped.
  bool CarrierPresent() const { return carrier_ && !(hungUp_ && inStart_ == inEnd_); }
  bool HungUp() const { return hungUp_; }
  // Readable when input (or a hang-up) waits: for the program's wait.
  int ReadFd() const { return inFd_; }
  // Where the bytes go (the same descriptor but for standard input and
  // output), to tell whether standard error is the line.
  int WriteFd() const { return outFd_; }

  // --- Output, buffered.
  void SendByte(uint8_t b) {
    out_[outLength_++] = b;
    if (outLength_ == kLineOutputSize) Flush();
  }
  void Write(std::span<const uint8_t> bytes);
  size_t Unsent() const { return outLength_; }
  // Hands the buffer to the device and returns when the bytes are on their
  // way. On a paced line the device's queue is kept to about a subpacket.
  // Bytes are dropped only when the line hung up or has taken nothing for
  // ten seconds (one second while a stop signal is pending).
  void Flush();
  // Flush, then wait until the device's queue has gone out, at most as
  // long as the queued bytes need at the line speed plus a second; what is
  // left then on a terminal is thrown away, so that close() cannot hang.
  void Drain();

  // --- The device.
  // Bits per second; 0 when nobody knows (a pipe or a socket given no
  // speed).
  int32_t Speed() const { return speed_; }
  // A real break (a serial device); elsewhere SendBreak does nothing.
  virtual bool CanSendBreak() const { return false; }
  virtual void SendBreak() {}

 protected:
  Line() = default;
  // Takes the descriptors (the same one twice for a device or a socket)
  // into non-blocking mode; ReleaseDescriptors puts their flags back.
  void UseDescriptors(int inFd, int outFd, int32_t speed);
  void ReleaseDescriptors();
  // What the back end learnt of the carrier by other means than Fill.
  void SetCarrier(bool present) { carrier_ = present; }
  int inFd_ = -1;
  int outFd_ = -1;
  // Writes are held to the queue limit, reckoned from the speed where the
  // device does not report its queue (a pseudo-terminal). Needs a speed.
  bool paced_ = false;
  // DCD is read on each Fill (a serial device with -CD).
  bool watchCarrier_ = false;

 private:
  void RefreshCarrier();
  int64_t QueuedBytes(int64_t nowUs) const;
  int64_t ByteTimeUs(int64_t bytes) const;
  long WriteSome(const uint8_t* data, size_t length);

  uint8_t in_[kLineInputSize];
  size_t inStart_ = 0;  // next byte to read
  size_t inEnd_ = 0;    // behind the last byte stored
  uint8_t out_[kLineOutputSize];
  size_t outLength_ = 0;

  int32_t speed_ = 0;
  bool hungUp_ = false;
  bool carrier_ = true;
  bool outIsSocket_ = false;  // send() with MSG_NOSIGNAL
  bool outIsPipe_ = false;    // SIGPIPE held back around write()
  int savedInFlags_ = -1;
  int savedOutFlags_ = -1;
  // When the bytes written so far will have left the line at its speed
  // (monotonic microseconds), for a paced line.
  int64_t lineFreeAtUs_ = 0;
};

}  // namespace quorlink
