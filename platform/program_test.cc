#include "platform/program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"

namespace quorlink {
namespace {

TEST(ProgramParamsTest, TheProgramThenTheWordsAsTheShellSplitThem) {
  char program[] = "quorlink";
  char a[] = "sz";
  char b[] = "my file.txt";
  char* argv[] = {program, a, b, nullptr};
  ProgramParams params = ParamsFromArgv(3, argv);
  EXPECT_EQ(params.program, "quorlink");
  EXPECT_EQ(params.words, (std::vector<std::string>{"sz", "my file.txt"}));
  EXPECT_TRUE(ParamsFromArgv(0, argv + 3).program.empty());
}

TEST(ProgramTest, CurrentDirectoryFollowsChdirAndIsEmptyWhenRemoved) {
  std::string before = CurrentDirectory();
  char templ[] = "/tmp/quorlink-cwd-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  char real[PATH_MAX];
  ASSERT_NE(realpath(templ, real), nullptr);
  ASSERT_EQ(chdir(templ), 0);
  EXPECT_EQ(CurrentDirectory(), real);
  ASSERT_EQ(rmdir(real), 0);
  EXPECT_EQ(CurrentDirectory(), "");
  ASSERT_EQ(chdir(before.c_str()), 0);
}

// The death tests below run in a forked child; what the exit routine and
// the back end did is recorded in a file that the parent reads afterwards.
}  // namespace
}  // namespace quorlink
