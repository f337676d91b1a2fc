// The receiving side of a session ("rz"): greets the sender, takes the
// files of its batch into the current directory and closes the session.
#pragma once

#include <cstdint>
#include <optional>

#include "files/file_questions.h"
#include "files/guarded_file.h"
#include "zmodem/link.h"

namespace quorlink {

struct ReceiveOptions {
  // "-EO", "-EA", "-ES": the answer given in advance; no prompt is shown.
  std::optional<FileExistsChoice> existingFile;
  // "-8": names cut to their DOS form in upper case, as the original did.
  bool dosNames = false;
  // After a batch with files the finish runs twice, as the original did.
  // A terminal turns that off: the sender has gone by then, and the second
  // exchange's ZFIN headers would reach the shell behind it as typed text.
  bool secondFinish = true;
  // term and wrap: the sender's attention string (its ZSINIT) is
  // acknowledged but never sent back. A far side that only prints what it
  // gets (a `cat`) would hand it to its shell as typed input.
  bool sendAttention = true;
  // The far side began the session by itself (term and wrap), so nobody
  // may be sending at all: the opening gives up after kFarStartedTries
  // ZRINIT of 3 seconds each without a frame from a sender (each would land
  // in a far shell), and names that start with "." are refused unless
  // allowHiddenNames.
  bool farStarted = false;
  bool allowHiddenNames = false;
};

constexpr int kFarStartedTries = 2;

// What the caller may want to say beyond success.
struct ReceiveReport {
  bool noSender = false;  // a far-started opening heard no sender and gave up
};

// True when the batch was received to its end. The files go to the current
// directory through files.
bool ReceiveFiles(Link& link, FileServices& files, int32_t baud, const ReceiveOptions& options,
                  ReceiveReport* report = nullptr);

}  // namespace quorlink
