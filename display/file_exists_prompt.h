// The pop-up that asks what to do with an incoming file that already
// exists on disk: overwrite it, append to it, or skip it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "display/status_screen.h"
#include "files/file_questions.h"

namespace quorlink {

// Draws the box over the status window, plays the tune, waits for O, A or
// S (either case) and puts the screen back as it was. ESC and every other
// key are ignored; only a stop request (Ctrl-C, SIGTERM, SIGHUP) ends the
// wait without an answer, and then the result is empty.
std::optional<FileExistsChoice> AskFileExists(StatusDisplay& d, std::string_view question,
                                              std::string_view name, int64_t localSize,
                                              int64_t remoteSize);

}  // namespace quorlink
