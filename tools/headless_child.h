// Starts a program for a test as a user runs it without a terminal of its
// own: in a given directory, standard input and output on /dev/null,
// standard error into a log file.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace quorlink {

// The child's process id; fds are closed in the child. The child exits
// with 99 when it cannot enter the directory and 98 when the program
// cannot be started.
inline pid_t StartHeadless(std::vector<std::string> args, const std::string& dir,
                           const std::string& logPath, std::initializer_list<int> fds) {
  pid_t child = fork();
  if (child != 0) return child;
  for (int fd : fds) close(fd);
  if (chdir(dir.c_str()) != 0) _exit(99);
  int null = open("/dev/null", O_RDWR);
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null, 0);
  dup2(null, 1);
  dup2(log >= 0 ? log : null, 2);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(98);
}

}  // namespace quorlink
