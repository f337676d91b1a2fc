#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files_test_support.h"
#include "files/guarded_file.h"

namespace quorlink {
namespace {

using testing::ScriptedFiles;
using testing::TempDir;

// Every name that a search gives, in order.
std::vector<std::string> Walk(FileServices& fs, const std::string& pattern) {
  std::vector<std::string> names;
  FoundFile found;
  // FindFirstFile already fills found with the first match, so the body runs before FindNextFile;
  // without a match the list stays empty.
  for (bool more = FindFirstFile(fs, pattern, found); more; more = FindNextFile(fs, found)) {
    names.push_back(found.name);
  }
  return names;
}

class FileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file holds its own name as content, so the bytes read tell which file was opened.
    for (const char* name : {"b.txt", "a.txt", "c.TXT", ".hidden.txt", "[x].txt", "ab", "a",
                             "a long name, longer than twelve characters.txt"}) {
      dir_.Write(name, name);
    }
    // From here on come entries that "*.txt" matches by name but the regular-file check must drop.
    mkdir((dir_ / "dir.txt").c_str(), 0755);
    mkdir((dir_ / "sub").c_str(), 0755);
    dir_.Write("sub/one.txt", "1");
    dir_.Write("sub/two.doc", "22");
    // Link targets are relative to the scratch directory. The search follows links with stat:
    // link.txt counts as a regular file, broken.txt fails, and dirlink.txt turns out to be a
    // directory.
    symlink("a.txt", (dir_ / "link.txt").c_str());
    symlink("nowhere", (dir_ / "broken.txt").c_str());
    symlink("sub", (dir_ / "dirlink.txt").c_str());
    mkfifo((dir_ / "fifo.txt").c_str(), 0644);
  }
  std::string In(const std::string& pattern) const { return dir_ / pattern; }

  TempDir dir_;
  FileServices fs_;
};

TEST_F(FileSearch, PatternsFindRegularFilesInNameOrder) {
  using Names = std::vector<std::string>;
  // The expected order is bytewise: "[" (0x5B) sorts before "a" (0x61), and a blank (0x20) before
  // "." (0x2E), which puts the long name ahead of "a.txt".
  const std::pair<const char*, Names> cases[] = {
      {"*.txt",
       {"[x].txt", "a long name, longer than twelve characters.txt", "a.txt", "b.txt", "link.txt"}},
      {"?.txt", {"a.txt", "b.txt"}},
      {"a*", {"a", "a long name, longer than twelve characters.txt", "a.txt", "ab"}},
      {"*.TXT", {"c.TXT"}},      // case counts
      {"[x].txt", {"[x].txt"}},  // brackets are plain characters
      {"[ab].txt", {}},
      {"*a*b*", {"ab"}},
      {"*hidden*", {}},  // wildcards skip hidden names
      {".*", {".hidden.txt"}},
      {".hidden.txt", {".hidden.txt"}},  // a plain name finds it
      {"a.txt", {"a.txt"}},
      {"link.txt", {"link.txt"}},
      {"dir.txt", {}},
      {"broken.txt", {}},
      {"fifo.txt", {}},
      {"dirlink.txt", {}},
      {"sub", {}},
      {"sub/*", {"one.txt", "two.doc"}},
      {"sub/*.doc", {"two.doc"}},
      {"nodir/*", {}},
      {"sub/", {}},
      {"d*", {}},  // only directories match
  };
  for (const auto& [pattern, names] : cases) {
    EXPECT_EQ(Walk(fs_, In(pattern)), names) << pattern;
  }
}

TEST_F(FileSearch, RelativePatternsAndTheFoundFileFields) {
  // The time is the file system's own, to the second and whatever the zone;
  // the mode is the whole of it, as the file information carries it.
  testing::ScopedTimeZone zone("QLK-5:30");
  timespec times[2] = {{0, UTIME_OMIT}, {testing::UtcSeconds(2001, 2, 3, 4, 5, 7), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "sub/two.doc").c_str(), times, 0), 0);
  times[1].tv_sec = testing::UtcSeconds(1975, 1, 1, 0, 0, 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "sub/one.txt").c_str(), times, 0), 0);
  ASSERT_EQ(chmod((dir_ / "sub/one.txt").c_str(), 04755), 0);
  ASSERT_EQ(chmod((dir_ / "sub/two.doc").c_str(), 0600), 0);

  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  FoundFile found;
  bool first = FindFirstFile(fs_, "sub/*", found);
  FoundFile second;
  bool next = FindNextFile(fs_, second);
  ASSERT_EQ(chdir(old), 0);

  ASSERT_TRUE(first);
  EXPECT_EQ(found.name, "one.txt");
  EXPECT_EQ(found.size, 1);
  EXPECT_EQ(found.mtime, testing::UtcSeconds(1975, 1, 1, 0, 0, 0));
  EXPECT_EQ(found.mode, 0104755u);
  ASSERT_TRUE(next);
  EXPECT_EQ(second.name, "two.doc");
  EXPECT_EQ(second.size, 2);
  EXPECT_EQ(second.mtime, testing::UtcSeconds(2001, 2, 3, 4, 5, 7));
  EXPECT_EQ(second.mode, 0100600u);

  // No more, and a failed search leaves the outputs alone.
  FoundFile untouched{"keep", 42, 7, 0644};
  EXPECT_FALSE(FindNextFile(fs_, untouched));
  EXPECT_FALSE(FindFirstFile(fs_, In("*.none"), untouched));
  EXPECT_EQ(untouched.name, "keep");
  EXPECT_EQ(untouched.size, 42);
  EXPECT_EQ(untouched.mtime, 7);
  EXPECT_EQ(untouched.mode, 0644u);
}

TEST_F(FileSearch, WalkGoesOnAcrossOtherFileWork) {
  // The sender reads each file between the steps of the search; the files
  // that it opens, reads and closes do not disturb the walk.
  ScriptedFiles w;
  std::vector<std::string> names, contents;
  FoundFile found;
  for (bool more = FindFirstFile(w.fs, In("*.txt"), found); more;
       more = FindNextFile(w.fs, found)) {
    names.push_back(found.name);
    GuardedFile f;
    ASSERT_TRUE(OpenForRead(w.fs, f, In(found.name)));
    uint8_t buffer[64];
    uint16_t got = 0;
    ASSERT_TRUE(ReadBlock(w.fs, f, buffer, sizeof buffer, got));
    contents.emplace_back(buffer, buffer + got);
    CloseFile(f);
    dir_.Write("made-during-the-walk.txt", "new");
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"[x].txt", "a long name, longer than twelve characters.txt",
                                      "a.txt", "b.txt", "link.txt"}));
  EXPECT_EQ(contents[4], "a.txt");  // the link reads as its target
}

// Each name is looked at when the walk comes to it: a file gone since the
// search is still given, without a size, for the sender to say it could
// not be read; a name that holds no regular file by then is passed over;
// a file that grew is given at its size then.
TEST_F(FileSearch, EachNameIsLookedAtWhenItsTurnComes) {
  FoundFile found;
  ASSERT_TRUE(FindFirstFile(fs_, In("*.txt"), found));
  EXPECT_EQ(found.name, "[x].txt");
  ASSERT_EQ(unlink(In("a long name, longer than twelve characters.txt").c_str()), 0);
  ASSERT_EQ(unlink(In("a.txt").c_str()), 0);
  ASSERT_EQ(mkdir(In("a.txt").c_str(), 0755), 0);
  dir_.Write("b.txt", "grown to twenty bytes");
  std::vector<std::pair<std::string, int64_t>> walk;
  while (FindNextFile(fs_, found)) walk.emplace_back(found.name, found.size);
  EXPECT_EQ(walk, (std::vector<std::pair<std::string, int64_t>>{
                      {"a long name, longer than twelve characters.txt", 0}, {"b.txt", 21}}));
  EXPECT_FALSE(FindNextFile(fs_, found));
}

}  // namespace
}  // namespace quorlink
