#include <cstdio>
#include <exception>

#include "driver/driver.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  try {
    return quorlink::RunProgram(quorlink::ParamsFromArgv(argc, argv));
  } catch (...) {
    // A run-time error: the stack has unwound, so the port, the files and
    // the terminal are back as they were.
    std::fputs("quorlink: internal error, stopping\n", stderr);
    return 1;
  }
}
