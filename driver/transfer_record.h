// Keeps how each file of the run ended and why the run ended: the result
// lines and the summary said on standard error at the end, and whether the
// run succeeded.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "zmodem/transfer_events.h"

namespace quorlink {

class TransferRecord : public NoTransferEvents {
 public:
  explicit TransferRecord(Clock& clock);

  void SessionStarted(SessionKind kind, int32_t lineSpeed) override;
  void BatchStarted(int32_t files, int64_t bytes) override;
  void FileStarted(std::string_view name, int64_t size, int64_t offset) override;
  void FileStartsAt(int64_t offset) override;
  void Progress(int64_t bytesDone) override;
  void FrameReceived(int code) override;
  void FileFinished(const FileOutcome& outcome) override;
  void BatchFinished(bool complete) override;
  void GaveUp(std::string_view reason) override;

  // What only the driver sees: a stop request (which also ends the file
  // in progress), the line gone at the end.
  void StoppedByUser();
  void StoppedBySignal();
  void LineLost();
  // The session unwound since the far side sent nothing of use in time.
  void NoAnswer();

  // The batch ran to its end, and every file was moved or skipped by
  // somebody's choice.
  bool Succeeded() const;

  // The block for the end of the run: the result lines when asked for (of
  // a long batch only those kept that were not moved, and how many others
  // there were), and the line that says how the run ended.
  std::vector<std::string> Summary(bool withResults) const;

  // More results than this and the moved files are only counted.
  static constexpr size_t kListedResults = 20;
  // Only the last results are kept in full; all are counted. However long
  // the batch, the record takes no more room than this.
  static constexpr size_t kKeptResults = 300;

 private:
  enum class End { kRunning, kComplete, kUser, kSignal, kLineLost, kNoAnswer };
  std::string EndLine() const;
  std::string HowItEnded() const;
  void EndFileInProgress(std::string_view why);

  Clock& clock_;
  int64_t startMs_ = 0;
  int64_t endMs_ = -1;
  // The transfer's time: from the first file's start to the last one's end.
  int64_t firstFileMs_ = -1;
  int64_t lastFileEndMs_ = -1;
  SessionKind kind_ = SessionKind::kReceive;
  bool sessionStarted_ = false;
  bool batchStarted_ = false;
  int32_t batchFiles_ = 0;
  FileOutcome current_;  // the file started last
  bool inFile_ = false;  // and not yet finished
  int64_t fileStart_ = 0;
  int64_t fileProgress_ = 0;
  int64_t bytesMoved_ = 0;
  bool farDiskError_ = false;  // the other side said ZFERR: its disk failed
  int lastTrouble_ = 0;        // ZCAN, kReceivedNoCarrier or kReceivedTimeout, or 0
  std::string gaveUp_;         // why the session gave up on the far side, when it did
  End end_ = End::kRunning;

  // Every result, counted.
  size_t results_ = 0;
  size_t moved_ = 0;
  size_t failed_ = 0;
  std::map<std::string, size_t> skipped_;  // by reason
  size_t failingTheRun_ = 0;               // neither moved nor skipped by somebody's choice
  size_t doneInBatch_ = 0;                 // since the batch began, every result but a failure
  // The last results in full, and how many skips and failures were let go.
  std::deque<FileOutcome> kept_;
  size_t notKeptOthers_ = 0;
};

}  // namespace quorlink
