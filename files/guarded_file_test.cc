/*
 * Drives the guarded file operations against real files, devices and small file systems, and
 * checks both what reaches the disk and what the user would be asked. Most tests hand a
 * ScriptedFiles to the operations: its queued answers decide between retry and abort, and its
 * messages show which questions came up, an empty list meaning none. Work that changes limits, the
 * user or the mounts runs through RunInChild, so the runner keeps its own state. Such a child
 * hands back a small status and a text report, which the parent compares after ruling out kSkip.
 */
#include "files/guarded_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "files/files_test_support.h"

namespace quorlink {
namespace {

using testing::KeepCurrentDir;
using testing::ReadWholeFile;
using testing::RunInChild;
using testing::ScriptedFiles;
using testing::TempDir;

// Values step by 7 and wrap at 256, so the pattern repeats only after 256 bytes and a block
// written at a slightly wrong offset shows up. With first = 1, index 36 holds 253 and index 37
// holds 260 - 256 = 4.
std::vector<uint8_t> Bytes(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
  return bytes;
}

// The descriptor that opendir itself uses is counted too, so results are for comparing with one
// another, not for reading as absolute numbers. The test on the first character drops "." and
// "..".
int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
  closedir(dir);
  return count;
}

TEST(GuardedFile, WriteSeekAndReadBack) {
  TempDir dir;
  ScriptedFiles w;
  // The mask has to be in place when OpenForWrite creates the file: 0666 less 027 leaves 0640.
  // Putting it back later does not change a file that exists.
  mode_t oldMask = umask(027);
  GuardedFile file;
  std::vector<uint8_t> data = Bytes(3000, 1);
  ASSERT_TRUE(OpenForWrite(w.fs, file, dir / "out"));
  EXPECT_EQ(file.name, dir / "out");
  ASSERT_TRUE(WriteBlock(w.fs, file, data.data(), 1024));
  ASSERT_TRUE(WriteBlock(w.fs, file, data.data() + 1024, 3000 - 1024));
  umask(oldMask);

  struct stat st;
  ASSERT_EQ(fstat(file.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask, never executable
  EXPECT_EQ(st.st_size, 3000);

  // Reading through the same descriptor from a position: a short block at
  // the end, then nothing, and never a prompt.
  uint8_t buffer[1024];
  uint16_t got = 0;
  ASSERT_TRUE(SeekFile(w.fs, file, 2500));
  // 500 bytes are left after position 2500. The transfer loop asks again for the missing 524, gets
  // 0 and takes that as the end of the file, which counts as success.
  ASSERT_TRUE(ReadBlock(w.fs, file, buffer, sizeof buffer, got));
  ASSERT_EQ(got, 500);
  EXPECT_TRUE(std::equal(buffer, buffer + 500, data.begin() + 2500));
  // At the end of the file the call still returns true, so a caller can tell the end only from the
  // count of 0.
  ASSERT_TRUE(ReadBlock(w.fs, file, buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0);
  // A write in the middle replaces bytes there.
  ASSERT_TRUE(SeekFile(w.fs, file, 10));
  ASSERT_TRUE(WriteBlock(w.fs, file, reinterpret_cast<const uint8_t*>("XY"), 2));
  CloseFile(file);
  EXPECT_EQ(file.fd, -1);
  data[10] = 'X';
  data[11] = 'Y';
  EXPECT_EQ(ReadWholeFile(dir / "out"), std::string(data.begin(), data.end()));
  EXPECT_TRUE(w.messages.empty());
}

TEST(GuardedFile, OpeningTruncatesAndClosesWhatWasOpen) {
  TempDir dir;
  dir.Write("old", "previous content");
  ScriptedFiles w;
  GuardedFile file;
  ASSERT_TRUE(OpenForRead(w.fs, file, dir / "old"));
  // Taken while one file is open, so a descriptor left behind by the next open would make the
  // count one higher.
  int before = OpenDescriptorCount();
  ASSERT_TRUE(OpenForWrite(w.fs, file, dir / "old"));  // the first descriptor is closed
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_EQ(ReadWholeFile(dir / "old"), "");
  ASSERT_TRUE(WriteBlock(w.fs, file, reinterpret_cast<const uint8_t*>("new"), 3));
  // Opening for reading closes the writer first and starts again at position 0, which is why the
  // bytes just written can be read.
  ASSERT_TRUE(OpenForRead(w.fs, file, dir / "old"));
  EXPECT_EQ(OpenDescriptorCount(), before);
  uint8_t buffer[8];
  uint16_t got = 0;
  ASSERT_TRUE(ReadBlock(w.fs, file, buffer, sizeof buffer, got));
  EXPECT_EQ(std::string(buffer, buffer + got), "new");
  // The first close sets fd to -1 and the second returns on seeing it. Otherwise it could close a
  // number that meanwhile belongs to another file.
  CloseFile(file);
  CloseFile(file);  // closing twice is harmless
}

// A file to receive into is only ever a regular one: whatever else stands
// under the name is reported as such, without a question, without waiting
// on it and without touching it or what it points to.
TEST(GuardedFile, ReceivingOpensOnlyRegularFiles) {
  TempDir dir;
  dir.Write("outside", "keep");
  // One thing that is no regular file, with the function that creates it at a given path.
  struct Kind {
    const char* name;
    std::function<void(const std::string&)> make;
  } kinds[] = {
      {"FIFO", [](const std::string& at) { mkfifo(at.c_str(), 0644); }},
      {"link to a file",
       [&](const std::string& at) { symlink((dir / "outside").c_str(), at.c_str()); }},
      {"dangling link",
       [&](const std::string& at) { symlink((dir / "missing").c_str(), at.c_str()); }},
      {"link to a device", [](const std::string& at) { symlink("/dev/null", at.c_str()); }},
      {"directory", [](const std::string& at) { mkdir(at.c_str(), 0755); }},
  };
  int name = 0;
  for (const Kind& kind : kinds) {
    for (ReceiveOpenMode mode : {ReceiveOpenMode::kCreateNew, ReceiveOpenMode::kExisting}) {
      SCOPED_TRACE(std::string(kind.name) +
                   (mode == ReceiveOpenMode::kCreateNew ? " create" : " existing"));
      // Whatever was made stays in place, so each pairing of kind and mode needs a name of its
      // own.
      const std::string at = dir / ("n" + std::to_string(name++));
      kind.make(at);
      struct stat before;
      // lstat describes a link itself rather than its target, so the comparison further down
      // notices a link that was replaced.
      ASSERT_EQ(lstat(at.c_str(), &before), 0);
      int64_t size = -1;
      EXPECT_EQ(LookAtName(at, size), NameHolds::kOther);
      ScriptedFiles w;
      GuardedFile file;
      // The two modes get here by different ways. For an existing file, lstat settles it before
      // any open; for a new one, O_EXCL makes open fail with EEXIST and lstat then shows what is
      // there. Both are passed to the guard as a success, so no question is asked.
      EXPECT_EQ(OpenToReceive(w.fs, file, at, mode), ReceiveOpen::kNotRegularFile);
      EXPECT_EQ(file.fd, -1);
      EXPECT_TRUE(w.messages.empty()) << "a question was asked";
      struct stat after;
      ASSERT_EQ(lstat(at.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
  }
  EXPECT_EQ(ReadWholeFile(dir / "outside"), "keep");
  struct stat st;
  // Creating a file through the dangling link would have brought this target into being.
  EXPECT_NE(lstat((dir / "missing").c_str(), &st), 0);

  // A regular file: new, or existing and kept whole for appending.
  ScriptedFiles w;
  GuardedFile file;
  int64_t size = -1;
  EXPECT_EQ(LookAtName(dir / "fresh", size), NameHolds::kNothing);
  ASSERT_EQ(OpenToReceive(w.fs, file, dir / "fresh", ReceiveOpenMode::kCreateNew),
            ReceiveOpen::kOpened);
  ASSERT_TRUE(WriteBlock(w.fs, file, reinterpret_cast<const uint8_t*>("abc"), 3));
  CloseFile(file);
  EXPECT_EQ(LookAtName(dir / "fresh", size), NameHolds::kRegularFile);
  EXPECT_EQ(size, 3);
  ASSERT_EQ(OpenToReceive(w.fs, file, dir / "fresh", ReceiveOpenMode::kExisting),
            ReceiveOpen::kOpened);
  // The open uses O_NONBLOCK so as not to wait on a FIFO; the flag must be cleared again once the
  // file is known to be regular.
  EXPECT_EQ(fcntl(file.fd, F_GETFL) & O_NONBLOCK, 0);
  // An existing file is opened at position 0 without being cut short. Without this seek, "de"
  // would overwrite the start and leave "dec".
  ASSERT_TRUE(SeekFile(w.fs, file, 3));
  ASSERT_TRUE(WriteBlock(w.fs, file, reinterpret_cast<const uint8_t*>("de"), 2));
  CloseFile(file);
  EXPECT_EQ(ReadWholeFile(dir / "fresh"), "abcde");
  EXPECT_TRUE(w.messages.empty());  // nothing was asked
}

TEST(GuardedFile, OpenForReadReadsAndRefusesWrites) {
  TempDir dir;
  dir.Write("source", "abc");
  ScriptedFiles w;
  // The write to a read-only descriptor fails with EBADF and asks once; this answer ends it.
  w.answers.push_back(FileErrorAnswer::kAbort);
  GuardedFile file;
  ASSERT_TRUE(OpenForRead(w.fs, file, dir / "source"));
  EXPECT_FALSE(WriteBlock(w.fs, file, reinterpret_cast<const uint8_t*>("z"), 1));
  EXPECT_EQ(w.messages, std::vector<std::string>{"Bad file descriptor"});
  EXPECT_EQ(ReadWholeFile(dir / "source"), "abc");
  CloseFile(file);
}

TEST(GuardedFile, SetFileTimeStampsBothTimesToTheSecond) {
  testing::ScopedTimeZone zone("QLK-5:30");  // no zone enters into it
  TempDir dir;
  ScriptedFiles w;
  GuardedFile file;
  ASSERT_TRUE(OpenForWrite(w.fs, file, dir / "stamped"));
  ASSERT_TRUE(WriteBlock(w.fs, file, reinterpret_cast<const uint8_t*>("data"), 4));
  // The stamp comes after the write, since a later write would move the modification time to the
  // present.
  SetFileTime(file, testing::UtcSeconds(2024, 5, 17, 21, 50, 35));
  CloseFile(file);
  SetFileTime(file, testing::UtcSeconds(2020, 1, 1, 0, 0, 0));  // closed: nothing happens
  struct stat st;
  ASSERT_EQ(stat((dir / "stamped").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, testing::UtcSeconds(2024, 5, 17, 21, 50, 35));
  EXPECT_EQ(st.st_atime, st.st_mtime);
  EXPECT_EQ(st.st_size, 4);  // set before closing, not undone by the close
}

TEST(GuardedFile, SetFilePermissionsTakesOnlyTheAccessBitsUnderTheUmask) {
  // The expected value is mode & 0777 & ~mask. For 0107777 under 022, the type, set-id and sticky
  // bits go first, leaving 0777, and the mask then makes it 0755.
  struct Case {
    uint32_t mode;
    mode_t mask, expected;
  } cases[] = {
      {0100755, 022, 0755}, {0100600, 022, 0600}, {0104755, 022, 0755}, {0107777, 022, 0755},
      {0100777, 077, 0700}, {0100644, 0, 0644},   {0755, 027, 0750},  // no file type bits: the same
  };
  TempDir dir;
  ScriptedFiles w;
  for (const auto& c : cases) {
    // to_string prints decimal, so a failure in the first case reads "33261 under 18" for 0100755
    // under 022.
    SCOPED_TRACE(std::to_string(c.mode) + " under " + std::to_string(c.mask));
    GuardedFile file;
    ASSERT_TRUE(OpenForWrite(w.fs, file, dir / "f"));
    // SetFilePermissions looks up the umask at the time of the call, so the mask is needed just
    // around it. The file was created under the old one.
    mode_t oldMask = umask(c.mask);
    SetFilePermissions(file, c.mode);
    umask(oldMask);
    struct stat st;
    ASSERT_EQ(fstat(file.fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    CloseFile(file);
    // Removing the file makes the next case create a new one; truncating an existing file would
    // keep the mode that this case gave it.
    ASSERT_EQ(unlink((dir / "f").c_str()), 0);
  }
}

TEST(GuardedFile, ChangeDirAndDelete) {
  KeepCurrentDir keep;
  TempDir dir;
  mkdir((dir / "sub").c_str(), 0755);
  dir.Write("sub/inside", "1");
  ScriptedFiles w;
  ASSERT_TRUE(ChangeDir(w.fs, dir.path()));
  char here[4096];
  ASSERT_TRUE(getcwd(here, sizeof here));
  // An empty path succeeds before chdir is reached; chdir("") itself would fail with ENOENT.
  EXPECT_TRUE(ChangeDir(w.fs, ""));  // nothing changes
  ASSERT_TRUE(getcwd(here, sizeof here));
  EXPECT_EQ(std::string(here), dir.path());
  ASSERT_TRUE(ChangeDir(w.fs, "sub"));
  EXPECT_TRUE(DeleteFile("inside"));
  // Deletion is unguarded: a missing file gives false and no question, as the empty message list
  // below confirms.
  EXPECT_FALSE(DeleteFile("inside"));
  EXPECT_EQ(access((dir / "sub/inside").c_str(), F_OK), -1);
  EXPECT_TRUE(w.messages.empty());  // nothing was asked
}

// One failing operation, answered with ESC: false and the message shown.
struct ErrorCase {
  const char* what;
  // Returns what the guarded operation returned, so true means that the expected failure did not
  // happen.
  std::function<bool(FileServices&, const TempDir&)> operation;
  const char* message;
};

// Queues a single abort and expects exactly one message, so an operation that asked twice would
// not pass.
void ExpectAborted(const ErrorCase& c, const TempDir& dir) {
  SCOPED_TRACE(c.what);
  ScriptedFiles w;
  w.answers.push_back(FileErrorAnswer::kAbort);
  EXPECT_FALSE(c.operation(w.fs, dir));
  EXPECT_EQ(w.messages, std::vector<std::string>{c.message});
}

TEST(GuardedFile, WhatTheSystemSaysAboutPlainFailures) {
  TempDir dir;
  dir.Write("plain", "x");
  mkdir((dir / "folder").c_str(), 0755);
  // Static, so that the lambdas can use it without a capture. It is not opened anywhere, so its fd
  // stays -1 and the operations report kFileNotOpen.
  static GuardedFile closed;
  const ErrorCase cases[] = {
      {"missing file",
       [](FileServices& fs, const TempDir& d) {
         GuardedFile f;
         return OpenForRead(fs, f, d / "nothing");
       },
       "No such file or directory"},
      {"missing directory",
       [](FileServices& fs, const TempDir& d) {
         GuardedFile f;
         return OpenForWrite(fs, f, d / "nodir/new");
       },
       "No such file or directory"},
      {"a file as directory",
       [](FileServices& fs, const TempDir& d) {
         GuardedFile f;
         return OpenForRead(fs, f, d / "plain/x");
       },
       "Not a directory"},
      {"missing download directory",
       [](FileServices& fs, const TempDir& d) { return ChangeDir(fs, d / "nodir"); },
       "No such file or directory"},
      {"a file as download directory",
       [](FileServices& fs, const TempDir& d) { return ChangeDir(fs, d / "plain"); },
       "Not a directory"},
      {"directory created over",
       [](FileServices& fs, const TempDir& d) {
         GuardedFile f;
         // Here open itself refuses, because a directory cannot be opened for writing.
         return OpenForWrite(fs, f, d / "folder");
       },
       "Is a directory"},
      {"directory read as a file",
       [](FileServices& fs, const TempDir& d) {
         GuardedFile f;
         // A read-only open of a directory succeeds on Linux, so this error comes from the fstat
         // check after the open, which closes the descriptor again.
         return OpenForRead(fs, f, d / "folder");
       },
       "Is a directory"},
      {"seek on a closed file",
       [](FileServices& fs, const TempDir&) { return SeekFile(fs, closed, 0); }, "File not open"},
      {"read on a closed file",
       [](FileServices& fs, const TempDir&) {
         uint8_t b[1];
         uint16_t got = 7;
         // got starts at 7 to show that a failed read sets it to 0; a leftover value would turn
         // the result true and fail the case.
         return ReadBlock(fs, closed, b, 1, got) || got != 0;
       },
       "File not open"},
      {"write on a closed file",
       [](FileServices& fs, const TempDir&) {
         return WriteBlock(fs, closed, reinterpret_cast<const uint8_t*>("x"), 1);
       },
       "File not open"},
      {"seek before the start",
       [](FileServices& fs, const TempDir& d) {
         GuardedFile f;
         // The open must succeed for the expected message to appear: if it failed, its own message
         // would take the place of the one for the seek.
         bool ok = OpenForRead(fs, f, d / "plain") && SeekFile(fs, f, -1);
         CloseFile(f);
         return ok;
       },
       "Invalid argument"},
  };
  for (const ErrorCase& c : cases) ExpectAborted(c, dir);
}

// Device faults from a pseudo-terminal whose other side has gone.
TEST(GuardedFile, DeviceFaultsOnReadAndWrite) {
  TempDir dir;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // ptsname returns a static buffer that a later call may overwrite, so the name is copied.
  std::string slave = ptsname(master);

  ScriptedFiles w;
  // One abort for the failed write and one for the failed read.
  w.answers.push_back(FileErrorAnswer::kAbort);
  w.answers.push_back(FileErrorAnswer::kAbort);
  GuardedFile writer;
  ASSERT_TRUE(OpenForWrite(w.fs, writer, slave));
  close(master);  // writes to the terminal now fail
  EXPECT_FALSE(WriteBlock(w.fs, writer, reinterpret_cast<const uint8_t*>("abc"), 3));
  CloseFile(writer);

  GuardedFile reader;
  ASSERT_TRUE(OpenForRead(w.fs, reader, "/dev/ptmx"));  // a new master
  ASSERT_EQ(grantpt(reader.fd), 0);
  ASSERT_EQ(unlockpt(reader.fd), 0);
  // A master whose other side has not been opened yet would wait for input. Opening and closing
  // that side once makes the read fail with EIO instead.
  close(open(ptsname(reader.fd), O_RDWR | O_NOCTTY));  // its side opened and gone
  uint8_t buffer[16];
  uint16_t got = 5;
  EXPECT_FALSE(ReadBlock(w.fs, reader, buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0);
  CloseFile(reader);
  EXPECT_EQ(w.messages, (std::vector<std::string>{"Input/output error", "Input/output error"}));
}

// Must differ from the numbers the child bodies return themselves, which are counts of successes
// or small codes up to 3.
constexpr int kSkip = 77;  // the child could not set up what the test needs

// The order matters: setgroups and setgid need root's privileges, and setuid gives them up.
bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

TEST(GuardedFile, AccessRefusedToAnOrdinaryUser) {
  TempDir dir;
  // mkdtemp makes the directory with mode 0700. Without this change the other user would be
  // stopped at the directory itself, and the modes of the entries inside would go untested.
  chmod(dir.path().c_str(), 0755);
  mkdir((dir / "locked").c_str(), 0555);
  // Modes that refuse the owner too, so that the test also holds when it is
  // not run as root.
  mkdir((dir / "private").c_str(), 0);
  dir.Write("secret", "s");
  chmod((dir / "secret").c_str(), 0);
  auto child = RunInChild([&](std::string& report) {
    // Root passes over permission bits, so it has to become someone else. An ordinary user goes on
    // as the owner, whom these modes refuse as well.
    if (geteuid() == 0 && !BecomeNobody()) return kSkip;
    ScriptedFiles w;
    for (int i = 0; i < 3; ++i) w.answers.push_back(FileErrorAnswer::kAbort);
    GuardedFile f;
    // Each true adds 1, so 0 means that all three were refused. The operands may run in any order,
    // which does not matter here because the three messages are the same.
    int succeeded = OpenForWrite(w.fs, f, dir / "locked/new") +
                    OpenForRead(w.fs, f, dir / "secret") + ChangeDir(w.fs, dir / "private");
    report = testing::JoinLines(w.messages);
    return succeeded;
  });
  if (child.status == kSkip) GTEST_SKIP() << "cannot run as an ordinary user";
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "Permission denied\nPermission denied\nPermission denied\n");
}

TEST(GuardedFile, TooManyOpenFiles) {
  TempDir dir;
  dir.Write("plain", "x");
  auto child = RunInChild([&](std::string& report) {
    // With no descriptor to spare nothing may run that needs one (the
    // sanitizers do in every virtual call), so the error goes the way of a
    // run without a terminal: to standard error, here a file.
    int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(err);
    // open gives the lowest free number, so every number below next is in use. Setting the limit
    // to next therefore leaves none to hand out.
    int next = open("/dev/null", O_RDONLY);
    close(next);
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit tight = limit;
    tight.rlim_cur = next;  // no further descriptor
    if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return kSkip;
    // No questions object is set, so the failed open writes its message to standard error and
    // returns false.
    FileServices fs;
    GuardedFile f;
    bool opened = OpenForRead(fs, f, dir / "plain");
    // The limit has to be lifted first, because reading the report back needs a descriptor.
    setrlimit(RLIMIT_NOFILE, &limit);
    report = ReadWholeFile(dir / "stderr");
    return opened ? 1 : 0;
  });
  ASSERT_NE(child.status, kSkip);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "quorlink: Unable to open " + dir / "plain" + ": Too many open files\n");
}

// A disk that fills up in the middle of a block, and has room again when
// the user retries: the block is written once, where it belongs.
TEST(GuardedFile, FullDiskThenRetry) {
  TempDir dir;
  auto child = RunInChild([&](std::string& report) {
    // The default action of SIGXFSZ ends the process; with it ignored, write fails with EFBIG and
    // the guard can ask.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    rlimit small = limit;
    small.rlim_cur = 1000;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return kSkip;
    ScriptedFiles w;
    // The hook runs before an answer is given. At the second question two messages are on record,
    // and the limit goes back up in time for the second retry.
    w.questions.beforeEachAnswer = [&] {
      if (w.messages.size() == 2) setrlimit(RLIMIT_FSIZE, &limit);  // room again
    };
    w.answers.push_back(FileErrorAnswer::kRetry);  // still full: asked again
    w.answers.push_back(FileErrorAnswer::kRetry);
    std::vector<uint8_t> first = Bytes(600, 1), second = Bytes(600, 100);
    GuardedFile f;
    // The first block fills 0 to 600. Of the second, 400 bytes fit below the limit of 1000 before
    // the next write fails, and the position goes back to 600. The first retry does the same
    // again; the second, with the limit lifted, writes all 600 and ends at 1200.
    bool ok = OpenForWrite(w.fs, f, dir / "big") && WriteBlock(w.fs, f, first.data(), 600) &&
              WriteBlock(w.fs, f, second.data(), 600);
    CloseFile(f);
    report = testing::JoinLines(w.messages);
    return ok ? 0 : 1;
  });
  ASSERT_NE(child.status, kSkip);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "File too large\nFile too large\n");
  // Without the step back to 600, the last retry would have begun at 1000, leaving 1600 bytes with
  // the first 400 of the second block in there twice.
  std::vector<uint8_t> expected = Bytes(600, 1), second = Bytes(600, 100);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(ReadWholeFile(dir / "big"), std::string(expected.begin(), expected.end()));
}

// Without root, a user namespace in which the child is root of its own.
bool EnterUserNamespace() {
  // Both ids are read before unshare, because inside the new namespace they have no mapping yet
  // and would read as the overflow id.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so this
  // comes first. Each temporary stream closes at the end of its statement, which puts its text in
  // the file before the next step.
  std::ofstream("/proc/self/setgroups") << "deny";
  // Maps a single id: 0 inside the namespace stands for the caller's uid outside.
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  return getuid() == 0;
}

// Small file systems of our own, in a mount namespace of the child.
bool MountTmpfs(const std::string& where, unsigned long flags, const char* options) {
  // Static, so the namespace is entered once for each child and a second mount joins the first.
  // Marking the whole tree private keeps these mounts from spreading to the namespace that the
  // child came from.
  static bool ready = (unshare(CLONE_NEWNS) == 0 || EnterUserNamespace()) &&
                      mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ready && mkdir(where.c_str(), 0755) == 0 &&
         mount("quorlink-test", where.c_str(), "tmpfs", flags, options) == 0;
}

TEST(GuardedFile, ReadOnlyAndFullFileSystems) {
  TempDir dir;
  auto child = RunInChild([&](std::string& report) {
    if (!MountTmpfs(dir / "ro", MS_RDONLY, "size=64k") ||
        !MountTmpfs(dir / "tiny", 0, "size=64k")) {
      return kSkip;
    }
    ScriptedFiles w;
    w.answers.push_back(FileErrorAnswer::kAbort);
    w.answers.push_back(FileErrorAnswer::kAbort);
    GuardedFile f;
    int succeeded = OpenForWrite(w.fs, f, dir / "ro/new");
    // The first 60000 bytes fit in 64k, which is 65536; a second block would need 120000 in all
    // and meets ENOSPC on the way.
    std::vector<uint8_t> block = Bytes(60000, 3);
    if (!OpenForWrite(w.fs, f, dir / "tiny/fill")) return 2;
    // Adds 1 only if both blocks were written, so the full disk leaves the sum at 0.
    succeeded +=
        WriteBlock(w.fs, f, block.data(), 60000) && WriteBlock(w.fs, f, block.data(), 60000);
    CloseFile(f);
    report = testing::JoinLines(w.messages);
    return succeeded;
  });
  if (child.status == kSkip) GTEST_SKIP() << "no mount namespace for a small file system";
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "Read-only file system\nNo space left on device\n");
}

TEST(FreeSpace, OfTheCurrentDirectoryAndCapped) {
  TempDir dir;
  auto child = RunInChild([&](std::string& report) {
    if (!MountTmpfs(dir / "small", 0, "size=256k") || !MountTmpfs(dir / "huge", 0, "size=64g")) {
      return kSkip;
    }
    // The working directory changes in the child alone, so the parent has nothing to put back.
    if (chdir((dir / "small").c_str()) != 0) return 2;
    report += std::to_string(FreeSpaceOfCurrentDrive()) + "\n";
    // The stream is closed at the end of the statement, so its 65536 bytes are on the file system
    // before the next question: 262144 - 65536 = 196608.
    std::ofstream("used") << std::string(65536, 'x');
    report += std::to_string(FreeSpaceOfCurrentDrive()) + "\n";
    // -1 would mark an unknown amount, which the capped function reports as 0, the same as a full
    // disk.
    report += std::to_string(FreeBytesHere().value_or(-1)) + "\n";
    if (chdir((dir / "huge").c_str()) != 0) return 2;
    // 64g is 68719476736 bytes, more than 32 bits hold, so this gives 4294967295 while
    // FreeBytesHere gives the full number. A tmpfs takes up memory only as it is filled, so the
    // size costs nothing.
    report += std::to_string(FreeSpaceOfCurrentDrive()) + "\n";
    report += std::to_string(FreeBytesHere().value_or(-1)) + "\n";
    return 0;
  });
  if (child.status == kSkip) GTEST_SKIP() << "no mount namespace for a small file system";
  EXPECT_EQ(child.status, 0);
  // The answer to a sender's question is capped at 32 bits, the free-space
  // check before a file is not.
  EXPECT_EQ(child.report, "262144\n196608\n196608\n4294967295\n68719476736\n");
}

}  // namespace
}  // namespace quorlink
