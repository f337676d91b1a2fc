/*
 * Runs a line on descriptors that are already open. The kind of the write descriptor is looked up
 * once, at construction, and OutputQueued uses it to choose how to count the bytes still held.
 */
#include "serial/descriptor_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include "serial/standard_line.h"

namespace quorlink {

namespace {

DescriptorLine::QueueReport QueueReportOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return DescriptorLine::QueueReport::kNone;
  if (S_ISSOCK(st.st_mode)) return DescriptorLine::QueueReport::kSocket;
  if (S_ISFIFO(st.st_mode)) return DescriptorLine::QueueReport::kPipe;
  // A pseudo-terminal passes its bytes on at once and always reports 0.
  if (isatty(fd) && !LineSpeedOf(fd).pseudoTerminal) return DescriptorLine::QueueReport::kTerminal;
  return DescriptorLine::QueueReport::kNone;
}

}  // namespace

DescriptorLine::DescriptorLine(int readFd, int writeFd, DescriptorLineOptions options)
    : queueReport_(QueueReportOf(writeFd)) {
  UseDescriptors(readFd, writeFd, options.speed, options.paceOutput);
}

int64_t DescriptorLine::OutputQueued() const {
  switch (queueReport_) {
    case QueueReport::kTerminal:
      return TerminalOutputQueue(outFd_);
    case QueueReport::kSocket:
      return SocketOutputQueue(outFd_);
    case QueueReport::kPipe:
      return PipeContents(outFd_);
    case QueueReport::kNone:
      break;
  }
  return kQueueUnknown;
}

// The delegated constructor takes the number while both still owns it; ownership moves to owned_
// only in the body.
DescriptorLine::DescriptorLine(UniqueFd both, DescriptorLineOptions options)
    : DescriptorLine(both.get(), both.get(), options) {
  owned_ = std::move(both);
}

void DescriptorLine::Close() {
  // The destructor calls Close as well, so a second call must end here.
  if (inFd_ < 0) return;
  // Buffered bytes need the descriptors, so they go out before the release.
  Drain();
  ReleaseDescriptors();
  owned_.Reset();
}

}  // namespace quorlink
