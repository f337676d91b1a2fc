#include "files/path_completion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files_test_support.h"

namespace quorlink {
namespace {

using testing::KeepCurrentDir;
using testing::TempDir;

TEST(PathCompletionTest, NamesOfTheTypedDirectoryThatBeginWithTheLastComponent) {
  TempDir dir;
  dir.Write("report-2024.pdf", "");
  dir.Write("report-2025.pdf", "");
  dir.Write(".hidden", "");
  dir.Write("my notes.txt", "");
  ASSERT_EQ(mkdir((dir / "reports").c_str(), 0755), 0);
  dir.Write("reports/a.txt", "");
  const std::string d = dir.path() + "/";
  struct Case {
    std::string typed;
    std::vector<std::string> found;
  } cases[] = {
      {d + "rep", {d + "report-2024.pdf", d + "report-2025.pdf", d + "reports/"}},
      {d + "reports", {d + "reports/"}},
      {d + "reports/", {d + "reports/a.txt"}},
      {d + "my", {d + "my notes.txt"}},
      {d + "", {d + "my notes.txt", d + "report-2024.pdf", d + "report-2025.pdf", d + "reports/"}},
      {d + ".h", {d + ".hidden"}},  // a dot only when it is typed
      {d + "x", {}},
      {d + "missing/", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PathCompletions(c.typed, "/nowhere"), c.found) << c.typed;
  // Relative to the current directory, and ~/ for home as typed.
  KeepCurrentDir keep;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(PathCompletions("reports/", "/nowhere"), std::vector<std::string>{"reports/a.txt"});
  EXPECT_EQ(PathCompletions("~/reports/", dir.path()), std::vector<std::string>{"~/reports/a.txt"});
}

}  // namespace
}  // namespace quorlink
