/*
 * Copies the command line into owned strings and reads the working directory into a growing
 * buffer.
 */
#include "platform/program.h"

#include <unistd.h>

#include <cerrno>

namespace quorlink {

ProgramParams ParamsFromArgv(int argc, char** argv) {
  ProgramParams params;
  if (argc > 0 && argv[0] != nullptr) params.program = argv[0];
  for (int i = 1; i < argc; ++i) params.words.emplace_back(argv[i]);
  return params;
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    // ERANGE means the path and its NUL did not fit; 256 bytes then become 512.
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quorlink
