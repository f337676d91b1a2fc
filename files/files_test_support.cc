/*
 * Most helpers here change something of the process or the disk and undo it when the object goes:
 * the scratch tree, the current directory, the time zone. RunInChild instead confines changes to a
 * forked process and brings back only text and a status. Where a scratch directory cannot be made
 * or the old directory cannot be restored, the run aborts.
 */
#include "files/files_test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files/file_error.h"

namespace quorlink::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, hence the writable
  // string.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorlink-files-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Tests take permissions away; give them back so that everything goes.
  nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int type, FTW*) {
        if (type == FTW_D || type == FTW_DNR) chmod(p, 0700);
        return 0;
      },
      16, FTW_PHYS);
  // Contents go before their directory (FTW_DEPTH), as remove needs it empty; FTW_PHYS keeps the
  // walk from following links out of the tree.
  nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream(*this / name, std::ios::binary) << content;
}

// A missing file reads as "", just like an empty one.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ChildResult RunInChild(const std::function<int(std::string& report)>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  // Otherwise the child would inherit unwritten stdio output and could print it again.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    int status = body(report);
    for (size_t done = 0; done < report.size();) {
      ssize_t n = write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(status);
  }
  // While the parent held this end open, its read loop would never see the end of the report.
  close(fds[1]);
  ChildResult result{-1, ""};
  char buffer[4096];
  // Read before waiting: a child whose report overfills the pipe blocks until somebody reads.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.report.append(buffer, n);
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// With one kRetry in the script and a lasting failure, two messages are kept and the second
// question aborts. The hook runs before the script is looked at, so it may still add answers.
FileErrorAnswer ScriptedFileQuestions::AskFileError(FileAction, std::string_view, int err) {
  messages.push_back(FileErrorReason(err));
  if (beforeEachAnswer) beforeEachAnswer();
  if (answers.empty()) return FileErrorAnswer::kAbort;
  FileErrorAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

// Holding a descriptor instead of a path finds the directory again even after a rename.
KeepCurrentDir::KeepCurrentDir() : fd_(open(".", O_RDONLY | O_DIRECTORY)) {}

KeepCurrentDir::~KeepCurrentDir() {
  if (fchdir(fd_) != 0) std::abort();
  close(fd_);
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  const char* old = std::getenv("TZ");
  had_ = old != nullptr;
  // Copied because setenv may invalidate what getenv returned.
  if (had_) old_ = old;
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    setenv("TZ", old_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm ignores TZ, unlike mktime, so a ScopedTimeZone does not shift the result.
  return timegm(&t);
}

}  // namespace quorlink::testing
