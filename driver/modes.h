// The modes of the command line, one row each: what the mode word runs,
// which way the files go, what follows the word and how the usage shows
// it. The driver asks the row, never the word: a new mode is a new row
// (driver/modes.cc), and a new protocol a new value of Protocol that the
// driver's transfer hands to its own sessions.
#pragma once

#include <span>
#include <string_view>

namespace quorlink {

enum class Protocol { kZmodem };

enum class Direction {
  kReceive,
  kSend,
  // A terminal (term, wrap): each transfer goes the way the far side or
  // the escape key's menu starts it.
  kEither,
};

// The words behind the mode word (besides the switches).
enum class ModeWords {
  kNone,     // rz: nothing (a port goes with -P, a directory with -D)
  kPaths,    // sz: one or more path names
  kLine,     // term: at most one line, as for -P
  kCommand,  // wrap: the command and its arguments, switches included
};

struct Mode {
  std::string_view word;  // lower case; typed in any case
  Protocol protocol;      // of the transfers it runs
  Direction direction;
  ModeWords words;
  // The usage text's lines for the mode: the sentence that leads to it
  // (empty when the row above leads to it too) and the command line.
  std::string_view usageLead;
  std::string_view usageLine;

  bool IsTerminal() const { return direction == Direction::kEither; }
};

// Every mode, in the order the usage shows them.
std::span<const Mode> Modes();

// The mode the word names, in any case; nullptr when none does.
const Mode* FindMode(std::string_view word);

// The window's title for a transfer that way: "Receive" or "Send" (and
// the word of the line that term and wrap print after it).
std::string_view TransferTitle(Direction direction);

}  // namespace quorlink
