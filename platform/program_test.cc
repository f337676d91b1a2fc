#include "platform/program.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"

namespace quorlink {
namespace {

TEST(ProgramParamsTest, ParametersCountFromOneAndEndInEmptyText) {
  char program[] = "quorlink";
  char a[] = "sz";
  char b[] = "my file.txt";
  char* argv[] = {program, a, b, nullptr};
  ProgramParams params = ParamsFromArgv(3, argv);
  EXPECT_EQ(params.Count(), 2);
  EXPECT_EQ(params.ParamStr(0), "quorlink");
  EXPECT_EQ(params.ParamStr(1), "sz");
  EXPECT_EQ(params.ParamStr(2), "my file.txt");   // the shell's split stands
  EXPECT_EQ(params.ParamStr(3), "");
  EXPECT_EQ(params.ParamStr(-1), "");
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
std::string g_logPath;

void Log(const char* what) {
  FILE* f = std::fopen(g_logPath.c_str(), "a");
  std::fputs(what, f);
  std::fclose(f);
}

std::string ReadLog() {
  std::string text;
  FILE* f = std::fopen(g_logPath.c_str(), "r");
  if (f == nullptr) return text;
  int c;
  while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

class LoggingBackend : public ScreenBackend {
 public:
  bool IsTerminal() const override { return true; }
  void Present(TextScreen&) override {}
  void Shutdown() override { Log("shutdown;"); }
};

void RoutineSettingCode7(int& code) {
  Log(code == 0 ? "routine(0);" : "routine(?);");
  code = 7;
}

void RoutineThatStopsAgain(int& code) {
  Log("routine;");
  code = 3;
  StopProgram(9);   // must not run the routine again
}

class StopProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quorlink-stop-XXXXXX";
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    close(fd);
    g_logPath = templ;
  }
  void TearDown() override { unlink(g_logPath.c_str()); }
};

TEST_F(StopProgramTest, RoutineRunsOnceBeforeTheBackendShutsDownAndMayReplaceTheCode) {
  struct Case { ExitRoutine routine; int stopCode, exitCode; const char* log; };
  const Case cases[] = {
      {nullptr, 5, 5, "shutdown;"},
      {RoutineSettingCode7, 0, 7, "routine(0);shutdown;"},
      {RoutineThatStopsAgain, 0, 9, "routine;shutdown;"},   // not run a second time
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          static LoggingBackend backend;
          SetExitScreenBackend(&backend);
          if (c.routine != nullptr) InstallExitRoutine(c.routine);
          StopProgram(c.stopCode);
        },
        ::testing::ExitedWithCode(c.exitCode), "");
    EXPECT_EQ(ReadLog(), c.log);
    std::FILE* f = std::fopen(g_logPath.c_str(), "w");   // empty again
    std::fclose(f);
  }
}

TEST_F(StopProgramTest, UncaughtFailureStopsThroughTheRoutine) {
  EXPECT_EXIT(
      {
        InstallExitRoutine(RoutineSettingCode7);
        // An exception that nothing catches ends in std::terminate.
        std::vector<int> empty;
        [](std::vector<int>& v) noexcept { v.at(3) = 1; }(empty);
      },
      ::testing::ExitedWithCode(7), "internal error");
  EXPECT_EQ(ReadLog(), "routine(?);");
}

}  // namespace
}  // namespace quorlink
