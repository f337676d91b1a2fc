#include "zmodem/send_session.h"

#include <cstring>
#include <functional>
#include <string>

#include "display/status_fields.h"
#include "serial/serial_port.h"
#include "zmodem/file_sender.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/transmitter.h"

namespace quorlink {
namespace {

constexpr int kReceiverInitPasses = 10;

void Pause(Protocol& p, int ms) {
  PresentScreen(*p.console, true);
  p.console->clock->Wait(ms);
}

// Calls visit(pattern, found) for every file that a path name matches, in
// the order of the parameters from the second on; the first parameter is
// the mode word's place. Stops when visit returns false; returns whether
// the walk ran to its end.
bool ForEachFile(FileServices& fs, const ProgramParams& params, SenderBatch& batch,
                 const std::function<bool(const std::string&)>& visit) {
  for (int index = 2;; ++index) {
    std::string pattern = params.ParamStr(index);
    if (pattern.empty()) return true;
    for (bool more = FindFirstFile(fs, pattern, batch.found); more;
         more = FindNextFile(fs, batch.found)) {
      if (!visit(pattern)) return false;
    }
  }
}

bool TooLarge(const FoundFile& found) { return found.size > kLargestSendableFile; }

}  // namespace

void CountFiles(Protocol& p, const ProgramParams& params, SenderBatch& batch) {
  batch.filesLeft = 0;
  batch.bytesLeft = 0;
  ForEachFile(*p.files, params, batch, [&](const std::string&) {
    if (!TooLarge(batch.found)) {
      ++batch.filesLeft;
      batch.bytesLeft += batch.found.size;
    }
    return true;
  });
}

int16_t GetReceiverInit(Protocol& p, SenderBatch& batch) {
  StatusDisplay& d = *p.status;
  for (int pass = 0; pass < kReceiverInitPasses; ++pass) {
    SetHeaderPosition(p, 0);
    ShowMessage(d, "Sending ZRQINIT...");
    SendHexHeader(p, ZRQINIT, p.txHeader);
    std::memset(p.rxHeader, 0, kHeaderBufferSize);
    int16_t c = ReceiveHeader(p, p.rxHeader);
    ShowLastFrame(d, c);
    switch (c) {
      case ZRINIT:
        batch.rxFlags = p.rxHeader[ZF0];
        batch.rxBufferSize = static_cast<int16_t>(p.rxHeader[ZP0] | (p.rxHeader[ZP1] << 8));
        p.useCrc32 = (batch.rxFlags & CANFC32) ? 1 : 0;
        ShowBlockCheck(d, p.useCrc32);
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

void FinishBatch(Protocol& p) {
  for (;;) {
    SetHeaderPosition(p, 0);
    SendHexHeader(p, ZFIN, p.txHeader);
    int16_t c = ReceiveHeader(p, p.rxHeader);
    if (c == ZFIN) {
      SendByte(*p.port, 'O');
      SendByte(*p.port, 'O');
      DrainOutput(*p.port);
      return;
    }
    if (c == ZCAN || c == ZNOCARRIER || c == ZFERR || c == ZTIMEOUT) return;
  }
}

bool SendFiles(Protocol& p, const ProgramParams& params, int32_t baud) {
  StatusDisplay& d = *p.status;
  if (!CarrierPresent(*p.port)) {
    ShowMessage(d, "No Carrier Detected...");
    Pause(p, 2000);
    return false;
  }
  p.useCrc32 = 2;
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
  CountFiles(p, params, batch);
  if (batch.filesLeft <= 0) {
    ShowMessage(d, "\aNo file(s)!");
    Pause(p, 2000);
    SendCancel(p);
    return false;
  }
  SetBatchTotals(d, batch.filesLeft, batch.bytesLeft);
  ShowFilesRemaining(d, batch.filesLeft);
  ShowBytesRemaining(d, batch.bytesLeft);
  ShowTransferTime(d, batch.bytesLeft, p.lineSpeed);

  if (GetReceiverInit(p, batch) == -1) {
    if (CarrierPresent(*p.port)) SendCancel(p);
    return false;
  }
  p.readTimeout = p.lineSpeed > 0 ? 614400 / p.lineSpeed : 100;
  if (p.readTimeout < 100) p.readTimeout = 100;

  bool walked = ForEachFile(*p.files, params, batch, [&](const std::string& pattern) {
    const FoundFile& found = batch.found;
    if (TooLarge(found)) {
      ShowMessage(d, "File too large: " + found.name);
      return true;
    }
    ShowMessage(d, "Ready to Send Pathname...");
    int16_t r = SendOneFile(p, batch, pattern, found.name);
    if (r != 0 && r != ZSKIP) {
      ShowMessage(d, "Sending CANcel...");
      SendCancel(p);
      return false;
    }
    --batch.filesLeft;
    batch.bytesLeft -= found.size;
    ShowFilesRemaining(d, batch.filesLeft);
    ShowBytesRemaining(d, batch.bytesLeft);
    return true;
  });
  if (!walked) return false;
  FinishBatch(p);
  return true;
}

}  // namespace quorlink
