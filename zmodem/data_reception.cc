#include "zmodem/data_reception.h"

#include <string>

#include "zmodem/frame_receiver.h"
#include "zmodem/incoming_file.h"
#include "zmodem/timed_input.h"
#include "zmodem/transmitter.h"

namespace quorlink {

namespace {

enum class Next { kReposition, kHeader, kData, kEndOfFile, kFailure };

class DataPhase {
 public:
  explicit DataPhase(ReceiverState& r) : r_(r), link_(*r.link) {}

  int16_t Run() {
    filePosition_ = r_.startOffset;
    link_.rxPosition = r_.startOffset;
    link_.events->ErrorCount(link_.errorCount);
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
  bool Spend() { return --retriesLeft_ >= 0; }

  void CountError() {
    ++link_.errorCount;
    link_.events->ErrorCount(link_.errorCount);
  }

  Next OnHeader() {
    int16_t t = ReceiveHeader(link_);
    link_.events->FrameReceived(t);
    switch (t) {
      case ZDATA:
        if (link_.rxPosition == filePosition_) return Next::kData;
        CountError();
        if (!Spend()) return Next::kFailure;
        link_.events->Message("Bad Position");
        SendAttention(link_, r_.attention);
        return Next::kReposition;
      case ZNAK:
      case ZTIMEOUT:
        if (!Spend()) return Next::kFailure;
        link_.events->Progress(filePosition_);
        return Next::kReposition;
      case ZFILE:
        // The sender repeats its file header: its information is not used.
        link_.events->FrameReceived(ReceiveDataSubpacket(link_, r_.receiveBuffer));
        return Next::kReposition;
      case ZEOF:
        // A ZEOF at another offset is ignored; the next header may match.
        if (link_.rxPosition != filePosition_) return Next::kHeader;
        if (r_.incomingSizeKnown && filePosition_ < r_.incomingSize) {
          // The sender has no more: the batch goes on without this file.
          r_.failure = "ended at " + std::to_string(filePosition_) + " of " +
                       std::to_string(r_.incomingSize) + " bytes";
          link_.events->Message("File Ended Short...");
        }
        return Next::kEndOfFile;
      case ZERROR:
        if (!Spend()) return Next::kFailure;
        link_.events->Progress(filePosition_);
        SendAttention(link_, r_.attention);
        return Next::kReposition;
      default:
        return Next::kFailure;
    }
  }

  Next OnSubpacket() {
    int16_t result = ReceiveDataSubpacket(link_, r_.receiveBuffer);
    link_.events->FrameReceived(result);
    switch (result) {
      case GOTCRCE:
      case GOTCRCG:
      case GOTCRCQ:
      case GOTCRCW:
        return OnGoodSubpacket(result);
      case ZCAN:
      case ZNOCARRIER:
        return Next::kFailure;
      case ZERROR:
        CountError();
        if (!Spend()) return Next::kFailure;
        SendAttention(link_, r_.attention);
        return Next::kReposition;
      case ZTIMEOUT:
        if (!Spend()) return Next::kFailure;
        return Next::kReposition;
      default:
        return Next::kReposition;
    }
  }

  // Data that would go past the announced size (or past the largest
  // position) is not written: the file fails, what came before stays.
  bool BeyondTheEnd() {
    int64_t end = int64_t{filePosition_} + link_.rxCount;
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

  Next OnGoodSubpacket(int16_t frameEnd) {
    retriesLeft_ = kDataRetries;
    if (BeyondTheEnd()) return Next::kFailure;
    if (WriteReceivedData(r_, filePosition_) != 0) return Next::kFailure;
    link_.events->Progress(filePosition_);
    if (frameEnd == GOTCRCQ || frameEnd == GOTCRCW) {
      SetHeaderPosition(link_.txHeader, filePosition_);
      SendHexHeader(link_, ZACK, link_.txHeader);
    }
    if (frameEnd == GOTCRCW) link_.line->SendByte(XON);
    return frameEnd == GOTCRCE || frameEnd == GOTCRCW ? Next::kHeader : Next::kData;
  }

  ReceiverState& r_;
  Link& link_;
  int16_t retriesLeft_ = kDataRetries;
  uint32_t filePosition_ = 0;
};

}  // namespace

int16_t ReceiveFileData(ReceiverState& r) {
  r.link->errorCount = 0;
  int16_t opened = OpenIncomingFile(r);
  if (opened != 0) {
    if (opened == ZSKIP) r.handshakeFrameType = ZSKIP;
    return opened;
  }
  return DataPhase(r).Run();
}

int16_t WriteReceivedData(ReceiverState& r, uint32_t& position) {
  Link& link = *r.link;
  CheckForEscape(link);
  int16_t result = 0;
  if (!WriteBlock(*r.files, r.incomingFile, r.receiveBuffer, static_cast<uint16_t>(link.rxCount))) {
    link.events->Message("Disk Write Error");
    r.failure = "cannot be written";
    result = -1;
  }
  position += link.rxCount;
  return result;
}

}  // namespace quorlink
