/*
 * Keeps the command line's modes in one constant table and answers lookups over it. FindMode
 * returns a pointer into that table, so it stays valid for the whole run and is not the caller's
 * to free.
 */
#include "driver/modes.h"

#include "driver/run_settings.h"

namespace quorlink {

namespace {

constexpr Mode kModes[] = {
    {"rz", Protocol::kZmodem, Direction::kReceive, ModeWords::kNone,
     "To receive file(s):", "  quorlink rz [switches]"},
    {"sz", Protocol::kZmodem, Direction::kSend, ModeWords::kPaths,
     "or to send file(s):", "  quorlink sz [switches] pathname [pathname2] [...]"},
    {"term", Protocol::kZmodem, Direction::kEither, ModeWords::kLine,
     "or a terminal on a line, or around a command, that answers the far side's\n"
     "rz and sz by itself:",
     "  quorlink term LINE [switches]      (LINE as for -P: 1..4, a device, tcp:...)"},
    {"wrap", Protocol::kZmodem, Direction::kEither, ModeWords::kCommand, "",
     "  quorlink wrap [switches] [--] COMMAND [ARGS...]"},
};

}  // namespace

std::span<const Mode> Modes() { return kModes; }

const Mode* FindMode(std::string_view word) {
  const std::string upper = UpperCase(word);
  for (const Mode& mode : kModes) {
    // Both sides are folded, so "RZ" finds the row "rz"; were two rows to share a word, the first
    // would win.
    if (UpperCase(mode.word) == upper) return &mode;
  }
  return nullptr;
}

std::string_view TransferTitle(Direction direction) {
  switch (direction) {
    case Direction::kReceive:
      return "Receive";
    case Direction::kSend:
      return "Send";
    // No fixed way to name, so the title is the empty one below.
    case Direction::kEither:
      break;
  }
  return "";
}

}  // namespace quorlink
