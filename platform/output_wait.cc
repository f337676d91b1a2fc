#include "platform/output_wait.h"

#include <poll.h>

#include <algorithm>

#include "platform/clock.h"

namespace quorlink {

namespace {

class PlainWait : public OutputWait {
 public:
  short WaitForOutput(int writeFd, int64_t untilUs) override {
    const int64_t leftUs = std::max<int64_t>(untilUs - MonotonicUs(), 0);
    timespec left{static_cast<time_t>(leftUs / 1'000'000),
                  static_cast<long>(leftUs % 1'000'000) * 1000};
    pollfd p{writeFd, POLLOUT, 0};
    // A signal ends it early: the caller looks at the time and comes back.
    if (ppoll(&p, writeFd >= 0 ? 1 : 0, &left, nullptr) <= 0) return 0;
    return p.revents;
  }
};

}  // namespace

OutputWait& PlainOutputWait() {
  static PlainWait wait;
  return wait;
}

}  // namespace quorlink
