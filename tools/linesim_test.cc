#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/line_faults.h"
#include "tools/linesim_process.h"

namespace quorlink {
namespace {

std::vector<uint8_t> Pattern(size_t count, unsigned salt = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 256 + salt);
  return bytes;
}

std::vector<uint8_t> PassAll(LineFaults& faults, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  for (uint8_t b : in) {
    uint8_t o[2];
    int n = faults.Pass(b, o);
    out.insert(out.end(), o, o + n);
  }
  return out;
}

int DifferentBits(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int bits = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) bits += __builtin_popcount(a[i] ^ b[i]);
  return bits;
}

TEST(LineFaultsTest, EachFaultDoesWhatItSays) {
  const std::vector<uint8_t> in = Pattern(100000);
  FaultSettings none, dropAll, bits, bursts, noise;
  dropAll.dropRate = 1;
  bits.bitErrorRate = 1e-3;
  bursts.burstEvery = 1000;
  bursts.burstLength = 10;
  noise.noiseRate = 0.01;

  LineFaults clean(none, 0);
  EXPECT_EQ(PassAll(clean, in), in);

  LineFaults dropper(dropAll, 0);
  EXPECT_TRUE(PassAll(dropper, in).empty());
  EXPECT_EQ(dropper.counts().dropped, 100000);

  // Bit errors change bits in place, at about the rate asked for.
  LineFaults flipper(bits, 0);
  std::vector<uint8_t> flipped = PassAll(flipper, in);
  ASSERT_EQ(flipped.size(), in.size());
  EXPECT_EQ(DifferentBits(in, flipped), flipper.counts().bitsFlipped);
  EXPECT_NEAR(flipper.counts().bitsFlipped, 800, 120);

  // A burst garbles the bytes from every thousandth on, and only those.
  LineFaults burster(bursts, 0);
  std::vector<uint8_t> garbled = PassAll(burster, in);
  ASSERT_EQ(garbled.size(), in.size());
  // 99 whole bursts, and the one that starts at the last byte.
  EXPECT_EQ(burster.counts().garbled, 99 * 10 + 1);
  for (size_t i = 0; i < in.size(); ++i) {
    bool inBurst = (i + 1) % 1000 < 10 && i >= 999;
    if (!inBurst) {
      ASSERT_EQ(garbled[i], in[i]) << i;
    }
  }

  LineFaults inserter(noise, 0);
  std::vector<uint8_t> noisy = PassAll(inserter, in);
  EXPECT_EQ(noisy.size(), in.size() + inserter.counts().inserted);
  EXPECT_NEAR(inserter.counts().inserted, 1000, 150);
}

TEST(LineFaultsTest, TheSeedMakesFaultsRepeatable) {
  FaultSettings s;
  s.bitErrorRate = 1e-4;
  s.dropRate = 1e-3;
  s.noiseRate = 1e-3;
  s.burstEvery = 5000;
  const std::vector<uint8_t> in = Pattern(50000);
  LineFaults first(s, 0), second(s, 0), otherStream(s, 1);
  std::vector<uint8_t> a = PassAll(first, in);
  EXPECT_EQ(a, PassAll(second, in));
  EXPECT_NE(a, PassAll(otherStream, in));
  s.seed = 2;
  LineFaults otherSeed(s, 0);
  EXPECT_NE(a, PassAll(otherSeed, in));
}

// Reads until count bytes came, the line hung up, or it was quiet for the
// time-out (long: every caller waits for the count or the hang-up, which a
// loaded machine may be slow to bring). *hungUp tells whether the read
// ended with a hang-up.
std::vector<uint8_t> ReadLine(int fd, size_t count, bool* hungUp = nullptr) {
  constexpr int kQuietMs = 30000;
  std::vector<uint8_t> got;
  uint8_t buffer[4096];
  if (hungUp) *hungUp = false;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kQuietMs) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (hungUp) *hungUp = true;
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

TEST(LinesimTest, RelaysBothWaysCompleteAndInOrder) {
  Linesim sim(LINESIM_PATH, {"--grace", "200"});
  ASSERT_EQ(sim.names, "A B ");
  // A program that looks at its port before it opens it for good is not
  // taken for a hang-up.
  int a = OpenLine(sim.pathA);
  close(a);
  a = OpenLine(sim.pathA);
  int b = OpenLine(sim.pathB);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const std::vector<uint8_t> toB = Pattern(300000, 1), toA = Pattern(100000, 2);
  std::vector<uint8_t> atA, atB;
  std::thread readA([&] { atA = ReadLine(a, toA.size()); });
  std::thread readB([&] { atB = ReadLine(b, toB.size()); });
  std::thread writeB([&] { WriteAll(b, toA); });
  WriteAll(a, toB);
  writeB.join();
  readA.join();
  readB.join();
  EXPECT_EQ(atB, toB);
  EXPECT_EQ(atA, toA);
  close(a);
  close(b);
}

// Closed long before the bytes can have crossed: a few, and more than the
// pseudo-terminal hands over in one read.
TEST(LinesimTest, CloseDeliversWhatIsInFlightThenHangsUpTheOtherSide) {
  const struct {
    int speed;
    size_t bytes;
  } cases[] = {{19200, 3000}, {115200, 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    Linesim sim(LINESIM_PATH, {"--speed", std::to_string(c.speed), "--grace", "100", "--counts"});
    int a, b;
    ASSERT_TRUE(sim.OpenEnds(a, b));
    const std::vector<uint8_t> sent = Pattern(c.bytes);
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
      WriteAll(a, sent);
      close(a);
    });
    bool hungUp = false;
    std::vector<uint8_t> got = ReadLine(b, sent.size() + 1, &hungUp);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(hungUp);
    EXPECT_GE(seconds, (c.bytes - 1) / (c.speed / 10.0));  // paced, not passed on at once
    EXPECT_EQ(sim.Wait(10), 0);
    const std::string counts =
        "A>B read=" + std::to_string(c.bytes) + " delivered=" + std::to_string(c.bytes);
    EXPECT_NE(sim.Errors().find(counts), std::string::npos) << sim.Errors();
    close(b);
  }
}

// A program that looks at its port and then gives up (a receiver without
// its download directory) holds its side open for far less than the time
// between two looks at it; the other side must still be hung up.
TEST(LinesimTest, ASideOpenedAndClosedAtOnceHangsUpTheOtherSide) {
  Linesim sim(LINESIM_PATH, {"--grace", "100"});
  int b = OpenLine(sim.pathB);
  ASSERT_GE(b, 0);
  for (int i = 0; i < 3; ++i) {
    int a = OpenLine(sim.pathA);
    ASSERT_GE(a, 0);
    close(a);
  }
  bool hungUp = false;
  EXPECT_TRUE(ReadLine(b, 1, &hungUp).empty());
  EXPECT_TRUE(hungUp);
  EXPECT_EQ(sim.Wait(10), 0);
  close(b);
}

TEST(LinesimTest, LatencyDelaysEveryByte) {
  Linesim sim(LINESIM_PATH, {"--latency", "300"});
  int a, b;
  ASSERT_TRUE(sim.OpenEnds(a, b));
  for (int i = 0; i < 2; ++i) {
    auto start = std::chrono::steady_clock::now();
    WriteAll(a, Pattern(10));
    EXPECT_EQ(ReadLine(b, 10), Pattern(10));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.3);
  }
  close(a);
  close(b);
}

TEST(LinesimTest, HangsUpBothSidesAfterTheGivenCount) {
  Linesim sim(LINESIM_PATH, {"--hangup-after", "1000"});
  int a, b;
  ASSERT_TRUE(sim.OpenEnds(a, b));
  std::thread writer([&] { WriteAll(a, Pattern(5000)); });
  bool hungUp = false;
  std::vector<uint8_t> got = ReadLine(b, 5000, &hungUp);
  writer.join();
  EXPECT_EQ(got, std::vector<uint8_t>(Pattern(1000)));
  EXPECT_TRUE(hungUp);
  bool aHungUp = false;
  ReadLine(a, 1, &aHungUp);
  EXPECT_TRUE(aHungUp);
  EXPECT_EQ(sim.Wait(10), 0);
  close(a);
  close(b);
}

TEST(LinesimTest, SeededFaultsRepeatAndAreCountedInOneDirectionOnly) {
  const std::vector<uint8_t> sent = Pattern(20000);
  std::vector<uint8_t> runs[2];
  std::string counts[2];
  for (int run = 0; run < 2; ++run) {
    std::string log =
        "/tmp/linesim_test_log_" + std::to_string(getpid()) + "_" + std::to_string(run);
    Linesim sim(LINESIM_PATH, {"--bit-errors", "1e-3", "--faults", "ab", "--seed", "7", "--grace",
                               "100", "--counts", "--log-ab", log});
    int a, b;
    ASSERT_TRUE(sim.OpenEnds(a, b));
    std::thread reader([&] { runs[run] = ReadLine(b, sent.size()); });
    WriteAll(a, sent);
    reader.join();
    // The other direction is clean.
    WriteAll(b, Pattern(5000));
    EXPECT_EQ(ReadLine(a, 5000), Pattern(5000));
    close(a);
    EXPECT_EQ(sim.Wait(10), 0);
    counts[run] = sim.Errors();
    close(b);
    // The log holds what was delivered, faults included.
    FILE* f = fopen(log.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> logged(sent.size() + 1);
    logged.resize(fread(logged.data(), 1, logged.size(), f));
    fclose(f);
    unlink(log.c_str());
    EXPECT_EQ(logged, runs[run]);
  }
  ASSERT_EQ(runs[0].size(), sent.size());
  EXPECT_EQ(runs[0], runs[1]);
  int bits = DifferentBits(sent, runs[0]);
  EXPECT_GT(bits, 80);
  EXPECT_NE(counts[0].find("bits=" + std::to_string(bits) + " "), std::string::npos) << counts[0];
  EXPECT_NE(counts[0].find("B>A read=5000 delivered=5000 bits=0 "), std::string::npos) << counts[0];
}

TEST(LinesimTest, StopsOnASignalOrTheTimeLimit) {
  {
    Linesim sim(LINESIM_PATH, {"--counts"});
    ASSERT_FALSE(sim.pathA.empty());
    kill(sim.pid, SIGTERM);
    EXPECT_EQ(sim.Wait(5), 0);
    EXPECT_NE(sim.Errors().find("A>B read=0"), std::string::npos);
  }
  {
    Linesim sim(LINESIM_PATH, {"--time-limit", "0.2"});
    EXPECT_EQ(sim.Wait(5), 0);
  }
  Linesim bad(LINESIM_PATH, {"--speed", "fast"});
  EXPECT_EQ(bad.Wait(5), 2);
}

}  // namespace
}  // namespace quorlink
