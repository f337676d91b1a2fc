#include "zmodem/file_sender.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "files/file_error.h"
#include "files/octal_number.h"
#include "serial/line.h"
#include "zmodem/file_crc.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

// As SendOneFile, once the file is open.
int16_t SendFileHeader(Link& link, SenderBatch& batch, FileSender& f);
// As SendFileHeader, and kReceiverStartedAgain when a ZRINIT came before
// the ZEOF: the receiver lost the file (it was started again on a line
// that stayed up).
int16_t SendFileData(Link& link, SenderBatch& batch, FileSender& f);
constexpr int16_t kReceiverStartedAgain = ZRINIT;
// ZRPOS, ZACK, ZRINIT or -1.
int16_t GetInSync(Link& link, SenderBatch& batch, FileSender& f, bool acceptAnyAck);

// A ZFILE that the receiver did not take goes out again, this many times
// at most (see SendFileHeader): the receiver's own budget of errors in a
// row.
constexpr int kFileHeaderTries = 20;
// Answers to a ZFILE that are neither taken nor refused, before it goes
// out again.
constexpr int kIgnoredAnswers = 10;
// Bad or unfitting headers that GetInSync answers with ZNAK, in a row.
constexpr int kSyncMisses = 20;
// Time-outs in a row that GetInSync waits out.
constexpr int kSyncTimeouts = 8;

// The steps of the data phase; see SendFileData.
enum class Step { kWait, kDispatch, kDrain, kFrame, kEndOfFile };

// What one ZDATA frame ended with.
struct FrameOutcome {
  Step next;           // kWait, kDispatch (with answer), kEndOfFile
  int16_t answer = 0;  // the header that interrupted the frame
  bool failed = false;
};

bool IsXoff(LineByte d) { return d.Is(XOFF) || d.Is(XOFF | 0x80); }

// The subpacket length shrinks on a noisy line (GetInSync) and grows back
// after every run of good subpackets.
void CountGoodBlock(FileSender& f) {
  ++f.goodBlocks;
  if (f.blockLength < f.maxBlockLength && f.goodBlocks > f.growThreshold) {
    f.blockLength = static_cast<uint16_t>(std::min<int>(2 * f.blockLength, f.maxBlockLength));
    f.goodBlocks = 0;
  }
}

uint8_t ChooseFrameEnd(const FileSender& f, const SenderBatch& batch, uint16_t got, int32_t& window,
                       uint32_t subpacketStart) {
  if (got < f.blockLength) return ZCRCE;
  if (f.junkCount > 3) return ZCRCW;
  if (subpacketStart == f.lastSyncPosition) return ZCRCW;
  if (batch.rxBufferSize != 0) {
    window -= got;
    return window > 0 ? ZCRCG : ZCRCW;
  }
  return ZCRCG;
}

// Reads what came back while streaming; a header start means the receiver
// wants something. Returns true when the frame must stop (outcome set).
bool WatchReverseChannel(Link& link, SenderBatch& batch, FileSender& f, FrameOutcome& outcome) {
  Line& line = *link.line;
  if (!line.InputMayWait()) return false;  // no read while nothing can have come
  while (line.ByteAvailable()) {
    LineByte d = ReadTimedByte(link, 1);
    if (d.Is(CAN) || d.Is(ZPAD)) {
      int16_t c = GetInSync(link, batch, f, true);
      if (c == ZACK) continue;
      link.events->Message("Trouble?");
      line.Flush();
      SendDataSubpacket(link, {}, ZCRCE);
      outcome = {Step::kDispatch, c};
      return true;
    }
    if (d.result == LinkResult::kNoCarrier) {
      outcome.failed = true;
      return true;
    }
    if (IsXoff(d)) {
      ReadTimedByte(link, 100);
    } else {
      ++f.junkCount;
    }
  }
  return false;
}

// One ZDATA header and its subpackets, until a ZCRCW, the end of the file
// or an answer from the receiver stops it.
FrameOutcome SendDataFrame(Link& link, SenderBatch& batch, FileSender& f) {
  // A buffer length of 32768 or more reads as negative: every subpacket
  // then asks for an acknowledgement.
  int32_t window = batch.rxBufferSize;
  SetHeaderPosition(link.txHeader, f.txPosition);
  SendBinaryHeader(link, ZDATA, link.txHeader, batch.check);
  // The header chose the check for the whole frame.
  link.events->BlockCheckInUse(link.txCheck);
  for (;;) {
    CheckForEscape(link);
    if (!link.line->CarrierPresent()) return {Step::kEndOfFile, 0, true};
    uint16_t got = 0;
    if (!ReadBlock(*batch.files, f.file, f.fileBuffer, f.blockLength, got)) {
      link.events->Message("Error Reading Disk");
      SendCancel(link);
      return {Step::kEndOfFile, 0, true};
    }
    // A file that grew past the last position the line can name is cut
    // there rather than sent from the start again.
    if (int64_t{f.txPosition} + got > kLargestSendableFile) {
      got = static_cast<uint16_t>(kLargestSendableFile - f.txPosition);
    }
    uint8_t frameEnd = ChooseFrameEnd(f, batch, got, window, f.txPosition);
    if (frameEnd == ZCRCE) f.eofReached = true;
    SendDataSubpacket(link, std::span<const uint8_t>(f.fileBuffer).first(got), frameEnd);
    f.txPosition += got;
    f.fileSize = std::max<int64_t>(f.fileSize, f.txPosition);  // it may grow as it is sent
    link.events->Progress(f.txPosition);
    CountGoodBlock(f);
    // A receiver that takes a stream answers nothing while it lasts: data
    // that the line takes is progress. A line that takes nothing is as
    // silent as a receiver that answers nothing.
    if (link.line->OutputStalled()) {
      CheckAnswerTime(link);
    } else {
      NoteProgress(link);
    }
    if (frameEnd == ZCRCW) return {Step::kWait};
    FrameOutcome outcome{Step::kEndOfFile};
    if (WatchReverseChannel(link, batch, f, outcome)) return outcome;
    if (f.eofReached) return {Step::kEndOfFile};
  }
}

// A ZRPOS beyond the end of the file has no data to send: the file fails
// (an empty ZEOF there would report the receiver's own bytes as sent).
bool PastTheEnd(Link& link, FileSender& f) {
  if (link.rxPosition <= f.fileSize) return false;
  link.events->Message("Position past the end of the file");
  f.failure = "the receiver asked for data from " + std::to_string(link.rxPosition) +
              ", past the end at " + std::to_string(f.fileSize);
  return true;
}

// A position past the end of the file is no place in it.
bool SeekToAskedPosition(Link& link, SenderBatch& batch, FileSender& f) {
  return link.rxPosition <= f.fileSize && SeekFile(*batch.files, f.file, link.rxPosition);
}

FileOutcome SendOutcome(const std::string& name, int64_t size, const FileSender& f,
                        int16_t result) {
  FileOutcome outcome;
  outcome.name = name;
  outcome.size = size;
  if (result == 0) {
    outcome.kind = f.startPosition > 0 ? FileOutcome::Kind::kResumed : FileOutcome::Kind::kSent;
    outcome.resumedFrom = f.startPosition;
  } else if (result == ZSKIP) {
    outcome.kind = FileOutcome::Kind::kSkipped;
    outcome.skip = FileOutcome::Skip::kByReceiver;
  } else if (!f.failure.empty()) {
    outcome.reason = f.failure;
  } else {
    outcome.reason = result == ZFERR ? "the receiver could not write it" : "transfer stopped";
  }
  return outcome;
}

}  // namespace

size_t FileInformationLength(const uint8_t (&buffer)[kSubpacketMax]) {
  const uint8_t* nameEnd = static_cast<const uint8_t*>(std::memchr(buffer, 0, kSubpacketMax));
  if (!nameEnd) return kSubpacketMax;
  const uint8_t* afterName = nameEnd + 1;
  const size_t rest = static_cast<size_t>(buffer + kSubpacketMax - afterName);
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(afterName, 0, rest));
  return end ? static_cast<size_t>(end + 1 - buffer) : kSubpacketMax;
}

uint16_t MaxBlockLength(int32_t lineSpeed, int16_t rxBufferSize) {
  // An unknown speed (0: a socket, a pipe) takes the longest subpackets.
  int32_t length = lineSpeed <= 0    ? kSubpacketMax
                   : lineSpeed < 300 ? 128
                                     : std::min<int32_t>(256 * (lineSpeed / 300), kSubpacketMax);
  if (rxBufferSize > 0 && rxBufferSize < length) length = rxBufferSize;
  return static_cast<uint16_t>(length);
}

std::string FilePathFor(const std::string& pattern, const std::string& name) {
  size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) return name;
  return pattern.substr(0, slash + 1) + name;
}

std::string SentName(std::string_view diskName, bool dosNames) {
  std::string name(diskName);
  if (dosNames) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

void BuildFileInformation(uint8_t (&buffer)[kSubpacketMax], std::string_view name, int64_t size,
                          int64_t mtime, uint32_t mode, int32_t filesLeft, int64_t bytesLeft) {
  std::string text(name);
  text.push_back('\0');
  // A time before 1970 has no octal form: it goes as 0, unknown.
  text += std::to_string(size) + " " +
          OctalText(static_cast<uint64_t>(std::max<int64_t>(mtime, 0))) + " " + OctalText(mode) +
          " 0 " + std::to_string(filesLeft) + " " + std::to_string(bytesLeft) + " ";
  // A Linux name has at most 255 bytes, so the text always fits; the last
  // byte stays 0 all the same.
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, text.data(), std::min(text.size(), sizeof buffer - 1));
}

int16_t SendOneFile(Link& link, SenderBatch& batch, const std::string& pattern,
                    const std::string& name) {
  FileSender f;
  f.fileSize = batch.found.size;
  std::string path = FilePathFor(pattern, name);
  link.events->FileStarted(name, batch.found.size, 0);
  BuildFileInformation(f.information, SentName(name, batch.dosNames), batch.found.size,
                       batch.found.mtime, batch.found.mode, batch.filesLeft, batch.bytesLeft);
  if (!OpenForRead(*batch.files, f.file, path)) {
    link.events->Message("Failure to Open " + name);
    FileOutcome outcome;
    outcome.name = name;
    outcome.size = batch.found.size;
    outcome.reason = "cannot be read: " + FileErrorReason(batch.files->lastErrno);
    link.events->FileFinished(outcome);
    return 0;
  }
  int16_t r = SendFileHeader(link, batch, f);
  CloseFile(f.file);
  link.events->FrameReceived(r);
  link.events->FileFinished(SendOutcome(name, batch.found.size, f, r));
  return r;
}

namespace {

int16_t SendFileHeader(Link& link, SenderBatch& batch, FileSender& f) {
  StartErrorCount(link);
  // Opening the file may have waited for the user (a disk error's box).
  NoteProgress(link);
  CheckForEscape(link);
  if (!link.line->CarrierPresent()) {
    link.events->Message("No Carrier Detected...");
    return -1;
  }
  // The zeros behind the file information are not sent: a receiver reads
  // a short subpacket as one padded with zeros.
  const size_t informationLength = FileInformationLength(f.information);
  for (int tries = 0; tries < kFileHeaderTries; ++tries) {
    SetTry(link, tries + 1, kFileHeaderTries);
    // Set for each try: the data phase of a try leaves positions in it.
    link.txHeader = {};
    link.txHeader[ZF0] = ZCRESUM;
    link.txHeader[ZF1] = ZMCRC;
    SendBinaryHeader(link, ZFILE, link.txHeader, batch.check);
    SendDataSubpacket(link, std::span<const uint8_t>(f.information).first(informationLength),
                      ZCRCW);
    int zrinits = 0;
    int ignored = 0;
    for (;;) {
      HeaderRead h = ReceiveHeader(link);
      link.events->FrameReceived(FrameCode(h));
      if (h.Is(ZRPOS)) {
        NoteProgress(link);
        // The receiver hears of the refusal as of any position it cannot have.
        if (PastTheEnd(link, f) || !SeekToAskedPosition(link, batch, f)) {
          link.events->Message("File Positioning Error");
          SendHexHeader(link, ZFERR, link.txHeader);
          return -1;
        }
        link.events->Message("Setting Start Position...");
        link.events->Progress(link.rxPosition);
        ReportErrorCount(link);
        f.startPosition = f.txPosition = link.rxPosition;
        f.lastSyncPosition = link.rxPosition - 1;
        link.events->FileStartsAt(f.startPosition);
        int16_t r = SendFileData(link, batch, f);
        if (r != kReceiverStartedAgain) return r;
        // The new receiver gets the file anew and may resume it; the
        // restarts count against the header's tries.
        link.events->Message("Receiver started again...");
        TakeReceiverInit(link, batch);
        f.eofReached = false;
        break;
      }
      // A receiver about to resume asks for the CRC of the part it has.
      if (h.Is(ZCRC)) {
        if (!AnswerFileCrc(link, *batch.files, f.file, batch.check)) {
          link.events->Message("Error Reading Disk");
          f.failure = "cannot be read: " + FileErrorReason(batch.files->lastErrno);
          return -1;
        }
        continue;
      }
      if (h.Is(ZSKIP) || h.Is(ZFERR)) return h.type;
      if (h.Is(ZCAN) || h.Is(ZABORT) || h.Is(ZFIN) || h.result == LinkResult::kNoCarrier) return -1;
      // A receiver that rejects a damaged subpacket says ZNAK; one that
      // missed the header asks again with ZRINIT. The first ZRINIT may
      // still be the answer to an earlier ZRQINIT, so the second one
      // counts. An answer lost on a noisy line leaves a silence: the
      // header goes out again too. Other answers are waited out, a few.
      if (h.Is(ZNAK) || h.result == LinkResult::kTimeout || (h.Is(ZRINIT) && ++zrinits == 2) ||
          ++ignored > kIgnoredAnswers)
        break;
    }
  }
  link.events->GaveUp("too many errors from the other side");
  return -1;
}

int16_t SendFileData(Link& link, SenderBatch& batch, FileSender& f) {
  Line& line = *link.line;
  link.events->Message("Sending File...");
  f.growThreshold = 1;
  f.maxBlockLength = MaxBlockLength(link.lineSpeed, batch.rxBufferSize);
  f.blockLength = f.maxBlockLength;
  f.goodBlocks = 0;
  f.junkCount = 0;
  f.repeatCount = 0;
  f.repeatsInARow = 0;

  // The first frame goes out at once: what may wait on the reverse channel
  // now is the XON behind the receiver's ZRPOS.
  int16_t c = 0;
  Step step = Step::kFrame;
  for (;;) {
    switch (step) {
      case Step::kWait:
        f.junkCount = 0;
        c = GetInSync(link, batch, f, false);
        step = Step::kDispatch;
        break;
      case Step::kDispatch:
        // Only the answer to ZEOF ends the file.
        if (c == ZRINIT) return kReceiverStartedAgain;
        if (c == ZFERR) return ZFERR;
        if (c != ZACK && c != ZRPOS) return -1;
        step = Step::kDrain;
        break;
      case Step::kDrain:
        step = Step::kFrame;
        while (line.ByteAvailable()) {
          LineByte b = ReadTimedByte(link, 1);
          if (b.Is(CAN) || b.Is(ZPAD)) {
            c = GetInSync(link, batch, f, true);
            step = Step::kDispatch;
            break;
          }
          if (b.result == LinkResult::kNoCarrier) return -1;
          if (IsXoff(b)) ReadTimedByte(link, 100);
        }
        break;
      case Step::kFrame: {
        FrameOutcome outcome = SendDataFrame(link, batch, f);
        if (outcome.failed) return -1;
        c = outcome.answer;
        step = outcome.next;
        break;
      }
      case Step::kEndOfFile:
        SetHeaderPosition(link.txHeader, f.txPosition);
        link.events->Message("Sending EOF...");
        SendBinaryHeader(link, ZEOF, link.txHeader, batch.check);
        c = GetInSync(link, batch, f, false);
        // After a ZRPOS the stray bytes behind it (its XON) are drained
        // like after any answer, not taken for a new header to wait for.
        if (c == ZRINIT) return 0;
        if (c == ZRPOS) {
          step = Step::kDrain;
        } else if (c != ZACK) {
          return c == ZFERR ? ZFERR : -1;
        }
        break;
    }
  }
}

int16_t GetInSync(Link& link, SenderBatch& batch, FileSender& f, bool acceptAnyAck) {
  // A bad header or one that does not fit is answered with ZNAK.
  auto askAgain = [&] {
    link.events->Message("Trying to get in sync...");
    SendBinaryHeader(link, ZNAK, link.txHeader, batch.check);
  };
  int timeouts = 0;
  int misses = 0;
  auto missed = [&] {
    if (++misses <= kSyncMisses) return false;
    link.events->GaveUp("too many errors from the other side");
    return true;
  };
  for (;;) {
    SetTry(link, timeouts + 1, kSyncTimeouts);
    HeaderRead h = ReceiveHeader(link);
    link.events->FrameReceived(FrameCode(h));
    switch (h.result) {
      case LinkResult::kTimeout:
        if (++timeouts == kSyncTimeouts) return -1;
        continue;
      case LinkResult::kNoCarrier:
        return -1;
      case LinkResult::kError:
        if (missed()) return -1;
        askAgain();
        continue;
      case LinkResult::kOk:
        break;
    }
    switch (h.type) {
      case ZCAN:
      case ZABORT:
      case ZFIN:
        return -1;
      case ZFERR:  // the receiver's disk failed: the file ends here
        return ZFERR;
      case ZRPOS:
        if (PastTheEnd(link, f)) return -1;
        if (!SeekToAskedPosition(link, batch, f)) {
          link.events->Message("File seek error");
          return -1;
        }
        link.events->Message("Repositioning...");
        link.events->Progress(link.rxPosition);
        f.eofReached = false;
        f.txPosition = link.rxPosition;
        if (link.rxPosition != f.lastSyncPosition) f.repeatsInARow = 0;
        if (link.rxPosition == f.lastSyncPosition) {
          CountError(link);
          ++f.repeatCount;
          // The file is given up only when the receiver is stuck at one
          // offset; repeats spread over a long file on a noisy line only
          // shorten the subpackets.
          if (++f.repeatsInARow > 12) {
            link.events->Message("Time to give up...");
            link.events->GaveUp("too many errors from the other side");
            return -1;
          }
          if (f.repeatCount > 4) {
            f.blockLength = static_cast<uint16_t>(std::max(f.blockLength / 2, 32));
            f.goodBlocks = 0;
            f.growThreshold = static_cast<uint16_t>(2 * f.growThreshold + 1);
          }
        }
        f.lastSyncPosition = link.rxPosition;
        NoteProgress(link);
        return ZRPOS;
      case ZSKIP:
        link.events->Message("Receiver Skipped File...");
        if (missed()) return -1;
        break;
      case ZRINIT:
        NoteProgress(link);
        return ZRINIT;
      case ZACK:
        if (acceptAnyAck || link.rxPosition == f.txPosition) {
          NoteProgress(link);
          return ZACK;
        }
        if (missed()) return -1;
        break;
      default:
        if (missed()) return -1;
        askAgain();
        break;
    }
  }
}

}  // namespace
}  // namespace quorlink
