#include "driver/transfer_record.h"

#include <algorithm>
#include <cstdio>

#include "display/status_log.h"
#include "zmodem/protocol.h"

namespace quorlink {

namespace {

using Kind = FileOutcome::Kind;

bool Moved(const FileOutcome& o) {
  return o.kind == Kind::kReceived || o.kind == Kind::kSent || o.kind == Kind::kResumed;
}

// A skip for want of space says how much in its result; the summary
// counts them all under one reason.
std::string SkipGroup(const FileOutcome& o) {
  return o.skip == FileOutcome::Skip::kNoSpace ? "not enough space" : SkipText(o);
}

std::string Files(size_t count) {
  return WithThousands(static_cast<int64_t>(count)) + (count == 1 ? " file" : " files");
}

// Drops the fraction and lets hours grow past two digits: 3725999 ms is 3725 s, shown as 01:02:05.
std::string Duration(int64_t ms) {
  int64_t s = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

}  // namespace

TransferRecord::TransferRecord(Clock& clock) : clock_(clock), startMs_(clock.NowMs()) {}

void TransferRecord::SessionStarted(SessionKind kind, int32_t) {
  kind_ = kind;
  sessionStarted_ = true;
  startMs_ = clock_.NowMs();
}

void TransferRecord::BatchStarted(int32_t files, int64_t) {
  batchStarted_ = true;
  batchFiles_ = files;
  doneInBatch_ = 0;  // the paths before it gave no file to send
}

void TransferRecord::FileStarted(std::string_view name, int64_t size, int64_t offset) {
  // Both begin at the offset, so bytes the receiver already had are not counted as moved.
  fileStart_ = fileProgress_ = offset;
  current_ = FileOutcome{};
  current_.name = name;
  current_.size = size;
  inFile_ = true;
  if (firstFileMs_ < 0) firstFileMs_ = clock_.NowMs();
}

void TransferRecord::FileStartsAt(int64_t offset) { fileStart_ = fileProgress_ = offset; }

void TransferRecord::Progress(int64_t bytesDone) { fileProgress_ = bytesDone; }

// Why a session failed shows in the last link trouble it reported; any
// header or subpacket after a time-out means the other side answered.
void TransferRecord::FrameReceived(int code) {
  if (code == ZFERR) farDiskError_ = true;
  if (code == ZCAN || code == kReceivedNoCarrier || code == kReceivedTimeout) {
    lastTrouble_ = code;
  } else if (code >= 0) {
    lastTrouble_ = 0;
  }
}

void TransferRecord::FileFinished(const FileOutcome& outcome) {
  if (outcome.kind != Kind::kSkipped)
    bytesMoved_ += std::max<int64_t>(0, fileProgress_ - fileStart_);
  if (inFile_) lastFileEndMs_ = clock_.NowMs();
  fileStart_ = fileProgress_ = 0;
  inFile_ = false;

  ++results_;
  if (Moved(outcome)) {
    ++moved_;
  } else if (outcome.kind == Kind::kSkipped) {
    ++skipped_[SkipGroup(outcome)];
  } else {
    ++failed_;
  }
  if (!Moved(outcome) && !(outcome.kind == Kind::kSkipped && IsDeliberateSkip(outcome.skip))) {
    ++failingTheRun_;
  }
  if (batchStarted_ && outcome.kind != Kind::kFailed) ++doneInBatch_;
  kept_.push_back(outcome);
  if (kept_.size() > kKeptResults) {
    if (!Moved(kept_.front())) ++notKeptOthers_;
    kept_.pop_front();
  }
}

// A stop unwinds past the session's report of the file it was on.
void TransferRecord::EndFileInProgress(std::string_view why) {
  if (!inFile_) return;
  current_.kind = Kind::kFailed;
  current_.reason = why;
  FileFinished(current_);
}

// An incomplete batch leaves the state running, and HowItEnded then goes by the last trouble. A
// stop recorded earlier is kept, as is the first end time.
void TransferRecord::BatchFinished(bool complete) {
  if (end_ == End::kRunning && complete) end_ = End::kComplete;
  if (endMs_ < 0) endMs_ = clock_.NowMs();
}

void TransferRecord::StoppedByUser() {
  // Replaces any earlier state, even a completed one, whereas LineLost gives way to whatever was
  // recorded before.
  end_ = End::kUser;
  EndFileInProgress("cancelled");
}

void TransferRecord::StoppedBySignal() {
  end_ = End::kSignal;
  EndFileInProgress("stopped by a signal");
}
void TransferRecord::LineLost() {
  if (end_ == End::kRunning) end_ = End::kLineLost;
}

void TransferRecord::GaveUp(std::string_view reason) { gaveUp_ = reason; }

void TransferRecord::NoAnswer() {
  end_ = End::kNoAnswer;
  EndFileInProgress("no answer from the other side");
}

bool TransferRecord::Succeeded() const { return end_ == End::kComplete && failingTheRun_ == 0; }

std::string TransferRecord::HowItEnded() const {
  switch (end_) {
    case End::kUser:
      return "cancelled by the user";
    case End::kSignal:
      return "stopped by a signal";
    case End::kLineLost:
      return "line lost";
    case End::kNoAnswer:
      return "no answer from the other side";
    case End::kComplete:
    case End::kRunning:
      break;
  }
  if (!gaveUp_.empty()) return gaveUp_;
  if (farDiskError_) return "cancelled by the other side (disk error)";
  if (lastTrouble_ == ZCAN) return "cancelled by the other side";
  if (lastTrouble_ == kReceivedNoCarrier) return "line lost";
  if (lastTrouble_ == kReceivedTimeout) return "no answer from the other side";
  return "transfer failed";
}

std::string TransferRecord::EndLine() const {
  // Waiting for the far side to begin and the closing exchange are not the
  // transfer's time; a run that moved no file tells how long it tried.
  const int64_t ms = lastFileEndMs_ >= 0 ? lastFileEndMs_ - firstFileMs_
                                         : (endMs_ >= 0 ? endMs_ : clock_.NowMs()) - startMs_;
  std::string figures = WithThousands(bytesMoved_) + " bytes in " + Duration(ms);
  // A run under a second has its rate too, from the milliseconds.
  if (ms > 0) figures += ", " + WithThousands(bytesMoved_ * 1000 / ms) + " CPS";

  if (kind_ == SessionKind::kSend && sessionStarted_ && !batchStarted_ && end_ == End::kRunning &&
      lastTrouble_ == 0) {
    return "no file to send";
  }
  std::string line;
  if (end_ == End::kComplete) {
    line = Files(moved_) + (kind_ == SessionKind::kReceive ? " received" : " sent");
    for (const auto& [why, count] : skipped_)
      line += ", " + WithThousands(count) + " skipped (" + why + ")";
    if (failed_ > 0) line += ", " + WithThousands(failed_) + " failed";
    return line + ", " + figures;
  }
  line = HowItEnded();
  if (batchStarted_) {
    // The files the batch is done with; the one it ended on is not.
    line += " after " + WithThousands(doneInBatch_) + " of " +
            Files(std::max<size_t>(doneInBatch_, batchFiles_));
    line += ", " + figures;
  }
  return line;
}

std::vector<std::string> TransferRecord::Summary(bool withResults) const {
  std::vector<std::string> lines;
  if (withResults) {
    const bool all = results_ <= kListedResults;
    for (const FileOutcome& o : kept_) {
      if (all || !Moved(o)) lines.push_back(ResultText(o));
    }
    if (!all && moved_ > 0) {
      lines.push_back("... and " + Files(moved_) +
                      (kind_ == SessionKind::kReceive ? " received" : " sent") + ", not listed");
    }
    if (notKeptOthers_ > 0) {
      lines.push_back("... and " + Files(notKeptOthers_) + " skipped or failed before these, " +
                      "not listed");
    }
  }
  lines.push_back(EndLine());
  return lines;
}

}  // namespace quorlink
