#include "platform/pty_child.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorlink {

namespace {

int ExitCodeOf(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// A descriptor above standard input, output and error, so that the
// child's dup2 onto 0 to 2 cannot overwrite it.
int AboveStandardFds(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunInChild(int slave, int errorPipe, char* const argv[]) {
  // Dispositions and the mask carry over exec; the command starts with the
  // defaults a shell would give it.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signo : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD,
                    SIGWINCH, SIGALRM}) {
    signal(signo, SIG_DFL);
  }
  if (setsid() >= 0 && ioctl(slave, TIOCSCTTY, 0) == 0 && dup2(slave, 0) == 0 &&
      dup2(slave, 1) == 1 && dup2(slave, 2) == 2) {
    if (slave > 2) close(slave);
    // Nothing of ours but the terminal reaches the command.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execvp(argv[0], argv);
  }
  int error = errno;
  [[maybe_unused]] ssize_t n = write(errorPipe, &error, sizeof error);
  _exit(error == ENOENT ? 127 : 126);
}

PtyChild::Started Failure(std::string error, int exitCode) {
  PtyChild::Started started;
  started.error = std::move(error);
  started.exitCode = exitCode;
  return started;
}

std::string SystemFailure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

PtyShape ShapeOfTerminal(int fd) {
  PtyShape shape;
  termios mode{};
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &mode) != 0) return shape;
  shape.mode = mode;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) shape.size = size;
  return shape;
}

PtyChild::Started PtyChild::Start(const std::vector<std::string>& argv, const PtyShape& shape) {
  if (argv.empty()) return Failure("no command to run", 127);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int master = AboveStandardFds(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char slaveName[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slaveName, sizeof slaveName) != 0) {
    std::string error = SystemFailure("cannot open a pseudo-terminal");
    if (master >= 0) close(master);
    return Failure(error, 126);
  }
  // Shaped before the command starts, so that it sees its size at once.
  int slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::string error = SystemFailure("cannot open a pseudo-terminal");
    close(master);
    return Failure(error, 126);
  }
  if (shape.mode) tcsetattr(slave, TCSANOW, &*shape.mode);
  if (shape.size) ioctl(slave, TIOCSWINSZ, &*shape.size);

  // Closed by a successful exec; carries errno back when exec fails.
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    std::string error = SystemFailure("cannot run " + argv[0]);
    close(slave);
    close(master);
    return Failure(error, 126);
  }
  errorPipe[1] = AboveStandardFds(errorPipe[1]);

  pid_t pid = fork();
  if (pid == 0) RunInChild(slave, errorPipe[1], args.data());
  int forkErrno = errno;
  close(errorPipe[1]);
  close(slave);
  if (pid < 0) {
    close(errorPipe[0]);
    close(master);
    errno = forkErrno;
    return Failure(SystemFailure("cannot run " + argv[0]), 126);
  }

  int childErrno = 0;
  ssize_t n;
  do n = read(errorPipe[0], &childErrno, sizeof childErrno);
  while (n < 0 && errno == EINTR);
  close(errorPipe[0]);
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Failure("cannot run " + argv[0] + ": " + std::strerror(childErrno),
                   childErrno == ENOENT ? 127 : 126);
  }
  Started started;
  started.child.reset(new PtyChild(master, pid));
  return started;
}

PtyChild::~PtyChild() {
  if (master_ >= 0) close(master_);
  if (exitCode_ || ExitCodeIfEnded()) return;
  // The hang-up of the terminal reaches the command; say it once more to
  // its process group in case it missed the kernel's.
  if (kill(-pid_, SIGHUP) != 0) kill(pid_, SIGHUP);
  const timespec step{0, 10 * 1000 * 1000};
  for (int waited = 0; waited < hangupGraceMs; waited += 10) {
    if (ExitCodeIfEnded()) return;
    nanosleep(&step, nullptr);
  }
  kill(pid_, SIGKILL);
  Wait();
}

bool PtyChild::Resize(const winsize& size) { return ioctl(master_, TIOCSWINSZ, &size) == 0; }

int PtyChild::Wait() {
  if (exitCode_) return *exitCode_;
  int status = 0;
  pid_t r;
  do r = waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  exitCode_ = r == pid_ ? ExitCodeOf(status) : 127;
  return *exitCode_;
}

std::optional<int> PtyChild::ExitCodeIfEnded() {
  if (exitCode_) return exitCode_;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_)
    exitCode_ = ExitCodeOf(status);
  else if (r < 0 && errno == ECHILD)
    exitCode_ = 127;  // reaped elsewhere: nothing to wait for
  return exitCode_;
}

}  // namespace quorlink
