#include "zmodem/send_session.h"

#include <cstring>
#include <functional>
#include <string>

#include "serial/line.h"
#include "zmodem/file_sender.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

constexpr int kReceiverInitPasses = 10;
// ZFINs that get another answer than ZFIN, as many as the receiver's own
// closing allows.
constexpr int kFinishTries = 4;

void Pause(Link& link, int ms) { link.wait->Pause(ms); }

void SendNak(Link& link) {
  SetHeaderPosition(link.txHeader, 0);
  SendHexHeader(link, ZNAK, link.txHeader);
}

// Calls visit(pattern) for every file that a path name matches (it stands
// in batch.found), in the order of the path names; an empty one ends them.
// A path name that matches no file goes to noFile. Stops when visit
// returns false; returns whether the walk ran to its end.
bool ForEachFile(FileServices& fs, std::span<const std::string> paths, SenderBatch& batch,
                 const std::function<bool(const std::string&)>& visit,
                 const std::function<void(const std::string&)>& noFile = {}) {
  for (const std::string& pattern : paths) {
    if (pattern.empty()) return true;
    bool more = FindFirstFile(fs, pattern, batch.found);
    if (!more && noFile) noFile(pattern);
    for (; more; more = FindNextFile(fs, batch.found)) {
      if (!visit(pattern)) return false;
    }
  }
  return true;
}

bool TooLarge(const FoundFile& found) { return found.size > kLargestSendableFile; }

void ReportNoFile(Link& link, const std::string& pattern) {
  NoFileFound why = WhyNoFileFound(pattern);
  FileOutcome outcome;
  outcome.name = pattern;
  if (why.notRegularFile) {
    outcome.kind = FileOutcome::Kind::kSkipped;
    outcome.skip = FileOutcome::Skip::kNotRegularFile;
  }
  outcome.reason = why.text;
  link.events->FileFinished(outcome);
}

void ReportTooLarge(Link& link, const FoundFile& found) {
  FileOutcome outcome;
  outcome.kind = FileOutcome::Kind::kSkipped;
  outcome.skip = FileOutcome::Skip::kTooLarge;
  outcome.name = found.name;
  outcome.size = found.size;
  link.events->FileFinished(outcome);
}

// Counts the files (and their bytes) that the path names match. A path
// name that gives no file, and a file too large to send, is reported as a
// file's end at once.
void CountFiles(Link& link, std::span<const std::string> paths, SenderBatch& batch) {
  batch.filesLeft = 0;
  batch.bytesLeft = 0;
  ForEachFile(
      *batch.files, paths, batch,
      [&](const std::string&) {
        if (TooLarge(batch.found)) {
          ReportTooLarge(link, batch.found);
        } else {
          ++batch.filesLeft;
          batch.bytesLeft += batch.found.size;
        }
        return true;
      },
      [&](const std::string& pattern) { ReportNoFile(link, pattern); });
}

}  // namespace

int32_t CountFilesToSend(FileServices& files, std::span<const std::string> paths,
                         TransferEvents& events) {
  Link link;
  link.events = &events;
  SenderBatch batch;
  batch.files = &files;
  CountFiles(link, paths, batch);
  return batch.filesLeft;
}

void TakeReceiverInit(Link& link, SenderBatch& batch) {
  batch.rxFlags = link.rxHeader[ZF0];
  batch.rxBufferSize = static_cast<int16_t>(link.rxHeader[ZP0] | (link.rxHeader[ZP1] << 8));
  batch.check = (batch.rxFlags & CANFC32) ? BlockCheck::kCrc32 : BlockCheck::kCrc16;
  link.events->BlockCheckInUse(batch.check);
}

int16_t GetReceiverInit(Link& link, SenderBatch& batch) {
  for (int pass = 0; pass < kReceiverInitPasses; ++pass) {
    SetTry(link, pass + 1, kReceiverInitPasses);
    SetHeaderPosition(link.txHeader, 0);
    link.events->Message("Sending ZRQINIT...");
    SendHexHeader(link, ZRQINIT, link.txHeader);
    HeaderRead h = ReceiveHeader(link);
    link.events->FrameReceived(FrameCode(h));
    if (h.result == LinkResult::kNoCarrier || h.result == LinkResult::kTimeout) return -1;
    if (h.result == LinkResult::kError) {
      SendNak(link);
      continue;
    }
    switch (h.type) {
      case ZRINIT:
        NoteProgress(link);
        TakeReceiverInit(link, batch);
        return 0;
      case ZCHALLENGE:
        // The challenge value goes back in the header bytes.
        SetHeaderPosition(link.txHeader, link.rxPosition);
        SendHexHeader(link, ZACK, link.txHeader);
        break;
      case ZCOMMAND:
        SetHeaderPosition(link.txHeader, 0);
        SendHexHeader(link, ZRQINIT, link.txHeader);
        break;
      case ZCAN:
        return -1;
      default:
        // A ZRQINIT that announces a command gets no answer.
        if (h.type == ZRQINIT && link.rxHeader[ZF0] == ZCOMMAND) break;
        SendNak(link);
        break;
    }
  }
  link.events->GaveUp("too many errors from the other side");
  return -1;
}

bool FinishBatch(Link& link) {
  for (int triesLeft = kFinishTries; triesLeft > 0; --triesLeft) {
    SetTry(link, kFinishTries + 1 - triesLeft, kFinishTries);
    SetHeaderPosition(link.txHeader, 0);
    SendHexHeader(link, ZFIN, link.txHeader);
    HeaderRead h = ReceiveHeader(link);
    if (h.Is(ZFIN)) {
      link.line->SendByte('O');
      link.line->SendByte('O');
      link.line->Drain();
      return true;
    }
    if (h.result == LinkResult::kNoCarrier || h.result == LinkResult::kTimeout || h.Is(ZCAN) ||
        h.Is(ZFERR))
      return true;
  }
  link.events->Message("No end to the session");
  return false;
}

bool SendFiles(Link& link, FileServices& files, std::span<const std::string> paths, int32_t baud,
               const SendOptions& options) {
  if (!link.line->CarrierPresent()) {
    link.events->Message("No Carrier Detected...");
    Pause(link, 2000);
    return false;
  }
  link.events->SessionStarted(SessionKind::kSend, baud);
  NoteProgress(link);
  link.lineSpeed = baud;
  StartErrorCount(link);
  link.readTimeout = 600;

  // Wakes a receiver that waits for a command: "rz" and a carriage return.
  const uint8_t wakeUp[] = "rz\r";
  SendAttention(link, wakeUp);

  SenderBatch batch;
  batch.files = &files;
  batch.dosNames = options.dosNames;
  CountFiles(link, paths, batch);
  if (batch.filesLeft <= 0) {
    link.events->Message("\aNo file(s)!");
    Pause(link, 2000);
    SendCancel(link);
    return false;
  }
  link.events->BatchStarted(batch.filesLeft, batch.bytesLeft);
  link.events->BatchRemaining(batch.filesLeft, batch.bytesLeft);

  if (GetReceiverInit(link, batch) == -1) {
    if (link.line->CarrierPresent()) SendCancel(link);
    return false;
  }
  link.readTimeout = link.lineSpeed > 0 ? 614400 / link.lineSpeed : 100;
  if (link.readTimeout < 100) link.readTimeout = 100;

  bool walked = ForEachFile(files, paths, batch, [&](const std::string& pattern) {
    const FoundFile& found = batch.found;
    if (TooLarge(found)) return true;  // said when the files were counted
    link.events->Message("Ready to Send Pathname...");
    int16_t r = SendOneFile(link, batch, pattern, found.name);
    if (r != 0 && r != ZSKIP) {
      link.events->Message("Sending CANcel...");
      SendCancel(link);
      return false;
    }
    --batch.filesLeft;
    batch.bytesLeft -= found.size;
    link.events->BatchRemaining(batch.filesLeft, batch.bytesLeft);
    return true;
  });
  link.events->BatchFinished(walked);
  if (!walked) return false;
  return FinishBatch(link);
}

}  // namespace quorlink
