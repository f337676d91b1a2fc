#include "zmodem/receive_session.h"

#include <cstring>

#include "zmodem/data_reception.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/receiver_state.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

// ZRINIT capabilities: full duplex, receives while writing to disk, can
// send a break, CRC-32. A buffer size of 0 lets the sender stream.
constexpr uint8_t kReceiverCapabilities = CANFDX | CANOVIO | CANBRK | CANFC32;
constexpr int kHandshakeTries = 10;
constexpr int kMaxCompletions = 10;
constexpr int kFinishTries = 4;

void SendReceiverInit(ReceiverState& r) {
  Protocol& p = *r.p;
  SetHeaderPosition(p, 0);
  p.txHeader[ZF0] = kReceiverCapabilities;
  SendHexHeader(p, static_cast<uint8_t>(r.handshakeFrameType), p.txHeader);
  if (r.handshakeFrameType == ZSKIP) r.handshakeFrameType = ZRINIT;
}

// The subpacket of a session frame into the receive buffer. Bytes past its
// end read as NUL, never as an earlier subpacket's leftovers. A bad one (or
// one that does not end with ZCRCW) is answered with ZNAK. Gives the
// reader's result: GOTCRCW for a good one, ZCAN when the sender cancelled.
int16_t ReadSessionSubpacket(ReceiverState& r) {
  Protocol& p = *r.p;
  std::memset(r.receiveBuffer, 0, sizeof r.receiveBuffer);
  int16_t result = ReceiveDataSubpacket(p, r.receiveBuffer, kSubpacketMax);
  p.events->FrameReceived(result);
  if (result != GOTCRCW) SendHexHeader(p, ZNAK, p.txHeader);
  return result;
}

// A good ZSINIT subpacket becomes the attention string; a bad one leaves
// the string as it was.
int16_t TakeAttention(ReceiverState& r) {
  Protocol& p = *r.p;
  int16_t result = ReadSessionSubpacket(r);
  if (result != GOTCRCW) return result;
  std::memset(p.attention, 0, sizeof p.attention);
  std::memcpy(p.attention, r.receiveBuffer, static_cast<size_t>(p.rxCount));
  SendHexHeader(p, ZACK, p.txHeader);
  return result;
}

void AnswerFreeCount(Protocol& p) {
  SetHeaderPosition(p, FreeSpaceOfCurrentDrive());
  SendHexHeader(p, ZACK, p.txHeader);
}

// A command is never carried out: it is answered as completed, and the
// session ends as after a ZFIN. The subpacket's result, as read.
int16_t AnswerCommand(ReceiverState& r) {
  Protocol& p = *r.p;
  int16_t result = ReadSessionSubpacket(r);
  if (result != GOTCRCW) return result;
  SetHeaderPosition(p, 0);
  for (int count = 0;;) {
    SendHexHeader(p, ZCOMPL, p.txHeader);
    if (++count > kMaxCompletions) break;
    std::memset(p.rxHeader, 0, sizeof p.rxHeader);
    if (ReceiveHeader(p, p.rxHeader) == ZFIN) break;
  }
  AcknowledgeFinish(p);
  return result;
}

// A skipped file was reported when it was skipped.
void ReportFileEnd(ReceiverState& r, bool whole) {
  FileOutcome outcome;
  outcome.name = r.incomingName;
  outcome.size = r.incomingSize;
  if (!whole || !r.failure.empty()) {
    outcome.kind = FileOutcome::Kind::kFailed;
    outcome.reason = r.failure.empty() ? "transfer ended before the end of the file" : r.failure;
    r.anyFileFailed = true;
  } else if (r.startOffset > 0) {
    outcome.kind = FileOutcome::Kind::kResumed;
    outcome.resumedFrom = r.startOffset;
  } else {
    outcome.kind = FileOutcome::Kind::kReceived;
  }
  r.p->events->FileFinished(outcome);
}

}  // namespace

int16_t ReceiverHandshake(ReceiverState& r) {
  Protocol& p = *r.p;
  std::memset(p.attention, 0, sizeof p.attention);
  p.errorCount = 0;
  int triesLeft = kHandshakeTries;
  for (;;) {
    if (!p.line->CarrierPresent()) {
      p.events->Message("Lost Carrier");
      return -1;
    }
    SendReceiverInit(r);
    bool answered = true;  // frames answered here wait for the next header
    while (answered) {
      CheckForEscape(p);
      std::memset(p.rxHeader, 0, sizeof p.rxHeader);
      int16_t t = ReceiveHeader(p, p.rxHeader);
      p.events->FrameReceived(t);
      // A sender that cancels inside a session frame's subpacket has gone:
      // waiting for its repeat would only run out the tries.
      int16_t got = 0;
      switch (t) {
        case ZFILE:
          r.handshakeFrameType = ZRINIT;
          got = ReadSessionSubpacket(r);
          if (got == GOTCRCW) return ZFILE;
          break;
        case ZSINIT:
          got = TakeAttention(r);
          break;
        case ZFREECNT:
          AnswerFreeCount(p);
          break;
        case ZCOMMAND:
          got = AnswerCommand(r);
          if (got == GOTCRCW) return ZCOMPL;
          break;
        case ZFIN:
        case ZCOMPL:
          AcknowledgeFinish(p);
          return ZCOMPL;
        case ZCAN:
        case ZNOCARRIER:
          return -1;
        default:
          answered = false;
          break;
      }
      if (got == ZCAN) return -1;
    }
    if (triesLeft == 0) {
      p.events->Message("TIMEOUT");
      return -1;
    }
    --triesLeft;
  }
}

void AcknowledgeFinish(Protocol& p) {
  SetHeaderPosition(p, 0);
  p.line->PurgeInput();
  for (int triesLeft = kFinishTries; triesLeft > 0;) {
    SendHexHeader(p, ZFIN, p.txHeader);
    // The end of the sender's own ZFIN (its line end and XON) may come
    // behind the purge; it is no reason to send ZFIN again, which after
    // the sender has gone would land in whatever reads its terminal.
    int16_t c;
    do c = ReadTimedByte(p, 100);
    while (c == '\r' || c == '\n' || c == 0x8D || c == 0x8A || (c & 0x7F) == XON ||
           (c & 0x7F) == XOFF);
    if (c == ZTIMEOUT || c == ZNOCARRIER) return;
    if (c == 'O') {
      ReadTimedByte(p, 10);  // the second "O", whatever it is
      // What follows is the far side's own (a shell's prompt, when a
      // terminal runs the receiver): it stays for the caller to show.
      return;
    }
    p.line->PurgeInput();
    --triesLeft;
  }
}

int16_t ReceiveBatch(ReceiverState& r) {
  Protocol& p = *r.p;
  p.events->Message("Getting File Information...");
  for (;;) {
    if (!p.line->CarrierPresent()) return -1;
    int16_t result = ReceiveFileData(r);
    p.events->FrameReceived(result);
    if (result != ZSKIP) ReportFileEnd(r, result == ZEOF);
    // A partial file keeps what arrived, and the time of its last write:
    // only a whole file takes the sender's time stamp.
    if (result == ZEOF) SetFileTime(r.incomingFile, r.incomingTime);
    CloseFile(r.incomingFile);
    if (result != ZEOF && result != ZSKIP) return result;
    int16_t t = ReceiverHandshake(r);
    p.events->FrameReceived(t);
    if (t == ZCOMPL) {
      if (r.options.secondFinish) AcknowledgeFinish(p);
      return 0;
    }
    if (t != ZFILE) return -1;
  }
}

bool ReceiveFiles(Protocol& p, int32_t baud, const ReceiveOptions& options) {
  ReceiverState r;
  r.p = &p;
  r.options = options;
  p.lineSpeed = baud;
  p.readTimeout = 100;
  p.events->SessionStarted(SessionKind::kReceive, baud);
  p.events->Message("Sending ZRINIT...");
  int16_t t = ReceiverHandshake(r);
  bool ok = t == ZCOMPL || (t == ZFILE && ReceiveBatch(r) == 0);
  if (ok) {
    // The session ran to its end; a file that ended short still fails the run.
    p.events->BatchFinished(true);
    return !r.anyFileFailed;
  }
  p.events->BatchFinished(false);
  p.line->Flush();
  if (p.line->CarrierPresent()) {
    SendCancel(p);
  } else {
    p.events->Message("No Carrier was detected...");
  }
  return false;
}

}  // namespace quorlink
