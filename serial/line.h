// The line: a byte stream to the far side, whatever carries it (a serial
// device, a pipe, a socket). The buffers and the byte operations belong to
// this base and are inline, so the framing pays no virtual call per byte;
// a back end (SerialPort, DescriptorLine) opens the descriptors, sets the
// flags below and puts the device back in its destructor.
//
// Nothing here waits for input: the program's one wait polls ReadFd()
// together with the keyboard and then calls Fill(). Output that cannot go
// out yet (pacing, a full device) waits in the line's OutputWait, which is
// the program's loop while a session runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/output_wait.h"

namespace quorlink {

constexpr size_t kLineInputSize = 8192;  // bytes that may wait unread

// How output is cut up: the bytes handed to the device in one write (the
// output buffer), and how many the device may hold on a paced line.
struct OutputSizes {
  size_t block = 0;
  int64_t queueLimit = 0;  // 0: the kernel's own limit (an unpaced line)
  bool operator==(const OutputSizes&) const = default;
};

// At serial speeds, where each error costs what is in flight, half a
// subpacket below kFullSubpacketBps and a subpacket from there (the
// program then wakes in time to keep the line busy); larger where the
// line is faster than the program (a paced line of kFastLineBps or more,
// or an unpaced one), so that writes are fewer. bench.sh's section 7 is
// the sweep they were chosen from.
constexpr int32_t kFullSubpacketBps = 115200;
constexpr int32_t kFastLineBps = 10'000'000;
constexpr OutputSizes kSlowSerialOutputSizes{512, 512};
constexpr OutputSizes kSerialOutputSizes{1024, 1024};
constexpr OutputSizes kFastOutputSizes{8192, 16384};
OutputSizes OutputSizesFor(int32_t speed, bool paced);

// What OutputQueued says when the device cannot tell (a pseudo-terminal).
constexpr int64_t kQueueUnknown = -1;
// The queue as each kind of descriptor reports it: a terminal's, a
// socket's unsent (for TCP also unacknowledged) bytes, a pipe's contents.
int64_t TerminalOutputQueue(int fd);
int64_t SocketOutputQueue(int fd);
int64_t PipeContents(int fd);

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
  // The last Flush gave up on a device that took nothing for seconds (its
  // bytes were dropped); a write that goes out again clears it.
  bool OutputStalled() const { return outputStalled_; }
  // Readable when input (or a hang-up) waits: for the program's wait.
  int ReadFd() const { return inFd_; }
  // Where the bytes go (the same descriptor but for standard input and
  // output), to tell whether standard error is the line.
  int WriteFd() const { return outFd_; }
  // For a caller that looks for an answer between its own writes: true
  // when input waits, reading the device only when output went out (or a
  // wait began) since the device was last found empty. In between only
  // this program has worked, and the next write comes within a block.
  bool InputMayWait() { return inStart_ != inEnd_ || (!deviceFoundEmpty_ && Fill()); }

  // --- Output, buffered.
  void SendByte(uint8_t b) {
    out_[outLength_++] = b;
    if (outLength_ == sizes_.block) Flush();
  }
  void Write(std::span<const uint8_t> bytes);
  // For a loop that puts many bytes at a time without a call per byte: the
  // free room of the output buffer, never empty; CommitOutput(n) then
  // takes the first n bytes put there, and a full buffer goes out.
  std::span<uint8_t> OutputRoom() { return {out_.get() + outLength_, sizes_.block - outLength_}; }
  void CommitOutput(size_t n) {
    outLength_ += n;
    if (outLength_ == sizes_.block) Flush();
  }
  size_t Unsent() const { return outLength_; }
  // Hands the buffer to the device and returns when the bytes are on their
  // way. On a paced line the device's queue is kept to the queue limit.
  // Bytes are dropped only when the line hung up or has taken nothing for
  // ten seconds (one second while a stop signal is pending).
  void Flush();
  // Flush, then wait until the device's queue has gone out, at most as
  // long as the queued bytes need at the line speed plus a second; what is
  // left then on a terminal is thrown away, so that close() cannot hang.
  void Drain();
  // Where Flush and Drain wait: PlainOutputWait() unless set (null sets it
  // back). A wait that throws leaves the output buffer empty.
  void SetOutputWait(OutputWait* wait);
  OutputWait* outputWait() const { return outputWait_; }
  // Bytes per write and the queue limit, as the back end chose them.
  const OutputSizes& Sizes() const { return sizes_; }
  bool Paced() const { return paced_; }
  // Bytes in the device's output queue, or kQueueUnknown where the device
  // does not keep one that it can report (a pseudo-terminal passes bytes
  // on at once and always says 0).
  virtual int64_t OutputQueued() const { return kQueueUnknown; }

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
  // into non-blocking mode and sizes the output by the speed and pacing
  // (OutputSizesFor); ReleaseDescriptors puts their flags back. Writes of
  // a paced line are held to the queue limit, reckoned from the speed
  // where the device does not report its queue. Pacing needs a speed.
  void UseDescriptors(int inFd, int outFd, int32_t speed, bool paced);
  void ReleaseDescriptors();
  // What the back end learnt of the carrier by other means than Fill.
  void SetCarrier(bool present) { carrier_ = present; }
  int inFd_ = -1;
  int outFd_ = -1;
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
  // Sized by UseDescriptors; a line without descriptors buffers a block.
  OutputSizes sizes_ = kSerialOutputSizes;
  std::unique_ptr<uint8_t[]> out_{new uint8_t[kSerialOutputSizes.block]};
  size_t outLength_ = 0;
  // The last Fill read everything the device had, and nothing has gone out
  // since (see InputMayWait).
  bool deviceFoundEmpty_ = false;
  bool paced_ = false;

  int32_t speed_ = 0;
  bool hungUp_ = false;
  bool outputStalled_ = false;
  bool carrier_ = true;
  bool outIsSocket_ = false;  // send() with MSG_NOSIGNAL
  bool outIsPipe_ = false;    // SIGPIPE held back around write()
  int savedInFlags_ = -1;
  int savedOutFlags_ = -1;
  // When the bytes written so far will have left the line at its speed
  // (monotonic microseconds), for a paced line.
  int64_t lineFreeAtUs_ = 0;
  OutputWait* outputWait_ = &PlainOutputWait();
};

// A wait set on a line for a scope; the one before comes back after it.
class OutputWaitScope {
 public:
  OutputWaitScope(Line& line, OutputWait& wait) : line_(line), before_(line.outputWait()) {
    line.SetOutputWait(&wait);
  }
  ~OutputWaitScope() { line_.SetOutputWait(before_); }
  OutputWaitScope(const OutputWaitScope&) = delete;
  OutputWaitScope& operator=(const OutputWaitScope&) = delete;

 private:
  Line& line_;
  OutputWait* before_;
};

}  // namespace quorlink
