// Figures of the line simulator: how exactly it paces each speed, how fast
// it relays when unthrottled (next to a plain pseudo-terminal copy), what it
// costs in processor time, and the fault rates it produces against those
// asked for.
//
//   bench_linesim [path of linesim]     (default: linesim beside this program)

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/linesim_process.h"

namespace quorlink {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A linear congruential generator with a fixed start, so sender and checker can rely on the same
// bytes in each run. The output is taken from bit 16 upwards because the low bits of such a
// generator repeat after short periods.
std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

struct Arrival {
  double at;     // seconds since the start
  size_t total;  // bytes received by then
};

// Reads until count bytes came or the line was quiet for two seconds.
std::vector<uint8_t> Receive(int fd, size_t count, std::vector<Arrival>* arrivals,
                             Clock::time_point start) {
  std::vector<uint8_t> got;
  got.reserve(count);
  uint8_t buffer[65536];
  // The count is checked only between reads, so the last read may bring the result above it.
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    // Both an end of file and an error end the reading; a pseudo-terminal may report a hang-up
    // either way.
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
    // One entry per read, not per byte: the total includes the whole chunk that came at this
    // moment.
    if (arrivals) arrivals->push_back({Seconds(start, Clock::now()), got.size()});
  }
  return got;
}

// The system adds a child's time here only once that child has ended and been waited for.
double ChildCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Transfer {
  std::vector<uint8_t> received;
  std::vector<Arrival> arrivals;
  double seconds = 0;
  double cpuSeconds = 0;  // of linesim
  std::string counts;
};

Transfer RunThroughLinesim(const char* linesim, std::vector<std::string> args,
                           const std::vector<uint8_t>& sent) {
  Transfer t;
  // The list was passed by value, so the caller's arguments stay as they are.
  args.insert(args.end(), {"--grace", "100", "--counts"});
  double cpuBefore = ChildCpuSeconds();
  Linesim sim(linesim, args);
  int a, b;
  if (!sim.OpenEnds(a, b)) {
    std::fprintf(stderr, "bench_linesim: cannot open the simulator's lines\n");
    std::exit(1);
  }
  // Taken after the lines are open, so the simulator's start-up is not part of the transfer time.
  auto start = Clock::now();
  // Closing the sending side makes linesim deliver the rest and then hang
  // up the receiving side, which ends the reading.
  std::thread writer([&] {
    WriteAll(a, sent);
    close(a);
  });
  // Twice the sent size leaves room for inserted noise; normally the hang-up ends the reading, not
  // the count.
  t.received = Receive(b, sent.size() * 2, &t.arrivals, start);
  // The last arrival is used rather than the time now, which could include the two quiet seconds
  // of the poll.
  t.seconds = t.arrivals.empty() ? 0 : t.arrivals.back().at;
  writer.join();
  close(b);
  // Has to come before the processor time is read again, or this child's share would be missing
  // from the difference.
  sim.Wait(20);
  t.counts = sim.Errors();
  t.cpuSeconds = ChildCpuSeconds() - cpuBefore;
  return t;
}

void Pacing(const char* linesim) {
  std::printf(
      "Pacing (bytes a second against speed/10; deviation: latest and earliest\n"
      "arrival against an even schedule from the first byte)\n");
  std::printf("  %8s %8s %10s %10s %8s %9s %9s %8s\n", "bps", "bytes", "expected", "measured",
              "error", "late ms", "early ms", "cpu");
  for (int bps : {2400, 9600, 115200}) {
    // Ten bits per byte on the line: a start bit, eight data bits and a stop bit. 9600 bit/s thus
    // gives 960 bytes a second.
    double rate = bps / 10.0;
    // About four seconds of data at the slow speeds and three at the others: 960 bytes at 2400
    // bit/s, 34560 at 115200.
    size_t count = static_cast<size_t>(rate * (bps < 10000 ? 4 : 3));
    std::vector<uint8_t> sent = Pattern(count);
    Transfer t = RunThroughLinesim(linesim, {"--speed", std::to_string(bps)}, sent);
    // The rate is taken between two arrivals, so a single one would leave no interval to divide
    // by.
    if (t.arrivals.size() < 2 || t.received != sent) {
      std::printf("  %8d transfer incomplete (%zu of %zu bytes)\n", bps, t.received.size(), count);
      continue;
    }
    const Arrival& first = t.arrivals.front();
    const Arrival& last = t.arrivals.back();
    // The first chunk only starts the interval, so its bytes are left out. With 10 bytes in at 0.1
    // s and 970 at 1.1 s, the rate is 960 bytes a second.
    double measured = (last.total - first.total) / (last.at - first.at);
    double late = 0, early = 0;
    for (const Arrival& a : t.arrivals) {
      // At 960 bytes a second, a chunk ending 96 bytes after the first is due 100 ms after it;
      // coming at 103 ms makes it 3 ms late.
      double ideal = first.at + (a.total - first.total) / rate;
      late = std::max(late, a.at - ideal);
      early = std::max(early, ideal - a.at);
    }
    std::printf("  %8d %8zu %10.1f %10.1f %7.3f%% %9.2f %9.2f %7.1f%%\n", bps, count, rate,
                measured, 100 * (measured - rate) / rate, late * 1000, early * 1000,
                100 * t.cpuSeconds / t.seconds);
  }
}

double DirectPtyCopy(const std::vector<uint8_t>& sent) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios raw;
  tcgetattr(slave, &raw);
  // Raw mode must be set before any byte is written: otherwise the terminal layer would treat some
  // pattern bytes as line editing, signals or line ends.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  auto start = Clock::now();
  std::thread writer([&] { WriteAll(master, sent); });
  // Nothing hangs up this line, so reading stops at the exact count, or after the quiet time when
  // bytes are missing, which makes the result 0.
  std::vector<uint8_t> got = Receive(slave, sent.size(), nullptr, start);
  double seconds = Seconds(start, Clock::now());
  writer.join();
  close(slave);
  close(master);
  return got.size() == sent.size() ? sent.size() / seconds : 0;
}

void Throughput(const char* linesim) {
  std::vector<uint8_t> sent = Pattern(64 << 20);
  double direct = DirectPtyCopy(sent);
  Transfer t = RunThroughLinesim(linesim, {}, sent);
  // A relay that lost or changed anything counts as 0 rather than as a speed.
  double relayed = t.received == sent ? sent.size() / t.seconds : 0;
  std::printf("\nUnthrottled relay of %zu MiB\n", sent.size() >> 20);
  std::printf("  direct pseudo-terminal copy  %8.1f MiB/s\n", direct / (1 << 20));
  std::printf(
      "  through linesim (two ptys)   %8.1f MiB/s  (%.0f%% of direct; linesim cpu %.2f s)\n",
      relayed / (1 << 20), 100 * relayed / direct, t.cpuSeconds);
}

int PopCount(uint8_t x) { return __builtin_popcount(x); }

void FaultRates(const char* linesim) {
  std::printf("\nFault rates produced (4 MiB unthrottled; measured at the receiver)\n");
  std::printf("  %-28s %12s %12s %10s\n", "fault", "asked", "produced", "events");
  std::vector<uint8_t> sent = Pattern(4 << 20);
  const double n = sent.size();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    double asked;
  } cases[] = {
      {"bit errors (per bit)", {"--bit-errors", "1e-5"}, 1e-5},
      {"bit errors (per bit)", {"--bit-errors", "1e-3"}, 1e-3},
      {"dropped bytes (per byte)", {"--drop", "1e-4"}, 1e-4},
      {"inserted noise (per byte)", {"--noise", "1e-4", "--seed", "2"}, 1e-4},
      {"burst every 65536, 16 long",
       {"--burst-every", "65536", "--burst-length", "16"},
       16.0 / 65536 * 255 / 256},
  };
  for (const Case& c : cases) {
    Transfer t = RunThroughLinesim(linesim, c.args, sent);
    const std::vector<uint8_t>& got = t.received;
    double events = 0;
    double produced = 0;
    // The first argument selects how the faults are counted, so each case must name its fault
    // option first; whatever is not matched here is counted as a burst.
    if (c.args[0] == "--bit-errors") {
      // Compares position by position, which works because this fault changes bytes without
      // shifting them. 0x41 received as 0x43 differs in 0x02, one bit error.
      for (size_t i = 0; i < got.size() && i < sent.size(); ++i)
        events += PopCount(got[i] ^ sent[i]);
      produced = events / (8 * n);
    } else if (c.args[0] == "--drop") {
      // Drops show only in the length: at 1e-4, about 419 of the 4194304 bytes go missing.
      events = n - got.size();
      produced = events / n;
    } else if (c.args[0] == "--noise") {
      events = static_cast<double>(got.size()) - n;
      produced = events / n;
    } else {
      // Garbled bytes that differ from what was sent (one in 256 stays the same).
      for (size_t i = 0; i < got.size() && i < sent.size(); ++i) events += got[i] != sent[i];
      // 4 MiB holds 64 stretches of 65536 bytes, so 1024 bytes are garbled and about 1020 differ:
      // 2.43e-4, the rate asked for.
      produced = events / n;
    }
    std::printf("  %-28s %12.3g %12.3g %10.0f\n", c.name, c.asked, produced, events);
  }
}

}  // namespace
}  // namespace quorlink

int main(int argc, char** argv) {
  std::string linesim;
  if (argc > 1) {
    linesim = argv[1];
  } else {
    std::string self = argv[0];
    size_t slash = self.rfind('/');
    // "build/bench_linesim" leads to "build/linesim"; a name without a slash leads to "./linesim",
    // in the current directory.
    linesim = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/linesim";
  }
  if (access(linesim.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "bench_linesim: no linesim at %s\n", linesim.c_str());
    return 1;
  }
  quorlink::Pacing(linesim.c_str());
  quorlink::Throughput(linesim.c_str());
  quorlink::FaultRates(linesim.c_str());
  return 0;
}
