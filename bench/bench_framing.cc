// How fast data subpackets are escaped and checked on the way out, and
// unescaped and checked on the way in, next to a plain CRC-32 pass over
// the same bytes; with the escapes of a plain line and with newlines
// escaped, and the line bytes of each. The encoder writes into one end of
// a socket pair while a second thread drains the other; the decoder reads
// a stream that a second thread feeds in.
// Usage: bench_framing [megabytes per data set, default 64]
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "zmodem/crc.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/framing_test_line.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

using Bytes = std::vector<uint8_t>;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Run passes the count of data bytes, never of line bytes, so escapes that lengthen the stream
// show up as a lower speed. The divisor is 2^20, matching the shift in Run.
double MiBPerSecond(size_t bytes, double seconds) { return bytes / 1048576.0 / seconds; }

// The fixed seed gives every run the same bytes, which keeps figures comparable. Only whole 8-byte
// words are filled: with a size that is no multiple of 8, the last size % 8 bytes would stay zero.
// Run asks for whole MiB, so no such tail arises.
Bytes RandomData(size_t size) {
  Bytes data(size);
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t r = random();
    std::memcpy(&data[i], &r, 8);
  }
  return data;
}

// English-like lines of words, with CR LF ends and now and then an "@".
Bytes TextData(size_t size) {
  static const char* const kWords[] = {
      "the",       "serial", "line",    "carries",    "files",     "between",   "two",
      "computers", "at",     "9600",    "baud;",      "each",      "block",     "is",
      "checked",   "and",    "written", "to",         "disk.",     "user@host", "mail",
      "(see",      "page",   "12)",     "\"quoted\"", "tab\there", "end"};
  Bytes data;
  data.reserve(size);
  std::mt19937 random(7);
  int column = 0;
  // The last word may run past size, together with its space or CR LF; the resize below cuts the
  // text back to exactly size bytes.
  while (data.size() < size) {
    const char* word = kWords[random() % (sizeof kWords / sizeof kWords[0])];
    data.insert(data.end(), word, word + std::strlen(word));
    column += static_cast<int>(std::strlen(word)) + 1;
    // column counts each word plus one separator and is tested after the word is added. From 64, a
    // nine-letter word such as "computers" brings it to 74, so a line holds at most 73 characters
    // before its CR LF.
    if (column > 64) {
      data.push_back('\r');
      data.push_back('\n');
      column = 0;
    } else {
      data.push_back(' ');
    }
  }
  data.resize(size);
  return data;
}

// The yardstick for both directions: one UpdateCrc32 call per byte, with no escaping and no I/O.
uint32_t PlainCrc32(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : data) crc = UpdateCrc32(b, crc);
  return ~crc;
}

// Every subpacket of the data as the transmitter puts it on the line.
struct EncodeResult {
  double seconds;
  Bytes wire;
};

EncodeResult Encode(const Bytes& data, BlockCheck check, EscapeMode mode) {
  TestLine line;
  line.console.clock = &SystemClock();
  line.link.txCheck = check;
  line.link.escapeMode = mode;
  EncodeResult result;
  // The reader has to run alongside the sender: a socket buffers only a limited amount, so with
  // nobody reading, the sends would stall once it was full. The collected bytes later serve as
  // Decode's input.
  std::thread drain([&] {
    Bytes chunk(1 << 20);
    for (;;) {
      ssize_t n = read(line.farEnd, chunk.data(), chunk.size());
      if (n <= 0) break;
      result.wire.insert(result.wire.end(), chunk.begin(), chunk.begin() + n);
    }
  });
  result.wire.reserve(data.size() + data.size() / 8);
  auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < data.size(); at += kSubpacketMax) {
    size_t length = std::min<size_t>(kSubpacketMax, data.size() - at);
    // Each subpacket, the last and possibly shorter one included, ends with ZCRCG; Decode counts
    // any other end as a failure.
    SendDataSubpacket(line.link, std::span(data).subspan(at, length), ZCRCG);
  }
  // Flushing before the clock is read charges output still held by the port to the encoder. The
  // time the drain thread needs to finish reading is left out.
  line.port->Flush();
  result.seconds = Seconds(start);
  // Closing the write side makes the drain's read return 0 once it has taken everything, which
  // ends its loop; without it the join would wait for ever. Only after the join is result.wire
  // complete.
  shutdown(line.port->ReadFd(), SHUT_WR);
  drain.join();
  return result;
}

// Reads the subpackets back; false when any of them did not come out whole.
bool Decode(const Bytes& wire, const Bytes& data, BlockCheck check, double* seconds) {
  TestLine line;
  line.console.clock = &SystemClock();
  // Must be the check the stream was encoded with. The escape mode is not passed in, as the same
  // decoding serves both modes.
  line.link.rxCheck = check;
  std::thread feed([&] {
    for (size_t at = 0; at < wire.size();) {
      // write may accept fewer bytes than offered, so the position moves on by what was really
      // taken.
      ssize_t n = write(line.farEnd, wire.data() + at, std::min<size_t>(1 << 16, wire.size() - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  });
  // Every read is offered a full kSubpacketMax of room, even for a short last subpacket. The extra
  // room keeps that last subspan inside the buffer.
  Bytes out(data.size() + kSubpacketMax);
  bool whole = true;
  auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < data.size(); at += kSubpacketMax) {
    SubpacketRead r = ReceiveDataSubpacket(line.link, std::span(out).subspan(at, kSubpacketMax));
    size_t expected = std::min<size_t>(kSubpacketMax, data.size() - at);
    // A wrong length must stop the loop, because each subpacket is stored at a fixed offset and
    // later ones would no longer line up with the data.
    if (r.end != SubpacketEnd::kCrcG || r.length != expected) {
      std::fprintf(stderr, "subpacket at %zu: result %d, %d bytes\n", at, FrameCode(r), r.length);
      whole = false;
      break;
    }
  }
  *seconds = Seconds(start);
  feed.join();
  return whole && std::memcmp(out.data(), data.data(), data.size()) == 0;
}

int Run(size_t megabytes) {
  const size_t size = megabytes << 20;
  struct Set {
    const char* name;
    Bytes data;
  };
  Set sets[] = {{"random", RandomData(size)}, {"text", TextData(size)}};
  std::printf("%zu MiB per data set, subpackets of %d bytes, MiB/s (higher is better)\n\n",
              megabytes, kSubpacketMax);
  std::printf("%-7s %-7s %-9s %10s %10s %10s %12s %12s %9s\n", "data", "check", "escapes", "crc32",
              "encode", "decode", "encode/crc", "decode/crc", "overhead");
  bool allGood = true;
  for (Set& set : sets) {
    auto start = std::chrono::steady_clock::now();
    // The volatile store keeps the compiler from dropping a checksum nobody uses, which would
    // leave nothing to time.
    volatile uint32_t sink = PlainCrc32(set.data);
    (void)sink;
    double crcSpeed = MiBPerSecond(size, Seconds(start));
    for (BlockCheck check : {BlockCheck::kCrc32, BlockCheck::kCrc16}) {
      size_t plainWire = 0;
      // Framing has to come first: its pass sets plainWire, which the newlines pass divides by.
      for (EscapeMode mode : {EscapeMode::kFraming, EscapeMode::kNewlines}) {
        EncodeResult encoded = Encode(set.data, check, mode);
        double decodeSeconds = 0;
        bool good = Decode(encoded.wire, set.data, check, &decodeSeconds);
        // One mismatch marks its row and makes the exit status 1, but the remaining combinations
        // are still measured.
        allGood = allGood && good;
        double encodeSpeed = MiBPerSecond(size, encoded.seconds);
        double decodeSpeed = MiBPerSecond(size, decodeSeconds);
        const bool newlines = mode == EscapeMode::kNewlines;
        // Overhead is the line size over the data size, less one: 1030 line bytes for 1000 data
        // bytes would print 3.00%.
        std::printf("%-7s %-7s %-9s %10.1f %10.1f %10.1f %12.2f %12.2f %8.2f%%", set.name,
                    check == BlockCheck::kCrc32 ? "CRC-32" : "CRC-16",
                    newlines ? "newlines" : "framing", crcSpeed, encodeSpeed, decodeSpeed,
                    encodeSpeed / crcSpeed, decodeSpeed / crcSpeed,
                    100.0 * (double(encoded.wire.size()) / size - 1));
        if (newlines) {
          std::printf("  %zu line bytes, %+.2f%% against framing", encoded.wire.size(),
                      100.0 * (double(encoded.wire.size()) / plainWire - 1));
        } else {
          plainWire = encoded.wire.size();
          std::printf("  %zu line bytes", plainWire);
        }
        std::printf("%s\n", good ? "" : "  MISMATCH");
      }
    }
  }
  std::printf(
      "\nencode/crc and decode/crc: speed as a share of the plain CRC-32 pass "
      "(goal: 0.33 or more)\noverhead: line bytes beyond the data (escapes, frame "
      "ends, checks)\nescapes: framing escapes what the framing must (plain lines); newlines also "
      "CR and LF (-P-, term, wrap)\n");
  return allGood ? 0 : 1;
}

}  // namespace
}  // namespace quorlink

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 64;
  // strtol gives 0 for text that does not start with a number, so such an argument gets the usage
  // line too. Status 2 keeps this apart from the 1 of a failed round trip.
  if (megabytes <= 0) {
    std::fprintf(stderr, "usage: bench_framing [megabytes per data set]\n");
    return 2;
  }
  return quorlink::Run(static_cast<size_t>(megabytes));
}
