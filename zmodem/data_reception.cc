#include "zmodem/data_reception.h"

#include <span>
#include <string>

#include "zmodem/frame_receiver.h"
#include "zmodem/incoming_file.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

// Errors in a row that the data phase survives; one more ends the file.
constexpr int16_t kDataRetries = 20;

// Writes data at the file position and moves the position on by its
// length. 0, or -1 when the write failed.
int16_t WriteReceivedData(ReceiverState& r, std::span<const uint8_t> data, uint32_t& position) {
  Link& link = *r.link;
  CheckForEscape(link);
  int16_t result = 0;
  if (!WriteBlock(*r.files, r.incomingFile, data.data(), static_cast<uint16_t>(data.size()))) {
    link.events->Message("Disk Write Error");
    r.failure = "cannot be written";
    // The sender hears why before the cancel sequence that ends the
    // session: the file failed on this side's disk.
    SetHeaderPosition(link.txHeader, position);
    SendHexHeader(link, ZFERR, link.txHeader);
    result = -1;
  }
  position += static_cast<uint32_t>(data.size());
  return result;
}

enum class Next { kReposition, kHeader, kData, kEndOfFile, kFailure };

class DataPhase {
 public:
  explicit DataPhase(ReceiverState& r) : r_(r), link_(*r.link) {}

  int16_t Run() {
    filePosition_ = r_.startOffset;
    SetTry(link_, 1, kDataRetries + 1);
    ReportErrorCount(link_);
    Next next = Next::kReposition;
    for (;;) {
      switch (next) {
        case Next::kReposition:
          SetHeaderPosition(link_.txHeader, filePosition_);
          SendHexHeader(link_, ZRPOS, link_.txHeader);
          next = Next::kHeader;
          break;
        case Next::kHeader:
          next = OnHeader();
          break;
        case Next::kData:
          next = OnSubpacket();
          break;
        case Next::kEndOfFile:
          return ZEOF;
        case Next::kFailure:
          return -1;
      }
    }
  }

 private:
  // One error of the budget; false when the budget is used up.
  bool Spend() {
    if (--retriesLeft_ >= 0) {
      SetTry(link_, kDataRetries - retriesLeft_ + 1, kDataRetries + 1);
      return true;
    }
    const char* reason =
        lastReadTimedOut_ ? "no answer from the other side" : "too many errors from the other side";
    if (r_.failure.empty()) r_.failure = reason;
    link_.events->GaveUp(reason);
    return false;
  }

  // Nothing came, or the sender did not take what came from here: the
  // position is asked for again.
  Next AskAgain() {
    if (!Spend()) return Next::kFailure;
    link_.events->Progress(filePosition_);
    return Next::kReposition;
  }

  Next OnHeader() {
    HeaderRead h = ReceiveHeader(link_);
    link_.events->FrameReceived(FrameCode(h));
    lastReadTimedOut_ = h.result == LinkResult::kTimeout;
    switch (h.result) {
      case LinkResult::kTimeout:
        return AskAgain();
      case LinkResult::kError:
        if (!Spend()) return Next::kFailure;
        link_.events->Progress(filePosition_);
        SendAttention(link_, r_.attention);
        return Next::kReposition;
      case LinkResult::kNoCarrier:
        return Next::kFailure;
      case LinkResult::kOk:
        break;
    }
    switch (h.type) {
      case ZDATA:
        if (link_.rxPosition == filePosition_) return Next::kData;
        CountError(link_);
        if (!Spend()) return Next::kFailure;
        link_.events->Message("Bad Position");
        SendAttention(link_, r_.attention);
        return Next::kReposition;
      case ZNAK:
        return AskAgain();
      case ZCRC:
        // A late answer to the check of the local part: the resume went on without it.
        return Next::kHeader;
      case ZFILE:
        // The sender repeats its file header: its information is not used,
        // and a sender that keeps repeating it uses up the retries.
        link_.events->FrameReceived(FrameCode(ReceiveDataSubpacket(link_, r_.receiveBuffer)));
        return Spend() ? Next::kReposition : Next::kFailure;
      case ZEOF:
        // A ZEOF at another offset is not answered; the next header may
        // match. It uses a retry all the same.
        if (link_.rxPosition != filePosition_) {
          CountError(link_);
          return Spend() ? Next::kHeader : Next::kFailure;
        }
        NoteProgress(link_);
        if (r_.incomingSizeKnown && filePosition_ < r_.incomingSize) {
          // The sender has no more: the batch goes on without this file.
          r_.failure = "ended at " + std::to_string(filePosition_) + " of " +
                       std::to_string(r_.incomingSize) + " bytes";
          link_.events->Message("File Ended Short...");
        }
        return Next::kEndOfFile;
      default:
        return Next::kFailure;
    }
  }

  Next OnSubpacket() {
    SubpacketRead s = ReceiveDataSubpacket(link_, r_.receiveBuffer);
    link_.events->FrameReceived(FrameCode(s));
    lastReadTimedOut_ = s.end == SubpacketEnd::kTimeout;
    switch (s.end) {
      case SubpacketEnd::kCrcE:
      case SubpacketEnd::kCrcG:
      case SubpacketEnd::kCrcQ:
      case SubpacketEnd::kCrcW:
        return OnGoodSubpacket(s);
      case SubpacketEnd::kCancelled:
      case SubpacketEnd::kNoCarrier:
        return Next::kFailure;
      case SubpacketEnd::kError:
        CountError(link_);
        if (!Spend()) return Next::kFailure;
        SendAttention(link_, r_.attention);
        return Next::kReposition;
      case SubpacketEnd::kTimeout:
        break;
    }
    return Spend() ? Next::kReposition : Next::kFailure;
  }

  // Data that would go past the announced size (or past the largest
  // position) is not written: the file fails, what came before stays.
  bool BeyondTheEnd(uint16_t length) {
    int64_t end = int64_t{filePosition_} + length;
    if (r_.incomingSizeKnown && end > r_.incomingSize) {
      r_.failure = "more data than the " + std::to_string(r_.incomingSize) + " bytes announced";
    } else if (end > kLargestPosition) {
      r_.failure = "longer than the protocol's positions reach";
    } else {
      return false;
    }
    link_.events->Message("Data Past the File's Size");
    return true;
  }

  Next OnGoodSubpacket(const SubpacketRead& s) {
    retriesLeft_ = kDataRetries;
    SetTry(link_, 1, kDataRetries + 1);
    if (BeyondTheEnd(s.length)) return Next::kFailure;
    const std::span<const uint8_t> data(r_.receiveBuffer, s.length);
    if (WriteReceivedData(r_, data, filePosition_) != 0) return Next::kFailure;
    // After the write: the time a disk error's box waited for the user is
    // not the far side's.
    NoteProgress(link_);
    link_.events->Progress(filePosition_);
    if (s.end == SubpacketEnd::kCrcQ || s.end == SubpacketEnd::kCrcW) {
      SetHeaderPosition(link_.txHeader, filePosition_);
      SendHexHeader(link_, ZACK, link_.txHeader);
    }
    if (s.end == SubpacketEnd::kCrcW) link_.line->SendByte(XON);
    return s.end == SubpacketEnd::kCrcE || s.end == SubpacketEnd::kCrcW ? Next::kHeader
                                                                        : Next::kData;
  }

  ReceiverState& r_;
  Link& link_;
  int16_t retriesLeft_ = kDataRetries;
  bool lastReadTimedOut_ = false;  // the last header or subpacket read brought nothing
  uint32_t filePosition_ = 0;
};

}  // namespace

int16_t ReceiveFileData(ReceiverState& r) {
  StartErrorCount(*r.link);
  int16_t opened = OpenIncomingFile(r);
  // A question about the file may have waited for the user.
  NoteProgress(*r.link);
  if (opened != 0) {
    if (opened == ZSKIP) r.handshakeFrameType = ZSKIP;
    return opened;
  }
  return DataPhase(r).Run();
}

}  // namespace quorlink
