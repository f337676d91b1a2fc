// Keeps how each file of the run ended and why the run ended: the result
// lines and the summary said on standard error at the end, and whether the
// run succeeded.
#pragma once

#include <cstdint>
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
  const std::vector<FileOutcome>& outcomes() const { return outcomes_; }

  // The block for the end of the run: the result lines when asked for (of
  // a long batch only those that were not moved, and how many were), and
  // the line that says how the run ended.
  std::vector<std::string> Summary(bool withResults) const;

  // More results than this and the moved files are only counted.
  static constexpr size_t kListedResults = 20;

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
  size_t outcomesBeforeBatch_ = 0;  // paths that gave no file to send
  FileOutcome current_;             // the file started last
  bool inFile_ = false;             // and not yet finished
  int64_t fileStart_ = 0;
  int64_t fileProgress_ = 0;
  int64_t bytesMoved_ = 0;
  int lastTrouble_ = 0;  // ZCAN, kReceivedNoCarrier or kReceivedTimeout, or 0
  std::string gaveUp_;   // why the session gave up on the far side, when it did
  End end_ = End::kRunning;
  std::vector<FileOutcome> outcomes_;
};

}  // namespace quorlink
