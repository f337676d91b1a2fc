#include "zmodem/file_crc.h"

#include <algorithm>
#include <vector>

#include "zmodem/crc.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

constexpr uint16_t kReadChunk = 32768;
// Tenths of a second without a byte. The sender has 10 s to read its
// file and answer; the wait runs a second longer, so that a sender that knows no ZCRC and
// offers its file again after 10 s of silence of its own (as many do) is
// seen doing so and gets the ZRPOS it waits for, instead of meeting ours
// halfway and starting over.
constexpr int32_t kAnswerWait = 110;
constexpr int kRequests = 3;

}  // namespace

std::optional<uint32_t> FileStartCrc32(Link& link, FileServices& files, GuardedFile& file,
                                       int64_t length) {
  if (!SeekFile(files, file, 0)) return std::nullopt;
  std::vector<uint8_t> buffer(kReadChunk);
  uint32_t crc = 0xFFFFFFFF;
  for (int64_t left = length; left > 0;) {
    CheckForEscape(link);  // a file of gigabytes takes seconds
    uint16_t got = 0;
    const auto want = static_cast<uint16_t>(std::min<int64_t>(left, kReadChunk));
    if (!ReadBlock(files, file, buffer.data(), want, got)) return std::nullopt;
    if (got == 0) break;  // the end of the file
    crc = UpdateCrc32Block(buffer.data(), got, crc);
    left -= got;
  }
  return ~crc;
}

LocalPart CheckLocalPart(Link& link, FileServices& files, GuardedFile& local, uint32_t length) {
  link.events->Message("Checking the local part...");
  Header request{};
  SetHeaderPosition(request, length);
  SendHexHeader(link, ZCRC, request);
  // The local file is read only once there is an answer to compare it
  // with: a sender that knows no ZCRC costs the wait alone.
  std::optional<uint32_t> theirs;
  const int32_t readTimeout = link.readTimeout;
  link.readTimeout = kAnswerWait;
  LocalPart part = LocalPart::kNotChecked;
  for (int requests = 1;; ++requests) {
    HeaderRead h = ReceiveHeader(link);
    link.events->FrameReceived(FrameCode(h));
    if (h.Is(ZCRC)) {
      theirs = link.rxPosition;
    } else if (h.Is(ZCAN) || h.result == LinkResult::kNoCarrier) {
      part = LocalPart::kLinkGone;
    } else if (h.Is(ZFILE)) {
      // The sender offers the file again: it waited for a ZRPOS in
      // vain. Its subpacket goes, so that the data phase starts at a header.
      uint8_t information[kSubpacketMax];
      link.events->FrameReceived(FrameCode(ReceiveDataSubpacket(link, information)));
    } else if (h.result == LinkResult::kError && requests < kRequests) {
      SendHexHeader(link, ZCRC, request);
      continue;
    }
    break;
  }
  link.readTimeout = readTimeout;
  if (!theirs) return part;
  std::optional<uint32_t> ours = FileStartCrc32(link, files, local, length);
  if (!ours) return LocalPart::kUnreadable;
  return *ours == *theirs ? LocalPart::kSame : LocalPart::kDiffers;
}

bool AnswerFileCrc(Link& link, FileServices& files, GuardedFile& file, BlockCheck check) {
  const int64_t asked = link.rxPosition == 0 ? INT64_MAX : int64_t{link.rxPosition};
  std::optional<uint32_t> crc = FileStartCrc32(link, files, file, asked);
  if (!crc) return false;
  // Its own header: txHeader keeps what the file's frames put there.
  Header answer{};
  SetHeaderPosition(answer, *crc);
  SendBinaryHeader(link, ZCRC, answer, check);
  return true;
}

}  // namespace quorlink
