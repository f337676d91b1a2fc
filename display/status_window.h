// The status window as the sessions' reporter and as the one who answers
// their questions: events become fields of the window, questions become
// today's pop-up boxes. The window keeps its own statistics.
#pragma once

#include "display/status_screen.h"
#include "files/file_questions.h"
#include "zmodem/transfer_events.h"

namespace quorlink {

class StatusWindow : public TransferEvents {
 public:
  explicit StatusWindow(StatusDisplay& display) : d_(display) {}

  void SessionStarted(SessionKind kind, int32_t lineSpeed) override;
  void BatchStarted(int32_t files, int64_t bytes) override;
  void BatchRemaining(int32_t files, int64_t bytes) override;
  void FileStarted(std::string_view name, int64_t size, int64_t offset) override;
  void FileStartsAt(int64_t offset) override;
  void Progress(int64_t bytesDone) override;
  void FrameReceived(int code) override;
  void FrameSent(int) override {}
  void BlockCheckInUse(BlockCheck check) override;
  void ErrorCount(uint16_t count) override;
  void Message(std::string_view text) override;
  void Waiting(int64_t quietMs, int tryNumber, int tryLimit) override;
  void GaveUp(std::string_view reason) override;
  void FileFinished(const FileOutcome& outcome) override;
  void BatchFinished(bool complete) override;

 private:
  StatusDisplay& d_;
  SessionKind kind_ = SessionKind::kReceive;
  int32_t lineSpeed_ = 0;
  int32_t filesLeft_ = 0;  // as last shown
};

// The file-exists box (with its tune) and the retry-or-abort box, where
// somebody can answer them; the headless answers otherwise.
class WindowQuestions : public FileQuestions {
 public:
  explicit WindowQuestions(StatusDisplay& display) : d_(display) {}
  std::optional<FileExistsChoice> AskFileExists(std::string_view name, int64_t localSize,
                                                int64_t remoteSize) override;
  FileErrorAnswer AskFileError(FileAction action, std::string_view name, int err) override;
  bool SomebodyAnswers() const override;
  // Where the headless answers are said; nullptr: standard error.
  void SayHeadlessAnswersTo(HeadlessAnswerLog* log) { headless_.SayTo(log); }
  HeadlessAnswerLog* HeadlessAnswersGoTo() const { return headless_.log(); }

 private:
  StatusDisplay& d_;
  HeadlessQuestions headless_;
};

// For its life, the headless answers of the questions go to the log;
// then where they went before.
class HeadlessAnswersInLog {
 public:
  HeadlessAnswersInLog(WindowQuestions& questions, HeadlessAnswerLog& log)
      : questions_(questions), before_(questions.HeadlessAnswersGoTo()) {
    questions_.SayHeadlessAnswersTo(&log);
  }
  ~HeadlessAnswersInLog() { questions_.SayHeadlessAnswersTo(before_); }
  HeadlessAnswersInLog(const HeadlessAnswersInLog&) = delete;
  HeadlessAnswersInLog& operator=(const HeadlessAnswersInLog&) = delete;

 private:
  WindowQuestions& questions_;
  HeadlessAnswerLog* before_;
};

// Hands every event to each of the reporters given.
class EventFanout : public TransferEvents {
 public:
  EventFanout(TransferEvents& first, TransferEvents& second) : a_(first), b_(second) {}
  void SessionStarted(SessionKind k, int32_t s) override {
    a_.SessionStarted(k, s), b_.SessionStarted(k, s);
  }
  void BatchStarted(int32_t f, int64_t b) override { a_.BatchStarted(f, b), b_.BatchStarted(f, b); }
  void BatchRemaining(int32_t f, int64_t b) override {
    a_.BatchRemaining(f, b), b_.BatchRemaining(f, b);
  }
  void FileStarted(std::string_view n, int64_t s, int64_t o) override {
    a_.FileStarted(n, s, o), b_.FileStarted(n, s, o);
  }
  void FileStartsAt(int64_t o) override { a_.FileStartsAt(o), b_.FileStartsAt(o); }
  void Progress(int64_t d) override { a_.Progress(d), b_.Progress(d); }
  void FrameReceived(int c) override { a_.FrameReceived(c), b_.FrameReceived(c); }
  void FrameSent(int t) override { a_.FrameSent(t), b_.FrameSent(t); }
  void BlockCheckInUse(BlockCheck c) override { a_.BlockCheckInUse(c), b_.BlockCheckInUse(c); }
  void ErrorCount(uint16_t c) override { a_.ErrorCount(c), b_.ErrorCount(c); }
  void Message(std::string_view t) override { a_.Message(t), b_.Message(t); }
  void Waiting(int64_t q, int n, int l) override { a_.Waiting(q, n, l), b_.Waiting(q, n, l); }
  void GaveUp(std::string_view r) override { a_.GaveUp(r), b_.GaveUp(r); }
  void FileFinished(const FileOutcome& o) override { a_.FileFinished(o), b_.FileFinished(o); }
  void BatchFinished(bool c) override { a_.BatchFinished(c), b_.BatchFinished(c); }

 private:
  TransferEvents& a_;
  TransferEvents& b_;
};

}  // namespace quorlink
