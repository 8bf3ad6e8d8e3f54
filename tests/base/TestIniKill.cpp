// The INI file under a process killed while it writes (a child process: the io label).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/TovikIni.h"
#include "TestTempDir.h"

using namespace tovik;
using namespace tovik::test;

// At no moment does the file on disk hold anything but a complete old or new content, so a process
// killed at any moment of a write leaves one of them. A child rewrites the file in a loop while this
// process looks at it many times, then kills the child.
TEST(IniFile, KillDuringWritesLeavesOldOrNewFile) {
  TTempDir dir;
  const std::string path = dir / "Tovik.ini";
  auto state = [](char c) {
    TIniPairs keys;
    for (int i = 0; i < 100; ++i) keys.emplace_back("Key" + std::to_string(i), std::string(100, c));
    return keys;
  };
  ASSERT_TRUE(IniWriteSection(path, "Recent", state('B')));
  const std::string b = ReadFile(path);
  ASSERT_TRUE(IniWriteSection(path, "Recent", state('A')));
  const std::string a = ReadFile(path);

  for (int round = 0; round < 3; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      for (int n = 0;; ++n) {
        IniWriteSection(path, "Recent", state(n % 2 ? 'A' : 'B'));
        if (n == 1) [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is now busy writing
    int broken = 0;
    std::string seen;
    for (int look = 0; look < 100; ++look)
      if (!ReadWholeFile(path, seen, kMaxIniBytes) || (seen != a && seen != b)) ++broken;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    EXPECT_EQ(broken, 0) << "round " << round;
    const std::string now = ReadFile(path);
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    const std::string last = IniReadString(path, "Recent", "Key99", "");
    EXPECT_TRUE(last == std::string(100, 'A') || last == std::string(100, 'B'));
  }
}
