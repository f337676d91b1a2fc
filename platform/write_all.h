// Writing a whole buffer to a descriptor.
#pragma once

#include <cstddef>

namespace quorlink {

// Writes all bytes, going on after a signal; stops at the first error or a
// write that takes nothing. Only async-signal-safe calls, so that the crash
// and suspend handlers may use it too.
void WriteAll(int fd, const char* bytes, size_t length);

}  // namespace quorlink
