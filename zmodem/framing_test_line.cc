/*
 * Sets up a link over a Unix socket pair and plays the far side of it. The constructor gives one
 * end to the port and keeps the other in farEnd, which Feed writes, Sent drains and HangUp closes.
 * Message reads the console's screen cells instead of the socket. The printers and byte helpers at
 * the end hold no state.
 */
#include "zmodem/framing_test_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quorlink {

namespace {

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

TestLine::TestLine(int32_t speed, bool paced) {
  console.backend = &backend;
  console.keyboard = &keyboard;
  console.clock = &clock;
  InitStatusScreen(status, console);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) Fail("socketpair");
  farEnd = fds[1];
  port = std::make_unique<CarrierTestLine>(
      fds[0], fds[0], DescriptorLineOptions{.speed = speed, .paceOutput = paced});

  link.line = port.get();
  link.wait = &loop;
  link.events = &window;
  link.readTimeout = 100;
  link.lineSpeed = speed;
}

// The descriptor number is taken while the port still exists, and closed only once the port is
// gone, so the port never holds a closed descriptor. After HangUp, farEnd is -1 and is not closed
// twice.
TestLine::~TestLine() {
  int fd = port->ReadFd();
  port.reset();
  close(fd);
  if (farEnd >= 0) close(farEnd);
}

// A write may take only part of the bytes, so done marks where the next one starts. After HangUp a
// non-empty feed aborts, since farEnd is -1.
void TestLine::Feed(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(farEnd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("write to the test line");
    done += static_cast<size_t>(n);
  }
}

void TestLine::Feed(std::string_view bytes) { Feed(Bytes(bytes)); }

std::vector<uint8_t> TestLine::Sent() {
  port->Flush();
  std::vector<uint8_t> got;
  uint8_t chunk[4096];
  for (;;) {
    // Without MSG_DONTWAIT the loop would block once the socket is drained; here an empty socket
    // gives -1 and ends it.
    ssize_t n = recv(farEnd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

void TestLine::HangUp() {
  close(farEnd);
  farEnd = -1;
}

std::string TestLine::Message() const {
  // Row 20, columns 19 to 45.
  std::string text;
  // Cells count from 0: row 20 is index 19, and columns 19 to 45 are indexes 18 to 44.
  for (int column = 18; column < 45; ++column)
    text += static_cast<char>(CellAt(console.screen, 19, column).ch);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

namespace {

const char* Name(LinkResult result) {
  switch (result) {
    case LinkResult::kOk:
      return "ok";
    case LinkResult::kError:
      return "error";
    case LinkResult::kTimeout:
      return "time-out";
    case LinkResult::kNoCarrier:
      return "no carrier";
  }
  return "?";
}

}  // namespace

void PrintTo(const LineByte& b, std::ostream* os) {
  if (b.ok()) {
    *os << "byte " << int{b.value};
  } else {
    *os << Name(b.result);
  }
}

void PrintTo(SubpacketEnd end, std::ostream* os) {
  switch (end) {
    case SubpacketEnd::kCancelled:
      *os << "cancelled";
      return;
    case SubpacketEnd::kError:
      *os << "error";
      return;
    case SubpacketEnd::kTimeout:
      *os << "time-out";
      return;
    case SubpacketEnd::kNoCarrier:
      *os << "no carrier";
      return;
    default:
      *os << "good, frame end " << static_cast<int>(end);
  }
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace quorlink
