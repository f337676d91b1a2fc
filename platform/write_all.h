// Writing to descriptors: a whole buffer, and a terminal without blocking.
#pragma once

#include <cstddef>

namespace quorlink {

// Writes all bytes, going on after a signal; stops at the first error or a
// write that takes nothing. Only async-signal-safe calls, so that the crash
// and suspend handlers may use it too.
void WriteAll(int fd, const char* bytes, size_t length);

// A descriptor of its own for the terminal behind fd, opened without
// blocking: the flag then touches no descriptor that the shell or the
// rest of the program shares. -1 when fd is not a terminal that can be
// opened again.
int OpenTerminalNonBlocking(int fd);

}  // namespace quorlink
