// The box that asks which files to send, when the far side's receiver
// started a session (or the user asked to send) in `quorlink term` and
// `quorlink wrap`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/status_screen.h"

namespace quorlink {

// Draws the box over the status window with a one-line field and waits:
// Enter with paths gives them (split as a shell would; ~ is home), Enter on
// an empty field or an unclosed quote says so and goes on editing, ESC or a
// stop request gives nothing. The screen is put back as it was.
std::optional<std::vector<std::string>> AskPathsToSend(StatusDisplay& d, std::string_view home);

}  // namespace quorlink
