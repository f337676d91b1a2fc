// Runs the line simulator as a child process, for its tests and its
// benchmark: the two paths it printed, its exit status and what it wrote to
// standard error.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorlink {

inline int OpenLine(const std::string& path) { return open(path.c_str(), O_RDWR | O_NOCTTY); }

// The simulator as a child process: its two paths, and what it printed on
// standard error when it has ended.
struct Linesim {
  Linesim(const Linesim&) = delete;
  Linesim& operator=(const Linesim&) = delete;
  Linesim(const char* program, std::vector<std::string> args) {
    char errTemplate[] = "/tmp/linesim_test_XXXXXX";
    errFd = mkstemp(errTemplate);
    unlink(errTemplate);
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(errFd, 2);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256];
    for (std::string* path : {&pathA, &pathB}) {
      if (!fgets(line, sizeof line, f)) break;
      std::string text(line);
      if (text.size() > 2 && text.back() == '\n') *path = text.substr(2, text.size() - 3);
      names += text.substr(0, 2);
    }
    fclose(f);
  }
  ~Linesim() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(errFd);
  }
  // Opens both ends as the two programs would; false when either fails.
  bool OpenEnds(int& a, int& b) {
    a = OpenLine(pathA);
    b = OpenLine(pathB);
    return a >= 0 && b >= 0;
  }
  // Exit status, waiting at most the given time.
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }
  std::string Errors() {
    std::string text;
    char buffer[1024];
    ssize_t n;
    lseek(errFd, 0, SEEK_SET);
    while ((n = read(errFd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }
  pid_t pid = -1;
  int errFd = -1;
  std::string pathA, pathB, names;
};

inline void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 4096));
    if (n <= 0) return;
    done += n;
  }
}

}  // namespace quorlink
