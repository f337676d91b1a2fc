// Measures what the status window costs a transfer: the time per call of
// ShowProgress and ShowMessage, and the bytes sent to a terminal while a
// 100 MB file goes by. Prints its figures; asserts nothing.
//
//   bench_display [--quick]

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "display/status_fields.h"
#include "display/status_screen.h"
#include "platform/terminal_screen.h"

namespace quorlink {
namespace {

using Seconds = std::chrono::duration<double>;
using Steady = std::chrono::steady_clock;

constexpr int64_t kSubpacket = 1024;
constexpr int64_t kFileBytes = 100 * 1000 * 1000;

// A pseudo-terminal whose output is read and counted by a thread, as a
// terminal emulator would read it.
class DrainedPty {
 public:
  DrainedPty() {
    winsize size{25, 80, 0, 0};
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      std::perror("openpty");
      std::exit(1);
    }
    reader_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes_ += n;
      }
    });
  }
  ~DrainedPty() {
    close(slave_);
    reader_.join();
    close(master_);
  }
  int slave() const { return slave_; }
  // Bytes read so far; waits until the reader has caught up with the writer.
  int64_t Bytes() {
    for (int64_t last = -1; last != bytes_;) {
      last = bytes_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return bytes_;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::atomic<int64_t> bytes_{0};
  std::thread reader_;
};

// Passes everything to the terminal back end and counts the redraws.
class CountingBackend : public ScreenBackend {
 public:
  explicit CountingBackend(int fd) : terminal_(MakeTerminalBackend(fd, false)) {}
  bool IsTerminal() const override { return true; }
  void Present(TextScreen& screen) override {
    ++presents;
    terminal_->Present(screen);
  }
  void Shutdown() override { terminal_->Shutdown(); }
  int64_t presents = 0;

 private:
  std::unique_ptr<ScreenBackend> terminal_;
};

// A window drawn on a back end, ready for a file of the given size.
struct Window {
  Window(ScreenBackend* backend, Clock& clock) {
    console.backend = backend;
    console.clock = &clock;
    InitStatusScreen(d, console);
    DrawStatusScreen(d, "Receive");
    ShowPortSettings(d, "COM1", 115200, 4, false);
    SetBatchTotals(d, 1, kFileBytes);
    ShowFileName(d, "BIGFILE.BIN");
    ShowFileSize(d, kFileBytes);
    ShowEstimatedTime(d, kFileBytes, 115200);
  }
  Console console;
  StatusDisplay d;
};

double NanosPerCall(Steady::time_point start, int64_t calls) {
  return Seconds(Steady::now() - start).count() * 1e9 / static_cast<double>(calls);
}

// Calls in a tight loop, one file of subpackets after the other.
double ProgressCost(Window& w, int64_t calls) {
  auto start = Steady::now();
  int64_t position = 0;
  for (int64_t i = 0; i < calls; ++i) {
    position += kSubpacket;
    if (position > kFileBytes) position = 0;
    ShowProgress(w.d, position);
  }
  return NanosPerCall(start, calls);
}

double MessageCost(Window& w, int64_t calls) {
  auto start = Steady::now();
  for (int64_t i = 0; i < calls; ++i) ShowMessage(w.d, "Receiving...");
  return NanosPerCall(start, calls);
}

// Calls spaced as on a line that delivers a subpacket every gapMicros;
// only the time inside the calls is counted.
double SpacedProgressCost(Window& w, int64_t calls, int gapMicros) {
  Steady::duration inside{};
  int64_t position = 0;
  for (int64_t i = 0; i < calls; ++i) {
    auto until = Steady::now() + std::chrono::microseconds(gapMicros);
    while (Steady::now() < until) {
    }
    position += kSubpacket;
    auto start = Steady::now();
    ShowProgress(w.d, position);
    inside += Steady::now() - start;
  }
  return Seconds(inside).count() * 1e9 / static_cast<double>(calls);
}

// What one subpacket costs the receiver's display: the message and block
// check of the frame reader, then the progress.
void ReportSubpacket(StatusDisplay& d, int64_t position) {
  ShowMessage(d, "Receiving...");
  ShowBlockCheck(d, 1);
  ShowProgress(d, position);
}

void PrintOutput(int64_t bytes, int64_t presents, double seconds) {
  std::printf("  terminal output: %lld bytes in %lld redraws (%.0f bytes each), %.0f bytes/s\n",
              static_cast<long long>(bytes), static_cast<long long>(presents),
              presents > 0 ? static_cast<double>(bytes) / presents : 0.0, bytes / seconds);
}

// 100 MB as fast as the display allows, on the real clock.
void FullSpeedTransfer() {
  DrainedPty pty;
  CountingBackend backend(pty.slave());
  Window w(&backend, SystemClock());
  int64_t before = pty.Bytes();
  backend.presents = 0;
  auto start = Steady::now();
  for (int64_t position = kSubpacket; position <= kFileBytes; position += kSubpacket)
    ReportSubpacket(w.d, position);
  double seconds = Seconds(Steady::now() - start).count();
  int64_t bytes = pty.Bytes() - before;
  int64_t subpackets = kFileBytes / kSubpacket;
  std::printf("100 MB at full speed: %.3f s, %.0f subpackets/s, %.0f ns of display work each\n",
              seconds, subpackets / seconds, seconds * 1e9 / subpackets);
  PrintOutput(bytes, backend.presents, seconds);
}

// 100 MB on a line of the given speed, the time passing on a fake clock:
// the terminal output per second of transfer.
void PacedTransfer(int64_t bitsPerSecond) {
  DrainedPty pty;
  CountingBackend backend(pty.slave());
  FakeClock clock;
  Window w(&backend, clock);
  int64_t before = pty.Bytes();
  backend.presents = 0;
  int64_t startMs = clock.NowMs();
  int64_t micros = 0;
  for (int64_t position = kSubpacket; position <= kFileBytes; position += kSubpacket) {
    micros += kSubpacket * 10 * 1000000 / bitsPerSecond;
    clock.Advance(micros / 1000);
    micros %= 1000;
    ReportSubpacket(w.d, position);
  }
  double seconds = (clock.NowMs() - startMs) / 1000.0;
  int64_t bytes = pty.Bytes() - before;
  int64_t subpackets = kFileBytes / kSubpacket;
  std::printf("100 MB at %lld bit/s: %.0f s of transfer, %.0f subpackets/s\n",
              static_cast<long long>(bitsPerSecond), seconds, subpackets / seconds);
  PrintOutput(bytes, backend.presents, seconds);
}

int Run(bool quick) {
  int64_t calls = quick ? 200000 : 2000000;
  {
    NullBackend null;
    Window w(&null, SystemClock());
    std::printf("ShowProgress, no terminal:          %7.1f ns per call\n", ProgressCost(w, calls));
    std::printf("ShowMessage, no terminal:           %7.1f ns per call\n", MessageCost(w, calls));
  }
  {
    DrainedPty pty;
    auto backend = MakeTerminalBackend(pty.slave(), false);
    Window w(backend.get(), SystemClock());
    std::printf("ShowProgress, terminal on a pty:    %7.1f ns per call\n", ProgressCost(w, calls));
    std::printf("ShowMessage, terminal on a pty:     %7.1f ns per call\n", MessageCost(w, calls));
    std::printf("ShowProgress, pty, a call / 100 us: %7.1f ns per call\n",
                SpacedProgressCost(w, quick ? 2000 : 20000, 100));
  }
  FullSpeedTransfer();
  PacedTransfer(115200);
  PacedTransfer(921600);
  PacedTransfer(100000000);
  return 0;
}

}  // namespace
}  // namespace quorlink

int main(int argc, char** argv) {
  return quorlink::Run(argc > 1 && std::strcmp(argv[1], "--quick") == 0);
}
