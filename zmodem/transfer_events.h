// What a session reports while it runs. The status window, the headless
// log and the tests' recorder implement it; the sessions never draw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlink {

enum class SessionKind { kReceive, kSend };
enum class BlockCheck { kCrc16, kCrc32 };

// How one file of a batch ended; also a path given to the sender that
// gave no file to send.
struct FileOutcome {
  enum class Kind { kReceived, kSent, kResumed, kSkipped, kFailed };
  // kSkipped: why. Only the first three were somebody's choice.
  enum class Skip {
    kNone,
    kExists,           // the user's answer, or -ES
    kByReceiver,       // the receiver declined it
    kNameRefused,      // the received name cannot be a file here
    kNameHoldsNoFile,  // a link, FIFO, directory... stands under the name
    kExistsUnasked,    // the file exists and nobody could be asked
    kNotRegularFile,
    kTooLarge,  // 4 GiB or more: beyond the line's positions
    kNoSpace,   // more than the download directory's file system has free
  };
  Kind kind = Kind::kFailed;
  Skip skip = Skip::kNone;
  std::string name;         // as stored (receiving) or as sent
  std::string offeredName;  // receiving: the name as the sender gave it
  int64_t size = 0;         // as the file information gave it
  int64_t resumedFrom = 0;  // kResumed: the offset the data started at
  // kFailed: what went wrong; kSkipped: why, when the kind says too little;
  // kReceived, kResumed: how, when not as asked ("local part differs:
  // received as NAME.1", "not checked").
  std::string reason;
};

// A skip that was somebody's choice (the user's, or the receiver's rule on
// names) leaves the run a success.
inline bool IsDeliberateSkip(FileOutcome::Skip skip) {
  using Skip = FileOutcome::Skip;
  return skip == Skip::kExists || skip == Skip::kByReceiver || skip == Skip::kNameRefused ||
         skip == Skip::kNameHoldsNoFile;
}

// FrameReceived's codes besides the frame types and frame ends: reads that
// brought neither. The window names them ZERROR, ZTIMEOUT and ZNOCARRIER.
constexpr int kReceivedError = -1, kReceivedTimeout = -2, kReceivedNoCarrier = -3;

class TransferEvents {
 public:
  virtual ~TransferEvents() = default;
  virtual void SessionStarted(SessionKind kind, int32_t lineSpeed) = 0;
  // The batch's totals, as the sender counted them or the first file
  // information gave them.
  virtual void BatchStarted(int32_t files, int64_t bytes) = 0;
  virtual void BatchRemaining(int32_t files, int64_t bytes) = 0;
  // offset: where the data will start (a resumed file).
  virtual void FileStarted(std::string_view name, int64_t size, int64_t offset) = 0;
  // The receiver asked for the data of the file from offset.
  virtual void FileStartsAt(int64_t offset) = 0;
  virtual void Progress(int64_t bytesDone) = 0;
  // A frame type, a frame end, one of the codes above, or the frame type
  // (or -1) a step of the session ended with.
  virtual void FrameReceived(int code) = 0;
  virtual void FrameSent(int type) = 0;
  virtual void BlockCheckInUse(BlockCheck check) = 0;
  virtual void ErrorCount(uint16_t count) = 0;
  virtual void Message(std::string_view text) = 0;
  // Nothing that moves the session on has come from the far side for
  // quietMs (a second or more): said about once a second while that
  // lasts. tryNumber of tryLimit: the retry loop's try, 0 of 0 outside one.
  virtual void Waiting(int64_t quietMs, int tryNumber, int tryLimit) = 0;
  // The session gives up on the far side: why, in a few words (the run's
  // last line says it).
  virtual void GaveUp(std::string_view reason) = 0;
  virtual void FileFinished(const FileOutcome& outcome) = 0;
  virtual void BatchFinished(bool complete) = 0;
};

// Reports nothing; for tools and benchmarks.
class NoTransferEvents : public TransferEvents {
 public:
  void SessionStarted(SessionKind, int32_t) override {}
  void BatchStarted(int32_t, int64_t) override {}
  void BatchRemaining(int32_t, int64_t) override {}
  void FileStarted(std::string_view, int64_t, int64_t) override {}
  void FileStartsAt(int64_t) override {}
  void Progress(int64_t) override {}
  void FrameReceived(int) override {}
  void FrameSent(int) override {}
  void BlockCheckInUse(BlockCheck) override {}
  void ErrorCount(uint16_t) override {}
  void Message(std::string_view) override {}
  void Waiting(int64_t, int, int) override {}
  void GaveUp(std::string_view) override {}
  void FileFinished(const FileOutcome&) override {}
  void BatchFinished(bool) override {}
};

}  // namespace quorlink
