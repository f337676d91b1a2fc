#include "zmodem/receive_session.h"

#include <cstring>

#include "zmodem/data_reception.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/incoming_file.h"
#include "zmodem/receiver_state.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

// The closing ZFIN and "OO" exchange.
// The closing ZFIN and "OO" exchange; true when the "OO" came.
bool AcknowledgeFinish(Link& link);

// ZRINIT capabilities: full duplex, receives while writing to disk, can
// send a break, CRC-32. A buffer size of 0 lets the sender stream.
constexpr uint8_t kReceiverCapabilities = CANFDX | CANOVIO | CANBRK | CANFC32;
constexpr int kHandshakeTries = 10;
// Tenths of a second for each byte; a sender that started the session by
// itself answers the opening at once, so until one is heard a far-started
// session waits less.
constexpr int32_t kReadTimeout = 100, kFarStartedReadTimeout = 30;
constexpr int kMaxCompletions = 10;
constexpr int kFinishTries = 4;

void SendReceiverInit(ReceiverState& r) {
  Link& link = *r.link;
  SetHeaderPosition(link.txHeader, 0);
  link.txHeader[ZF0] = kReceiverCapabilities;
  SendHexHeader(link, r.handshakeFrameType, link.txHeader);
  if (r.handshakeFrameType == ZSKIP) r.handshakeFrameType = ZRINIT;
}

// The subpacket of a session frame into the receive buffer. Bytes past its
// end read as NUL, never as an earlier subpacket's leftovers. A bad one (or
// one that does not end with ZCRCW) is answered with ZNAK.
SubpacketRead ReadSessionSubpacket(ReceiverState& r) {
  Link& link = *r.link;
  std::memset(r.receiveBuffer, 0, sizeof r.receiveBuffer);
  SubpacketRead s = ReceiveDataSubpacket(link, r.receiveBuffer);
  link.events->FrameReceived(FrameCode(s));
  if (s.end != SubpacketEnd::kCrcW) SendHexHeader(link, ZNAK, link.txHeader);
  return s;
}

// A good ZSINIT subpacket becomes the attention string; a bad one leaves
// the string as it was. How the subpacket ended.
SubpacketEnd TakeAttention(ReceiverState& r) {
  Link& link = *r.link;
  SubpacketRead s = ReadSessionSubpacket(r);
  if (s.end != SubpacketEnd::kCrcW) return s.end;
  std::memset(r.attention, 0, sizeof r.attention);
  if (r.options.sendAttention) std::memcpy(r.attention, r.receiveBuffer, s.length);
  SendHexHeader(link, ZACK, link.txHeader);
  return s.end;
}

void AnswerFreeCount(Link& link) {
  SetHeaderPosition(link.txHeader, FreeSpaceOfCurrentDrive());
  SendHexHeader(link, ZACK, link.txHeader);
}

// A command is never carried out: it is answered as completed, and the
// session ends as after a ZFIN. How the subpacket ended.
SubpacketEnd AnswerCommand(ReceiverState& r) {
  Link& link = *r.link;
  SubpacketEnd end = ReadSessionSubpacket(r).end;
  if (end != SubpacketEnd::kCrcW) return end;
  SetHeaderPosition(link.txHeader, 0);
  for (int count = 0;;) {
    SendHexHeader(link, ZCOMPL, link.txHeader);
    if (++count > kMaxCompletions) break;
    if (ReceiveHeader(link).Is(ZFIN)) break;
  }
  AcknowledgeFinish(link);
  return end;
}

// What may follow the sender's own ZFIN: its line end and XON.
bool IsLineEndOrFlowControl(uint8_t c) {
  return c == '\r' || c == '\n' || c == 0x8D || c == 0x8A || (c & 0x7F) == XON ||
         (c & 0x7F) == XOFF;
}

// A skipped file was reported when it was skipped.
void ReportFileEnd(ReceiverState& r, bool whole) {
  FileOutcome outcome;
  outcome.name = r.incomingName;
  outcome.offeredName = r.offeredName;
  outcome.size = r.incomingSize;
  if (!whole || !r.failure.empty()) {
    outcome.kind = FileOutcome::Kind::kFailed;
    outcome.reason = r.failure.empty() ? "transfer ended before the end of the file" : r.failure;
    r.anyFileFailed = true;
  } else if (r.startOffset > 0) {
    outcome.kind = FileOutcome::Kind::kResumed;
    outcome.resumedFrom = r.startOffset;
    outcome.reason = r.receivedNote;
  } else {
    outcome.kind = FileOutcome::Kind::kReceived;
    outcome.reason = r.receivedNote;
  }
  r.link->events->FileFinished(outcome);
}

// A far-started opening that has heard no sender after its tries ends
// here: what the far side printed was no session, and every further ZRINIT
// would be typed into whatever reads there.
bool GiveUpOnSilentFarSide(ReceiverState& r, int triesUsed) {
  if (!r.options.farStarted || r.senderHeard || triesUsed < kFarStartedTries) return false;
  r.link->events->Message("No Sender Answered: Gave Up");
  r.noSender = true;
  return true;
}

// ZFILE when a file information subpacket stands in the receive buffer,
// ZCOMPL when the session has ended, -1 on failure.
int16_t ReceiverHandshake(ReceiverState& r) {
  Link& link = *r.link;
  std::memset(r.attention, 0, sizeof r.attention);
  StartErrorCount(link);
  int triesLeft = kHandshakeTries;
  bool lastTimedOut = false;
  for (;;) {
    if (!link.line->CarrierPresent()) {
      link.events->Message("Lost Carrier");
      return -1;
    }
    SetTry(link, kHandshakeTries + 1 - triesLeft, kHandshakeTries + 1);
    SendReceiverInit(r);
    bool answered = true;  // frames answered here wait for the next header
    while (answered) {
      CheckForEscape(link);
      HeaderRead h = ReceiveHeader(link);
      link.events->FrameReceived(FrameCode(h));
      if (h.result == LinkResult::kNoCarrier) return -1;
      lastTimedOut = h.result == LinkResult::kTimeout;
      // Nothing, or a bad header: the ZRINIT goes out again.
      if (h.result != LinkResult::kOk) break;
      // Our own ZRINIT echoed back, or a ZRQINIT printed again, is no sender.
      if (h.type != ZRINIT && h.type != ZRQINIT && !r.senderHeard) {
        r.senderHeard = true;
        link.readTimeout = kReadTimeout;
      }
      // A sender that cancels inside a session frame's subpacket has gone:
      // waiting for its repeat would only run out the tries.
      SubpacketEnd got = SubpacketEnd::kCrcW;  // of the frame's subpacket, when it has one
      switch (h.type) {
        case ZFILE:
          r.handshakeFrameType = ZRINIT;
          got = ReadSessionSubpacket(r).end;
          if (got == SubpacketEnd::kCrcW) {
            NoteProgress(link);
            return ZFILE;
          }
          break;
        case ZSINIT:
          got = TakeAttention(r);
          break;
        case ZFREECNT:
          AnswerFreeCount(link);
          break;
        case ZCOMMAND:
          got = AnswerCommand(r);
          if (got == SubpacketEnd::kCrcW) return ZCOMPL;
          break;
        case ZFIN:
        case ZCOMPL:
          r.finishAnswered = AcknowledgeFinish(link);
          return ZCOMPL;
        case ZCAN:
          return -1;
        default:
          answered = false;
          break;
      }
      if (got == SubpacketEnd::kCancelled) return -1;
    }
    if (GiveUpOnSilentFarSide(r, kHandshakeTries + 1 - triesLeft)) return -1;
    if (triesLeft == 0) {
      link.events->Message("TIMEOUT");
      link.events->GaveUp(lastTimedOut ? "no answer from the other side"
                                       : "too many errors from the other side");
      return -1;
    }
    --triesLeft;
  }
}

bool AcknowledgeFinish(Link& link) {
  SetHeaderPosition(link.txHeader, 0);
  link.line->PurgeInput();
  for (int triesLeft = kFinishTries; triesLeft > 0;) {
    SendHexHeader(link, ZFIN, link.txHeader);
    // The end of the sender's own ZFIN (its line end and XON) may come
    // behind the purge; it is no reason to send ZFIN again, which after
    // the sender has gone would land in whatever reads its terminal.
    LineByte c;
    do c = ReadTimedByte(link, 100);
    while (c.ok() && IsLineEndOrFlowControl(c.value));
    if (!c.ok()) return false;
    if (c.value == 'O') {
      ReadTimedByte(link, 10);  // the second "O", whatever it is
      // What follows is the far side's own (a shell's prompt, when a
      // terminal runs the receiver): it stays for the caller to show.
      return true;
    }
    link.line->PurgeInput();
    --triesLeft;
  }
  return false;
}

// 0 when the batch ended normally, -1 on failure.
int16_t ReceiveBatch(ReceiverState& r) {
  Link& link = *r.link;
  link.events->Message("Getting File Information...");
  for (;;) {
    if (!link.line->CarrierPresent()) return -1;
    int16_t result = ReceiveFileData(r);
    link.events->FrameReceived(result);
    if (result != ZSKIP) ReportFileEnd(r, result == ZEOF);
    // A partial file keeps what arrived, and the time of its last write:
    // only a whole file takes the sender's time stamp and mode.
    if (result == ZEOF) StampCompleteFile(r);
    CloseFile(r.incomingFile);
    if (result != ZEOF && result != ZSKIP) return result;
    int16_t t = ReceiverHandshake(r);
    link.events->FrameReceived(t);
    if (t == ZCOMPL) {
      // Once more only when the sender's "OO" did not come: a sender that
      // said it has gone back to its shell, which would print the headers.
      if (r.options.secondFinish && !r.finishAnswered) AcknowledgeFinish(link);
      return 0;
    }
    if (t != ZFILE) return -1;
  }
}

}  // namespace

bool ReceiveFiles(Link& link, FileServices& files, int32_t baud, const ReceiveOptions& options,
                  ReceiveReport* report) {
  ReceiverState r;
  r.link = &link;
  r.files = &files;
  r.options = options;
  link.lineSpeed = baud;
  link.readTimeout = options.farStarted ? kFarStartedReadTimeout : kReadTimeout;
  link.events->SessionStarted(SessionKind::kReceive, baud);
  NoteProgress(link);
  link.events->Message("Sending ZRINIT...");
  int16_t t = ReceiverHandshake(r);
  bool ok = t == ZCOMPL || (t == ZFILE && ReceiveBatch(r) == 0);
  if (report != nullptr) report->noSender = r.noSender;
  if (ok) {
    // The session ran to its end; a file that ended short still fails the run.
    link.events->BatchFinished(true);
    return !r.anyFileFailed;
  }
  link.events->BatchFinished(false);
  link.line->Flush();
  if (link.line->CarrierPresent()) {
    SendCancel(link);
  } else {
    link.events->Message("No Carrier was detected...");
  }
  return false;
}

}  // namespace quorlink
