// Putting a checked program file in place under a kill -9 at every step (a child process: the io
// label).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "update/TovikInstall.h"
#include "InstallFixture.h"

namespace tovik {
namespace {

using test::InstallFiles;
using test::ReadFile;

// A kill -9 at any step leaves a complete program, the old or the new one, at the program's path.
TEST_F(InstallFiles, KillAtEveryStepLeavesAWorkingProgram) {
  for (int killAt = 1; killAt <= 5; ++killAt) {
    WriteFileAtomic(Program, Old, kProgramMode);
    ::chmod(Program.c_str(), 0755);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string old;
      InstallProgramFile(Ready, Info, Program, "", 1, old, [killAt](int step) {
        if (step == killAt) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "step " << killAt;
    const std::string now = ReadFile(Program);
    EXPECT_TRUE(now == Old || now == New) << "step " << killAt << ": " << now.size() << " bytes";
    EXPECT_EQ(now == New, killAt == 5) << "step " << killAt;
    EXPECT_EQ(::access(Program.c_str(), X_OK), 0) << "step " << killAt;
    DeleteOldCopies(Program);
  }
}

}  // namespace
}  // namespace tovik
