// A line on a pair of descriptors that are used as they are: no terminal
// settings are made or restored. For standard input and output, a TCP
// connection, and the socket pairs and pipes of the tests. Reading and
// writing may go to the same descriptor.
#pragma once

#include <cstdint>

#include "serial/line.h"
#include "serial/unique_fd.h"

namespace quorlink {

struct DescriptorLineOptions {
  int32_t speed = 0;  // bits per second; 0: unknown
  // Hold the output queue to the queue limit (OutputSizesFor), counted by
  // what the descriptor reports and reckoned from the speed, as on a
  // serial device; only with a speed. Off, the descriptor takes bytes as
  // fast as the kernel lets it.
  bool paceOutput = false;
};

class DescriptorLine : public Line {
 public:
  // The descriptors stay the caller's: Close puts their flags back and
  // leaves them open.
  DescriptorLine(int readFd, int writeFd, DescriptorLineOptions options = {});
  // Owns one descriptor for both ways (a TCP connection) and closes it.
  explicit DescriptorLine(UniqueFd both, DescriptorLineOptions options = {});
  ~DescriptorLine() override { Close(); }

  // Sends what is buffered and lets the descriptors go.
  void Close();
  bool IsOpen() const { return inFd_ >= 0; }

  // How the write descriptor tells what it still holds.
  enum class QueueReport { kNone, kTerminal, kSocket, kPipe };
  int64_t OutputQueued() const override;

 private:
  QueueReport queueReport_;
  UniqueFd owned_;
};

}  // namespace quorlink
