#include "serial/descriptor_line.h"

namespace quorlink {

DescriptorLine::DescriptorLine(int readFd, int writeFd, DescriptorLineOptions options) {
  UseDescriptors(readFd, writeFd, options.speed);
  paced_ = options.paceOutput && options.speed > 0;
}

DescriptorLine::DescriptorLine(UniqueFd both, DescriptorLineOptions options)
    : DescriptorLine(both.get(), both.get(), options) {
  owned_ = std::move(both);
}

void DescriptorLine::Close() {
  if (inFd_ < 0) return;
  Drain();
  ReleaseDescriptors();
  owned_.Reset();
}

}  // namespace quorlink
