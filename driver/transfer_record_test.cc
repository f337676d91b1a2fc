/*
 * Feeds the record the calls a session would make, on a clock moved by hand, then checks success
 * and the summary text. The usual order is SessionStarted, BatchStarted, the file helper for each
 * file, BatchFinished, then Summary; runs that end early put a stop or a link trouble before
 * BatchFinished. Durations and rates come from the clock's advances alone, so a change to the
 * helper's advance changes the expected figures. The last test checks the digit grouping those
 * figures use.
 */
#include "driver/transfer_record.h"

#include <gtest/gtest.h>

#include "display/status_log.h"
#include "zmodem/protocol.h"

namespace quorlink {
namespace {

using Kind = FileOutcome::Kind;
using Skip = FileOutcome::Skip;

// The defaults suit a moved file; a skip or failure adds its Skip value, and a reason or
// offeredName where the expected text depends on them.
FileOutcome Outcome(Kind kind, std::string name, int64_t size, Skip skip = Skip::kNone,
                    std::string reason = {}, std::string offeredName = {}) {
  FileOutcome o;
  o.kind = kind;
  o.skip = skip;
  o.name = std::move(name);
  o.offeredName = std::move(offeredName);
  o.size = size;
  o.reason = std::move(reason);
  return o;
}

// One file through the record as a session reports it: started at offset,
// progress to its end (or to cutAt), then its outcome.
void RunFile(TransferRecord& r, FakeClock& clock, const FileOutcome& o, int64_t offset = 0,
             int64_t cutAt = -1) {
  // A skip goes straight to FileFinished, so it adds neither bytes nor time. With a FileStarted,
  // the record would take the skip's end for the last file's end.
  if (o.kind != Kind::kSkipped) {
    r.FileStarted(o.name, o.size, offset);
    r.FrameReceived(ZDATA);
    // Expected durations count on this one second per started file.
    clock.Advance(1000);
    // A cutAt below 0 means none. Progress is a position, not an amount: from offset 54,240 to
    // size 200,000 the record counts 145,760 bytes.
    r.Progress(cutAt >= 0 ? cutAt : o.size);
  }
  r.FileFinished(o);
}

TEST(TransferRecordTest, ACompleteBatchCountsWhatWasMovedAndSkipped) {
  FakeClock clock;
  TransferRecord r(clock);
  r.SessionStarted(SessionKind::kReceive, 115200);
  clock.Advance(30000);  // before the far side's sender starts
  r.BatchStarted(4, 300000);
  RunFile(r, clock, Outcome(Kind::kReceived, "A.TXT", 100000));
  clock.Advance(18000);  // a question answered between files counts
  FileOutcome resumed = Outcome(Kind::kResumed, "B.BIN", 200000);
  resumed.resumedFrom = 54240;
  RunFile(r, clock, resumed, 54240);
  RunFile(r, clock, Outcome(Kind::kSkipped, "C.TXT", 5, Skip::kExists));
  // An empty file still counts as received and takes its second: 1 + 18 + 1 + 1 gives the 21
  // seconds expected below.
  RunFile(r, clock, Outcome(Kind::kReceived, "D.TXT", 0));
  clock.Advance(10000);  // the closing exchange does not
  r.BatchFinished(true);
  EXPECT_TRUE(r.Succeeded());
  std::vector<std::string> lines = r.Summary(true);
  // Four results and the closing line. Its rate is 245,760 * 1000 / 21,000 = 11,702.86, cut to
  // 11,702 by integer division.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "A.TXT: received, 100,000 bytes");
  EXPECT_EQ(lines[1], "B.BIN: resumed from 54,240, 200,000 bytes");
  EXPECT_EQ(lines[2], "C.TXT: skipped (exists)");
  // Only the bytes that crossed the line count: 100,000 + 145,760, over
  // the time from the first file's start to the last one's end.
  EXPECT_EQ(lines[4],
            "3 files received, 1 skipped (exists), 245,760 bytes in 00:00:21, 11,702 CPS");
  // Headless, the results were said as they came: only the last line.
  EXPECT_EQ(r.Summary(false), std::vector<std::string>{lines[4]});
}

TEST(TransferRecordTest, OnlyChosenSkipsLeaveTheRunASuccess) {
  struct Case {
    FileOutcome outcome;
    bool success;
    const char* line;
  } cases[] = {
      {Outcome(Kind::kSkipped, "x", 1, Skip::kExists), true, "x: skipped (exists)"},
      {Outcome(Kind::kSkipped, "x", 1, Skip::kByReceiver), true,
       "x: skipped (refused by the receiver)"},
      {Outcome(Kind::kSkipped, "..", 1, Skip::kNameRefused, {}, "up/.."), true,
       "\"up/..\": skipped (name refused)"},
      {Outcome(Kind::kSkipped, "x", 1, Skip::kExistsUnasked), false,
       "x: skipped (exists, nobody asked); -EO, -EA or -ES decide"},
      {Outcome(Kind::kSkipped, "dir", 0, Skip::kNotRegularFile, "a directory"), false,
       "dir: skipped (a directory)"},
      {Outcome(Kind::kSkipped, "big", int64_t{1} << 32, Skip::kTooLarge), false,
       "big: skipped (too large); 4 GiB is the limit"},
      {Outcome(Kind::kFailed, "gone", 0, Skip::kNone, "No such file or directory"), false,
       "gone: failed (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeClock clock;
    TransferRecord r(clock);
    r.SessionStarted(SessionKind::kSend, 115200);
    // Reported before the batch, like a path that gives no file to send. BatchStarted resets only
    // the count of files done, so a failing result still weighs on Succeeded().
    r.FileFinished(c.outcome);
    r.BatchStarted(1, 10);
    RunFile(r, clock, Outcome(Kind::kSent, "ok.txt", 10));
    r.BatchFinished(true);
    EXPECT_EQ(r.Succeeded(), c.success);
    EXPECT_EQ(r.Summary(true).front(), c.line);
  }
}

// BatchFinished(false) leaves end_ alone. The two stops and LineLost have set it, and it decides
// the text first; in the other cases it is still kRunning, and the text comes from the last
// trouble noted, or is "transfer failed" when there is none.
TEST(TransferRecordTest, AnEarlyEndSaysWhy) {
  enum class Trouble {
    kUser,
    kSignal,
    kLineLostAtTheEnd,
    kCancel,
    kNoCarrier,
    kTimeouts,
    kTimeoutThenAnswer,
    kFileFailed
  };
  struct Case {
    Trouble trouble;
    const char* line;
  } cases[] = {
      {Trouble::kUser,
       "cancelled by the user after 2 of 5 files, 20,000 bytes in 00:00:02, "
       "10,000 CPS"},
      {Trouble::kSignal, "stopped by a signal after 2 of 5 files"},
      {Trouble::kLineLostAtTheEnd, "line lost after 2 of 5 files"},
      {Trouble::kCancel, "cancelled by the other side after 2 of 5 files"},
      {Trouble::kNoCarrier, "line lost after 2 of 5 files"},
      {Trouble::kTimeouts, "no answer from the other side after 2 of 5 files"},
      {Trouble::kTimeoutThenAnswer, "transfer failed after 2 of 5 files"},
      {Trouble::kFileFailed, "transfer failed after 2 of 5 files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeClock clock;
    TransferRecord r(clock);
    r.SessionStarted(SessionKind::kSend, 115200);
    r.BatchStarted(5, 50000);
    RunFile(r, clock, Outcome(Kind::kSent, "1", 10000));
    RunFile(r, clock, Outcome(Kind::kSent, "2", 10000));
    switch (c.trouble) {
      case Trouble::kUser:
        r.StoppedByUser();
        break;
      case Trouble::kSignal:
        r.StoppedBySignal();
        break;
      case Trouble::kLineLostAtTheEnd:
        r.LineLost();
        break;
      case Trouble::kCancel:
        r.FrameReceived(ZCAN);
        break;
      case Trouble::kNoCarrier:
        r.FrameReceived(kReceivedNoCarrier);
        break;
      case Trouble::kTimeouts:
        r.FrameReceived(kReceivedTimeout);
        r.FrameReceived(kReceivedError);  // the step's own failure code says nothing new
        break;
      case Trouble::kTimeoutThenAnswer:
        r.FrameReceived(kReceivedTimeout);
        // A header after the time-out sets lastTrouble_ back to 0, so the time-out is no longer
        // named as the cause.
        r.FrameReceived(ZRPOS);
        break;
      case Trouble::kFileFailed:
        // The failed file adds 4,000 bytes and a second to the figures, but nothing to
        // doneInBatch_, so the line still says 2 of 5.
        RunFile(r, clock, Outcome(Kind::kFailed, "3", 10000), 0, 4000);
        break;
    }
    r.BatchFinished(false);
    EXPECT_FALSE(r.Succeeded());
    std::string line = r.Summary(false).back();
    EXPECT_EQ(line.substr(0, std::string(c.line).size()), c.line);
  }
}

// No outcome is reported for the open file: StoppedByUser itself records it as failed and counts
// its bytes. A failure is not a file the batch is done with, hence 0 of 2.
TEST(TransferRecordTest, AStopEndsTheFileInProgress) {
  FakeClock clock;
  TransferRecord r(clock);
  r.SessionStarted(SessionKind::kSend, 9600);
  r.BatchStarted(2, 200000);
  r.FileStarted("long.bin", 100000, 0);
  // Moves start and progress together, so reaching 6,048 counts as 2,048 bytes, or 1,024 CPS over
  // two seconds.
  r.FileStartsAt(4000);
  clock.Advance(2000);
  r.Progress(6048);
  r.StoppedByUser();
  r.BatchFinished(false);
  EXPECT_EQ(r.Summary(true),
            (std::vector<std::string>{"long.bin: failed (cancelled)",
                                      "cancelled by the user after 0 of 2 files, 2,048 bytes in "
                                      "00:00:02, 1,024 CPS"}));
}

TEST(TransferRecordTest, ARunUnderASecondHasItsRate) {
  FakeClock clock;
  TransferRecord r(clock);
  r.SessionStarted(SessionKind::kSend, 0);
  r.BatchStarted(1, 12345);
  r.FileStarted("quick.bin", 12345, 0);
  // Prints as 00:00:00, yet the rate uses the milliseconds: 12,345 * 1000 / 250 = 49,380.
  clock.Advance(250);
  r.Progress(12345);
  r.FileFinished(Outcome(Kind::kSent, "quick.bin", 12345));
  r.BatchFinished(true);
  EXPECT_EQ(r.Summary(true).back(), "1 file sent, 12,345 bytes in 00:00:00, 49,380 CPS");
}

// Thirty results exceed kListedResults (20), so the received files shrink to one count and only F7
// keeps its own line.
TEST(TransferRecordTest, ALongBatchListsOnlyWhatWentWrong) {
  FakeClock clock;
  TransferRecord r(clock);
  r.SessionStarted(SessionKind::kReceive, 115200);
  r.BatchStarted(30, 30000);
  for (int i = 0; i < 30; ++i) {
    if (i == 7) {
      RunFile(r, clock, Outcome(Kind::kSkipped, "F7", 1000, Skip::kExistsUnasked));
    } else {
      RunFile(r, clock, Outcome(Kind::kReceived, "F" + std::to_string(i), 1000));
    }
  }
  r.BatchFinished(true);
  std::vector<std::string> lines = r.Summary(true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "F7: skipped (exists, nobody asked); -EO, -EA or -ES decide");
  EXPECT_EQ(lines[1], "... and 29 files received, not listed");
  EXPECT_EQ(lines[2].substr(0, 48), "29 files received, 1 skipped (exists, nobody ask");
  EXPECT_FALSE(r.Succeeded());
}

// However long the batch, only the last results are kept in full; every
// one is counted in the summary and in the run's success.
TEST(TransferRecordTest, AVeryLongBatchKeepsOnlyTheLastResultsButCountsAll) {
  // The expectations below need this to be above 100, or the last 100 received files would push
  // out every skip.
  const size_t kept = TransferRecord::kKeptResults;
  FakeClock clock;
  TransferRecord r(clock);
  r.SessionStarted(SessionKind::kReceive, 115200);
  r.BatchStarted(5000, 5000);
  // 3,000 received, then twice as many skips as are kept, then 100
  // received: of the skips only the last kept - 100 are still there.
  for (int i = 0; i < 3000; ++i) {
    RunFile(r, clock, Outcome(Kind::kReceived, "R" + std::to_string(i), 1));
  }
  // With 300 kept, these 600 skips push out the received files and then S0 to S299. A skip let go
  // adds to notKeptOthers_; a received file let go does not, as moved_ already has it.
  for (size_t i = 0; i < 2 * kept; ++i) {
    RunFile(r, clock, Outcome(Kind::kSkipped, "S" + std::to_string(i), 1, Skip::kExistsUnasked));
  }
  // These push out S300 to S399 too, leaving S400 to S599: 200 listed, 400 only counted.
  for (int i = 0; i < 100; ++i) {
    RunFile(r, clock, Outcome(Kind::kReceived, "T" + std::to_string(i), 1));
  }
  r.BatchFinished(true);
  EXPECT_FALSE(r.Succeeded());  // the skips that were let go still fail the run

  std::vector<std::string> lines = r.Summary(true);
  const size_t listed = kept - 100;
  ASSERT_EQ(lines.size(), listed + 3);
  EXPECT_EQ(lines.front(), "S" + std::to_string(2 * kept - listed) +
                               ": skipped (exists, nobody asked); -EO, -EA or -ES decide");
  EXPECT_EQ(lines[listed - 1], "S" + std::to_string(2 * kept - 1) +
                                   ": skipped (exists, nobody asked); -EO, -EA or -ES decide");
  EXPECT_EQ(lines[listed], "... and 3,100 files received, not listed");
  EXPECT_EQ(lines[listed + 1], "... and " + WithThousands(static_cast<int64_t>(2 * kept - listed)) +
                                   " files skipped or failed before these, not listed");
  // The closing "3," begins 3,100 bytes, one for each received file.
  const std::string counts = "3,100 files received, " +
                             WithThousands(static_cast<int64_t>(2 * kept)) +
                             " skipped (exists, nobody asked), 3,";
  EXPECT_TRUE(lines.back().starts_with(counts)) << lines.back();
}

// Skips for want of space each say how much; the summary counts them
// under one reason, and they fail the run.
TEST(TransferRecordTest, SkipsForWantOfSpaceAreCountedTogether) {
  FakeClock clock;
  TransferRecord r(clock);
  r.SessionStarted(SessionKind::kReceive, 115200);
  r.BatchStarted(3, 3000);
  RunFile(r, clock,
          Outcome(Kind::kSkipped, "a.iso", 2000, Skip::kNoSpace,
                  "not enough space (2000 needed, 500 free)"));
  RunFile(r, clock,
          Outcome(Kind::kSkipped, "b.iso", 900, Skip::kNoSpace,
                  "not enough space (900 needed, 500 free)"));
  RunFile(r, clock, Outcome(Kind::kReceived, "c.txt", 100));
  r.BatchFinished(true);
  EXPECT_FALSE(r.Succeeded());
  std::vector<std::string> lines = r.Summary(true);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a.iso: skipped (not enough space (2000 needed, 500 free))");
  EXPECT_EQ(lines[1], "b.iso: skipped (not enough space (900 needed, 500 free))");
  // SkipGroup gives both skips the same key, hence one entry of 2; keyed by their full reasons
  // they would be two entries of 1. The final 100 begins the byte count.
  EXPECT_EQ(lines[3].substr(0, 50), "1 file received, 2 skipped (not enough space), 100");
}

TEST(TransferRecordTest, ASenderWithNothingToSendSaysSo) {
  FakeClock clock;
  TransferRecord r(clock);
  r.SessionStarted(SessionKind::kSend, 115200);
  // With a send session started, no BatchStarted, end_ still kRunning and no trouble noted, the
  // closing line is "no file to send" instead of "transfer failed".
  r.FileFinished(Outcome(Kind::kFailed, "missing", 0, Skip::kNone, "No such file or directory"));
  EXPECT_EQ(
      r.Summary(true),
      (std::vector<std::string>{"missing: failed (No such file or directory)", "no file to send"}));
  EXPECT_FALSE(r.Succeeded());
}

// INT64_MIN is the hard case: its magnitude is one more than int64_t can hold, so plain negation
// would overflow.
TEST(WithThousandsTest, GroupsOfThree) {
  EXPECT_EQ(WithThousands(0), "0");
  EXPECT_EQ(WithThousands(999), "999");
  EXPECT_EQ(WithThousands(1000), "1,000");
  EXPECT_EQ(WithThousands(4294967295), "4,294,967,295");
  EXPECT_EQ(WithThousands(-1234), "-1,234");
  EXPECT_EQ(WithThousands(INT64_MIN), "-9,223,372,036,854,775,808");
}

}  // namespace
}  // namespace quorlink
