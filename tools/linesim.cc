// linesim: two pseudo-terminals, A and B, with a simulated serial line
// between them: paced to a speed, delayed, and damaged on request.
//
// It prints "A <path>" and "B <path>" on two lines and flushes; the two
// programs open those paths. When one side closes its end, what is in
// flight is delivered to the other side, which is then hung up.

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "serial/line_speed.h"
#include "tools/line_faults.h"

namespace quorlink {
namespace {

constexpr const char* kUsage =
    "Usage: linesim [OPTIONS]\n"
    "Makes two pseudo-terminals, A and B, and relays bytes between them like a\n"
    "null-modem cable with a modem in the middle. Prints the two device paths as\n"
    "\"A <path>\" and \"B <path>\" on the first two lines of standard output.\n"
    "\n"
    "  --speed BPS          pace each direction to BPS/10 bytes a second, evenly,\n"
    "                       and give both pseudo-terminals that speed setting\n"
    "                       (default 0: as fast as the relay goes)\n"
    "  --latency MS         one-way delay of every byte, in milliseconds\n"
    "  --bit-errors RATE    chance of each data bit being flipped (e.g. 1e-5)\n"
    "  --drop RATE          chance of each byte being lost\n"
    "  --noise RATE         chance of a random byte being inserted after each byte\n"
    "  --burst-every N      every N bytes, a burst of garbled bytes\n"
    "  --burst-length K     bytes in each burst (default 16)\n"
    "  --faults WHERE       directions with faults: both (default), ab (A to B), ba\n"
    "  --hangup-after N     hang up both sides after N bytes have been delivered\n"
    "                       (both directions counted together)\n"
    "  --seed S             seed of the faults (default 1); the same seed and the\n"
    "                       same input give the same faults\n"
    "  --time-limit SEC     stop after SEC seconds\n"
    "  --grace MS           how long a side may stay closed (and be opened again)\n"
    "                       before it counts as hung up (default 500)\n"
    "  --paths FILE         also write the two path lines to FILE\n"
    "  --log-ab FILE        write the bytes delivered from A to B to FILE\n"
    "  --log-ba FILE        write the bytes delivered from B to A to FILE\n"
    "  --counts             on exit, print one line per direction to standard error:\n"
    "    A>B read=N delivered=N bits=N dropped=N inserted=N garbled=N\n"
    "  --help               show this text\n"
    "\n"
    "It stops on SIGINT or SIGTERM, after the time limit, or when a side has closed\n"
    "and what was in flight has been read by the other side. Exit code 0, 2 for a\n"
    "bad option, 1 when the pseudo-terminals cannot be made.\n";

struct Options {
  int64_t speed = 0;
  double latencyMs = 0;
  FaultSettings faults;
  bool faultsAb = true, faultsBa = true;
  int64_t hangupAfter = -1;
  double timeLimit = 0;
  int graceMs = 500;
  std::string pathsFile, logAb, logBa;
  bool counts = false;
};

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Side {
  explicit Side(char n) : name(n) {}
  char name;
  int master = -1;
  std::string path;
  int64_t closedSinceNs = -1;  // hung up since, while it may still come back
  int watch = -1;              // of the slave's opens, on the relay's inotify descriptor
  bool openedSinceLook = false;
};

struct Pending {
  int64_t dueNs;
  uint8_t byte;
};

// One direction of the line: bytes read from one master wait here until
// their time has come and are then written to the other master.
struct Direction {
  Side* from;
  Side* to;
  const char* label;
  LineFaults faults;
  bool faulty;
  std::deque<Pending> queue;
  int64_t wireFreeNs = 0;  // when the simulated wire has sent what it has
  int64_t read = 0, delivered = 0;
  FILE* log = nullptr;
};

bool MakePty(Side& side, int64_t speed) {
  side.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (side.master < 0 || grantpt(side.master) != 0 || unlockpt(side.master) != 0) return false;
  const char* name = ptsname(side.master);
  if (!name) return false;
  side.path = name;
  // Raw from the start: bytes that arrive before the program has set up
  // its line are not echoed or edited.
  termios t;
  if (tcgetattr(side.master, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(side.master, TCSANOW, &t);
  }
  // A program that probes the port's speed finds the line's.
  if (speed > 0 && speed <= INT32_MAX) SetExactSpeed(side.master, static_cast<int32_t>(speed));
  return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  enum {
    kSpeed = 1,
    kLatency,
    kBits,
    kDrop,
    kNoise,
    kBurstEvery,
    kBurstLength,
    kFaults,
    kHangup,
    kSeed,
    kTime,
    kGrace,
    kPaths,
    kLogAb,
    kLogBa,
    kCounts,
    kHelp
  };
  static const option longOptions[] = {
      {"speed", required_argument, nullptr, kSpeed},
      {"latency", required_argument, nullptr, kLatency},
      {"bit-errors", required_argument, nullptr, kBits},
      {"drop", required_argument, nullptr, kDrop},
      {"noise", required_argument, nullptr, kNoise},
      {"burst-every", required_argument, nullptr, kBurstEvery},
      {"burst-length", required_argument, nullptr, kBurstLength},
      {"faults", required_argument, nullptr, kFaults},
      {"hangup-after", required_argument, nullptr, kHangup},
      {"seed", required_argument, nullptr, kSeed},
      {"time-limit", required_argument, nullptr, kTime},
      {"grace", required_argument, nullptr, kGrace},
      {"paths", required_argument, nullptr, kPaths},
      {"log-ab", required_argument, nullptr, kLogAb},
      {"log-ba", required_argument, nullptr, kLogBa},
      {"counts", no_argument, nullptr, kCounts},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  auto number = [](const char* text, double low, double high, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
  };
  int c;
  int index = 0;
  while ((c = getopt_long(argc, argv, "", longOptions, &index)) != -1) {
    double v = 0;
    bool ok = true;
    switch (c) {
      case kSpeed:
        ok = number(optarg, 0, 1e9, v);
        o.speed = static_cast<int64_t>(v);
        break;
      case kLatency:
        ok = number(optarg, 0, 1e6, o.latencyMs);
        break;
      case kBits:
        ok = number(optarg, 0, 1, o.faults.bitErrorRate);
        break;
      case kDrop:
        ok = number(optarg, 0, 1, o.faults.dropRate);
        break;
      case kNoise:
        ok = number(optarg, 0, 1, o.faults.noiseRate);
        break;
      case kBurstEvery:
        ok = number(optarg, 0, 1e15, v);
        o.faults.burstEvery = static_cast<int64_t>(v);
        break;
      case kBurstLength:
        ok = number(optarg, 1, 1e6, v);
        o.faults.burstLength = static_cast<int>(v);
        break;
      case kFaults:
        o.faultsAb = !std::strcmp(optarg, "both") || !std::strcmp(optarg, "ab");
        o.faultsBa = !std::strcmp(optarg, "both") || !std::strcmp(optarg, "ba");
        ok = o.faultsAb || o.faultsBa;
        break;
      case kHangup:
        ok = number(optarg, 0, 1e15, v);
        o.hangupAfter = static_cast<int64_t>(v);
        break;
      case kSeed:
        ok = number(optarg, 0, 1.8e19, v);
        o.faults.seed = static_cast<uint64_t>(v);
        break;
      case kTime:
        ok = number(optarg, 0, 1e9, o.timeLimit);
        break;
      case kGrace:
        ok = number(optarg, 0, 1e7, v);
        o.graceMs = static_cast<int>(v);
        break;
      case kPaths:
        o.pathsFile = optarg;
        break;
      case kLogAb:
        o.logAb = optarg;
        break;
      case kLogBa:
        o.logBa = optarg;
        break;
      case kCounts:
        o.counts = true;
        break;
      case kHelp:
        std::fputs(kUsage, stdout);
        std::exit(0);
      default:
        ok = false;
    }
    if (!ok) {
      // getopt has already named an unknown option or a missing value.
      if (c != '?' && c != ':')
        std::fprintf(stderr, "linesim: bad value for --%s: %s\n", longOptions[index].name, optarg);
      std::fputs("Try 'linesim --help'.\n", stderr);
      return false;
    }
  }
  if (optind != argc) {
    std::fprintf(stderr, "linesim: unexpected argument: %s\nTry 'linesim --help'.\n", argv[optind]);
    return false;
  }
  return true;
}

class Relay {
 public:
  explicit Relay(const Options& o)
      : o_(o),
        ab_{&a_, &b_, "A>B",  LineFaults(o.faults, 0), o.faultsAb && o.faults.Any(), {}, 0,
            0,   0,   nullptr},
        ba_{&b_, &a_, "B>A",  LineFaults(o.faults, 1), o.faultsBa && o.faults.Any(), {}, 0,
            0,   0,   nullptr} {
    byteNs_ = o.speed > 0 ? 10'000'000'000LL / o.speed : 0;
    latencyNs_ = static_cast<int64_t>(o.latencyMs * 1e6);
    // Room for what is delayed by the latency plus a small transmit FIFO;
    // beyond that the bytes wait in the sender's pseudo-terminal.
    capacity_ = o.speed > 0 ? 256 + static_cast<size_t>(latencyNs_ / std::max<int64_t>(byteNs_, 1))
                            : 65536 + static_cast<size_t>(latencyNs_ / 1000);
  }

  bool Start() {
    if (!MakePty(a_, o_.speed) || !MakePty(b_, o_.speed)) {
      std::fprintf(stderr, "linesim: cannot make pseudo-terminals: %s\n", std::strerror(errno));
      return false;
    }
    std::string lines = "A " + a_.path + "\nB " + b_.path + "\n";
    if (!o_.pathsFile.empty()) {
      std::string temp = o_.pathsFile + ".tmp";
      FILE* f = std::fopen(temp.c_str(), "w");
      if (!f || std::fputs(lines.c_str(), f) < 0 || std::fclose(f) != 0 ||
          std::rename(temp.c_str(), o_.pathsFile.c_str()) != 0) {
        std::fprintf(stderr, "linesim: cannot write %s\n", o_.pathsFile.c_str());
        return false;
      }
    }
    if (!OpenLog(o_.logAb, ab_) || !OpenLog(o_.logBa, ba_)) return false;
    WatchOpens();
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
    startNs_ = NowNs();
    return true;
  }

  void Run();
  void Finish();

 private:
  bool OpenLog(const std::string& path, Direction& d) {
    if (path.empty()) return true;
    d.log = std::fopen(path.c_str(), "wb");
    if (!d.log) std::fprintf(stderr, "linesim: cannot write %s\n", path.c_str());
    return d.log != nullptr;
  }
  void WatchOpens();
  void ReadOpens();
  void ReadFrom(Direction& d, int64_t now, bool all);
  void Deliver(Direction& d, int64_t now);
  void LookAtSide(Side& s, short revents, int64_t now);
  int64_t GraceNs() const { return int64_t{o_.graceMs} * 1'000'000; }
  bool Gone(const Side& s, int64_t now) const {
    return s.closedSinceNs >= 0 && now - s.closedSinceNs >= GraceNs();
  }
  bool HangupReached() const {
    return o_.hangupAfter >= 0 && ab_.delivered + ba_.delivered >= o_.hangupAfter;
  }
  void DrainAndHangUp(Side& s);
  void FinishAfterClose(Direction& d, int64_t limitNs);

  Options o_;
  Side a_{'A'};
  Side b_{'B'};
  Direction ab_, ba_;
  int opens_ = -1;  // inotify: the opens of both slaves
  int64_t byteNs_ = 0, latencyNs_ = 0, startNs_ = 0;
  size_t capacity_ = 0;
};

// A program may open its side and close it again between two looks at the
// master, which then shows the same hang-up before and after. The kernel
// reports every open of the slave's path, so that none goes unseen.
void Relay::WatchOpens() {
  opens_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (Side* s : {&a_, &b_}) {
    if (opens_ >= 0) s->watch = inotify_add_watch(opens_, s->path.c_str(), IN_OPEN);
    if (s->watch < 0)
      std::fprintf(stderr,
                   "linesim: cannot watch %s for opens (%s): a side closed and opened again "
                   "for less than 10 ms may go unseen\n",
                   s->path.c_str(), std::strerror(errno));
  }
}

void Relay::ReadOpens() {
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(opens_, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      for (Side* s : {&a_, &b_})
        if (event->wd == s->watch) s->openedSinceLook = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void Relay::ReadFrom(Direction& d, int64_t now, bool all) {
  uint8_t buffer[4096];
  while (all || d.queue.size() < capacity_) {
    size_t room = all ? sizeof buffer : std::min(sizeof buffer, capacity_ - d.queue.size());
    ssize_t n = read(d.from->master, buffer, room);
    if (n <= 0) {
      // EIO: the slave is closed and all it wrote has been read; EAGAIN:
      // nothing for now.
      return;
    }
    d.read += n;
    for (ssize_t i = 0; i < n; ++i) {
      uint8_t out[2];
      int count = 1;
      out[0] = buffer[i];
      if (d.faulty) count = d.faults.Pass(buffer[i], out);
      if (count == 0) {
        // A lost byte still took its time on the wire.
        d.wireFreeNs = std::max(d.wireFreeNs, now) + byteNs_;
      }
      for (int k = 0; k < count; ++k) {
        int64_t end = std::max(d.wireFreeNs, now) + byteNs_;
        d.wireFreeNs = end;
        d.queue.push_back({end + latencyNs_, out[k]});
      }
    }
    // A short read takes what the device holds just now; after a close the
    // rest may still be on its way from the kernel's buffers, and only EIO
    // says that all has been read.
    if (!all && static_cast<size_t>(n) < room) return;
  }
}

void Relay::Deliver(Direction& d, int64_t now) {
  uint8_t buffer[4096];
  size_t count = 0;
  while (count < d.queue.size() && count < sizeof buffer && d.queue[count].dueNs <= now) {
    if (o_.hangupAfter >= 0 &&
        ab_.delivered + ba_.delivered + static_cast<int64_t>(count) >= o_.hangupAfter)
      break;
    buffer[count] = d.queue[count].byte;
    ++count;
  }
  if (count == 0) return;
  ssize_t n = write(d.to->master, buffer, count);
  if (n <= 0) return;  // full: POLLOUT says when to try again
  d.queue.erase(d.queue.begin(), d.queue.begin() + n);
  d.delivered += n;
  if (d.log) std::fwrite(buffer, 1, static_cast<size_t>(n), d.log);
}

// A master reports POLLHUP from the close of its slave until the slave is
// opened again; a slave not yet opened shows none. The side may come back
// within the grace time (a program that looks at the port before it opens
// it for good), else it has hung up. A side opened since the last look and
// closed again came back: its grace time starts anew.
void Relay::LookAtSide(Side& s, short revents, int64_t now) {
  const bool reopened = s.openedSinceLook;
  s.openedSinceLook = false;
  if ((revents & POLLHUP) == 0)
    s.closedSinceNs = -1;
  else if (reopened || s.closedSinceNs < 0)
    s.closedSinceNs = now;
}

bool Closed(const Side& s) { return s.closedSinceNs >= 0; }

timespec ToTimespec(int64_t ns) {
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void Relay::Run() {
  const int64_t limitNs =
      o_.timeLimit > 0 ? startNs_ + static_cast<int64_t>(o_.timeLimit * 1e9) : -1;
  Direction* dirs[2] = {&ab_, &ba_};
  Side* sides[2] = {&a_, &b_};
  while (!g_stop) {
    int64_t now = NowNs();
    if (limitNs >= 0 && now >= limitNs) return;
    for (Direction* d : dirs) Deliver(*d, now);
    if (HangupReached()) {
      DrainAndHangUp(a_);
      DrainAndHangUp(b_);
      return;
    }
    for (Direction* d : dirs) {
      if (Gone(*d->from, now)) {
        FinishAfterClose(*d, limitNs);
        return;
      }
    }

    // What to wait for: room in the line for a side's output, room in a
    // side's input for bytes that are due, or the time of the next byte.
    pollfd fds[2];
    int64_t wakeNs = limitNs >= 0 ? limitNs : now + 1'000'000'000;
    for (int i = 0; i < 2; ++i) {
      Direction& out = *dirs[i];     // read from this side
      Direction& in = *dirs[1 - i];  // delivered to this side
      fds[i] = {sides[i]->master, 0, 0};
      if (out.queue.size() < capacity_) fds[i].events |= POLLIN;
      if (!in.queue.empty()) {
        if (in.queue.front().dueNs <= now)
          fds[i].events |= POLLOUT;
        else
          wakeNs = std::min(wakeNs, in.queue.front().dueNs);
      }
      // A closed slave keeps its master in POLLHUP, which would end every
      // wait: such a side is looked at every 10 ms instead, for what it
      // wrote before it closed, and at once when it is opened.
      if (Closed(*sides[i]))
        wakeNs = std::min({wakeNs, now + 10'000'000, sides[i]->closedSinceNs + GraceNs()});
    }
    // Even pacing without a wake-up for every byte at high speeds.
    int64_t wait = std::max<int64_t>(wakeNs - now, 1'000'000);
    pollfd active[3];
    int index[2], count = 0;
    for (int i = 0; i < 2; ++i) {
      if (Closed(*sides[i])) continue;
      active[count] = fds[i];
      index[count++] = i;
    }
    const int sideCount = count;
    if (opens_ >= 0) active[count++] = {opens_, POLLIN, 0};
    timespec ts = ToTimespec(wait);
    int ready = ppoll(active, count, &ts, nullptr);
    if (ready < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) fds[i].revents = 0;
    for (int k = 0; k < sideCount && ready > 0; ++k) fds[index[k]].revents = active[k].revents;
    // The opens first, then the closed sides' state: a side still closed
    // after an open was reported has been closed again since.
    if (sideCount < count && ready > 0 && (active[sideCount].revents & POLLIN)) ReadOpens();
    for (int i = 0; i < 2; ++i) {
      if (!Closed(*sides[i])) continue;
      pollfd p{fds[i].fd, POLLIN, 0};
      poll(&p, 1, 0);
      fds[i].revents = p.revents;
    }
    now = NowNs();
    for (int i = 0; i < 2; ++i) {
      LookAtSide(*sides[i], fds[i].revents, now);
      if (fds[i].revents & POLLIN) ReadFrom(*dirs[i], now, false);
    }
  }
}

// One side has hung up: what it sent before is delivered at the pace of
// the line, then the other side is hung up too.
void Relay::FinishAfterClose(Direction& d, int64_t limitNs) {
  ReadFrom(d, NowNs(), true);
  (&d == &ab_ ? ba_ : ab_).queue.clear();
  int64_t lastProgressNs = NowNs();
  while (!d.queue.empty() && !g_stop && !HangupReached()) {
    int64_t now = NowNs();
    if ((limitNs >= 0 && now >= limitNs) || now - lastProgressNs > 3'000'000'000LL) break;
    int64_t before = d.delivered;
    Deliver(d, now);
    if (d.delivered != before) lastProgressNs = now;
    if (d.queue.empty()) break;
    // Room is waited for only when a due byte did not fit; otherwise the
    // wait is for the next byte's time.
    bool blocked = d.queue.front().dueNs <= now;
    pollfd p{d.to->master, static_cast<short>(blocked ? POLLOUT : 0), 0};
    timespec ts =
        ToTimespec(blocked ? 10'000'000 : std::max<int64_t>(d.queue.front().dueNs - now, 200'000));
    ppoll(&p, 1, &ts, nullptr);
  }
  DrainAndHangUp(*d.to);
}

// Waits until the program on this side has read what was delivered (the
// kernel throws unread input away at a hang-up), then hangs it up.
void Relay::DrainAndHangUp(Side& s) {
  if (s.master < 0) return;
  int probe = open(s.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (probe >= 0) {
    int64_t deadline = NowNs() + 3'000'000'000LL;
    int quiet = 0;
    while (!g_stop && NowNs() < deadline && quiet < 2) {
      int waiting = 0;
      if (ioctl(probe, FIONREAD, &waiting) != 0) break;
      quiet = waiting == 0 ? quiet + 1 : 0;
      if (quiet < 2) usleep(10'000);
    }
    close(probe);
  }
  close(s.master);
  s.master = -1;
}

void Relay::Finish() {
  for (Direction* d : {&ab_, &ba_}) {
    if (d->log) std::fclose(d->log);
    if (!o_.counts) continue;
    const FaultCounts& f = d->faults.counts();
    std::fprintf(stderr,
                 "%s read=%lld delivered=%lld bits=%lld dropped=%lld inserted=%lld garbled=%lld\n",
                 d->label, static_cast<long long>(d->read), static_cast<long long>(d->delivered),
                 static_cast<long long>(f.bitsFlipped), static_cast<long long>(f.dropped),
                 static_cast<long long>(f.inserted), static_cast<long long>(f.garbled));
  }
  if (a_.master >= 0) close(a_.master);
  if (b_.master >= 0) close(b_.master);
  if (opens_ >= 0) close(opens_);
}

}  // namespace
}  // namespace quorlink

int main(int argc, char** argv) {
  using namespace quorlink;
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Relay relay(options);
  if (!relay.Start()) return 1;
  relay.Run();
  relay.Finish();
  return 0;
}
