#include "zmodem/send_session.h"

#include <cstring>
#include <functional>
#include <string>

#include "serial/line.h"
#include "zmodem/file_sender.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

constexpr int kReceiverInitPasses = 10;
// ZFINs that get another answer than ZFIN, as many as the receiver's own
// closing allows.
constexpr int kFinishTries = 4;

void Pause(Protocol& p, int ms) { p.wait->Pause(ms); }

// Calls visit(pattern) for every file that a path name matches (it stands
// in batch.found), in the order of the parameters from the second on; the
// first parameter is the mode word's place. A path name that matches no
// file goes to noFile. Stops when visit returns false; returns whether the
// walk ran to its end.
bool ForEachFile(FileServices& fs, const ProgramParams& params, SenderBatch& batch,
                 const std::function<bool(const std::string&)>& visit,
                 const std::function<void(const std::string&)>& noFile = {}) {
  for (int index = 2;; ++index) {
    std::string pattern = params.ParamStr(index);
    if (pattern.empty()) return true;
    bool more = FindFirstFile(fs, pattern, batch.found);
    if (!more && noFile) noFile(pattern);
    for (; more; more = FindNextFile(fs, batch.found)) {
      if (!visit(pattern)) return false;
    }
  }
}

bool TooLarge(const FoundFile& found) { return found.size > kLargestSendableFile; }

void ReportNoFile(Protocol& p, const std::string& pattern) {
  NoFileFound why = WhyNoFileFound(pattern);
  FileOutcome outcome;
  outcome.name = pattern;
  if (why.notRegularFile) {
    outcome.kind = FileOutcome::Kind::kSkipped;
    outcome.skip = FileOutcome::Skip::kNotRegularFile;
  }
  outcome.reason = why.text;
  p.events->FileFinished(outcome);
}

void ReportTooLarge(Protocol& p, const FoundFile& found) {
  FileOutcome outcome;
  outcome.kind = FileOutcome::Kind::kSkipped;
  outcome.skip = FileOutcome::Skip::kTooLarge;
  outcome.name = found.name;
  outcome.size = found.size;
  p.events->FileFinished(outcome);
}

}  // namespace

void CountFiles(Protocol& p, const ProgramParams& params, SenderBatch& batch) {
  batch.filesLeft = 0;
  batch.bytesLeft = 0;
  ForEachFile(
      *p.files, params, batch,
      [&](const std::string&) {
        if (TooLarge(batch.found)) {
          ReportTooLarge(p, batch.found);
        } else {
          ++batch.filesLeft;
          batch.bytesLeft += batch.found.size;
        }
        return true;
      },
      [&](const std::string& pattern) { ReportNoFile(p, pattern); });
}

void TakeReceiverInit(Protocol& p, SenderBatch& batch) {
  batch.rxFlags = p.rxHeader[ZF0];
  batch.rxBufferSize = static_cast<int16_t>(p.rxHeader[ZP0] | (p.rxHeader[ZP1] << 8));
  p.senderCheck = (batch.rxFlags & CANFC32) ? BlockCheck::kCrc32 : BlockCheck::kCrc16;
  p.events->BlockCheckInUse(p.senderCheck);
}

int16_t GetReceiverInit(Protocol& p, SenderBatch& batch) {
  for (int pass = 0; pass < kReceiverInitPasses; ++pass) {
    SetHeaderPosition(p, 0);
    p.events->Message("Sending ZRQINIT...");
    SendHexHeader(p, ZRQINIT, p.txHeader);
    std::memset(p.rxHeader, 0, kHeaderBufferSize);
    int16_t c = ReceiveHeader(p, p.rxHeader);
    p.events->FrameReceived(c);
    switch (c) {
      case ZRINIT:
        TakeReceiverInit(p, batch);
        return 0;
      case ZCHALLENGE:
        // The challenge value goes back in the header bytes.
        SetHeaderPosition(p, p.rxPosition);
        SendHexHeader(p, ZACK, p.txHeader);
        break;
      case ZCOMMAND:
        SetHeaderPosition(p, 0);
        SendHexHeader(p, ZRQINIT, p.txHeader);
        break;
      case ZCAN:
      case ZNOCARRIER:
      case ZTIMEOUT:
        return -1;
      default:
        // A ZRQINIT that announces a command gets no answer.
        if (c == ZRQINIT && p.rxHeader[ZF0] == ZCOMMAND) break;
        SetHeaderPosition(p, 0);
        SendHexHeader(p, ZNAK, p.txHeader);
        break;
    }
  }
  return -1;
}

bool FinishBatch(Protocol& p) {
  for (int triesLeft = kFinishTries; triesLeft > 0; --triesLeft) {
    SetHeaderPosition(p, 0);
    SendHexHeader(p, ZFIN, p.txHeader);
    int16_t c = ReceiveHeader(p, p.rxHeader);
    if (c == ZFIN) {
      p.line->SendByte('O');
      p.line->SendByte('O');
      p.line->Drain();
      return true;
    }
    if (c == ZCAN || c == ZNOCARRIER || c == ZFERR || c == ZTIMEOUT) return true;
  }
  p.events->Message("No end to the session");
  return false;
}

bool SendFiles(Protocol& p, const ProgramParams& params, int32_t baud, const SendOptions& options) {
  if (!p.line->CarrierPresent()) {
    p.events->Message("No Carrier Detected...");
    Pause(p, 2000);
    return false;
  }
  p.events->SessionStarted(SessionKind::kSend, baud);
  p.senderCheck = BlockCheck::kCrc16;  // until the receiver's ZRINIT offers CRC-32
  p.lineSpeed = baud;
  p.errorCount = 0;
  p.readTimeout = 600;

  // Wakes a receiver that waits for a command: "rz" and a carriage return.
  std::memset(p.attention, 0, kAttentionSize);
  std::memcpy(p.attention, "rz\r", 3);
  SendAttention(p, p.attention);
  std::memset(p.attention, 0, kAttentionSize);

  p.files->fileOpenMode = FileOpenMode::kReadOnly;
  SenderBatch batch;
  batch.dosNames = options.dosNames;
  CountFiles(p, params, batch);
  if (batch.filesLeft <= 0) {
    p.events->Message("\aNo file(s)!");
    Pause(p, 2000);
    SendCancel(p);
    return false;
  }
  p.events->BatchStarted(batch.filesLeft, batch.bytesLeft);
  p.events->BatchRemaining(batch.filesLeft, batch.bytesLeft);

  if (GetReceiverInit(p, batch) == -1) {
    if (p.line->CarrierPresent()) SendCancel(p);
    return false;
  }
  p.readTimeout = p.lineSpeed > 0 ? 614400 / p.lineSpeed : 100;
  if (p.readTimeout < 100) p.readTimeout = 100;

  bool walked = ForEachFile(*p.files, params, batch, [&](const std::string& pattern) {
    const FoundFile& found = batch.found;
    if (TooLarge(found)) return true;  // said when the files were counted
    p.events->Message("Ready to Send Pathname...");
    int16_t r = SendOneFile(p, batch, pattern, found.name);
    if (r != 0 && r != ZSKIP) {
      p.events->Message("Sending CANcel...");
      SendCancel(p);
      return false;
    }
    --batch.filesLeft;
    batch.bytesLeft -= found.size;
    p.events->BatchRemaining(batch.filesLeft, batch.bytesLeft);
    return true;
  });
  p.events->BatchFinished(walked);
  if (!walked) return false;
  return FinishBatch(p);
}

}  // namespace quorlink
