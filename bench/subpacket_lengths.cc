// subpacket_lengths: reads the bytes a sender put on the line (linesim's
// --log-ab file) and prints the lengths of the data subpackets it sent, in
// the order they went out, as runs ("1024 x40, 512 x3, ..."), then how
// many of each length. It shows how the sender changed the subpacket length
// while the line was noisy.
//
//   subpacket_lengths LOGFILE
//
// The decoding is deliberately simple: binary headers (CRC-16 or CRC-32)
// are found by ZPAD ZDLE ZBIN/ZBIN32, and a ZDATA header is followed by
// subpackets until one ends with ZCRCE or ZCRCW. A damaged byte may lose a
// subpacket or two; the figures are for looking at, not for checking.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr uint8_t kPad = 0x2A, kDle = 0x18, kBin16 = 0x41, kBin32 = 0x43;
constexpr uint8_t kCrcE = 0x68, kCrcW = 0x6B, kRub0 = 0x6C, kRub1 = 0x6D;
constexpr int kData = 10;
constexpr size_t kLongest = 1024;

struct Decoded {
  int value;  // a byte, or 0x100 + frame end
  bool frameEnd;
};

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  size_t pos() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }

  // One unescaped byte, skipping flow-control bytes as a receiver does.
  std::optional<Decoded> Next() {
    while (!AtEnd()) {
      uint8_t b = bytes_[pos_++];
      if ((b & 0x7F) == 0x11 || (b & 0x7F) == 0x13) continue;
      if (b != kDle) return Decoded{b, false};
      if (AtEnd()) return std::nullopt;
      uint8_t e = bytes_[pos_++];
      if (e >= kCrcE && e <= kCrcW) return Decoded{0x100 + e, true};
      if (e == kRub0) return Decoded{0x7F, false};
      if (e == kRub1) return Decoded{0xFF, false};
      return Decoded{e ^ 0x40, false};
    }
    return std::nullopt;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

// Skips n data bytes (a header's rest or a check); false on a frame end.
bool SkipBytes(Reader& in, int n) {
  for (int i = 0; i < n; ++i) {
    std::optional<Decoded> d = in.Next();
    if (!d || d->frameEnd) return false;
  }
  return true;
}

// The subpackets of one ZDATA frame; stops at the end of the frame or at
// the first subpacket that cannot be a good one.
void ReadFrame(Reader& in, int checkLength, std::vector<size_t>& lengths) {
  for (;;) {
    size_t length = 0;
    std::optional<Decoded> d;
    while ((d = in.Next()) && !d->frameEnd && length <= kLongest) ++length;
    if (!d || length > kLongest) return;
    lengths.push_back(length);
    if (!SkipBytes(in, checkLength)) return;
    int end = d->value - 0x100;
    if (end == kCrcE || end == kCrcW) return;
  }
}

std::vector<size_t> SubpacketLengths(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> lengths;
  Reader in(bytes);
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] != kPad || bytes[i + 1] != kDle) continue;
    if (bytes[i + 2] != kBin16 && bytes[i + 2] != kBin32) continue;
    const int checkLength = bytes[i + 2] == kBin32 ? 4 : 2;
    in.Seek(i + 3);
    std::optional<Decoded> type = in.Next();
    if (!type || type->frameEnd || !SkipBytes(in, 4 + checkLength)) continue;
    if (type->value == kData) ReadFrame(in, checkLength, lengths);
    i = in.pos() - 1;
  }
  return lengths;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: subpacket_lengths LOGFILE\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "subpacket_lengths: cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
  std::vector<size_t> lengths = SubpacketLengths(bytes);

  std::printf("in order:");
  std::map<size_t, int> counts;
  for (size_t i = 0; i < lengths.size();) {
    size_t run = i;
    while (run < lengths.size() && lengths[run] == lengths[i]) ++run;
    std::printf(" %zu x%zu", lengths[i], run - i);
    counts[lengths[i]] += static_cast<int>(run - i);
    i = run;
  }
  std::printf("\nby length:");
  for (auto it = counts.rbegin(); it != counts.rend(); ++it)
    std::printf(" %zu: %d", it->first, it->second);
  std::printf("\n");
  return 0;
}
