// A recording killed before it finished, in a child process (the io label).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "RecorderChecks.h"

namespace tovik {
namespace {

using test::Inspect;
using test::TFileFacts;
using test::TRecorderFixture;

// A recording whose program dies without finishing still plays up to its last fragment.
TEST_F(TRecorderFixture, AKilledRecordingStillPlays) {
  // The child runs this test again from the start in a new process (with its own Dir): it takes the
  // parent's path from the environment.
  const char* inherited = std::getenv("TOVIK_TEST_KILLED_MP4");
  const std::string path = inherited ? inherited : (Dir / "killed.mp4").string();
  ::setenv("TOVIK_TEST_KILLED_MP4", path.c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto rec = Codecs->CreateRecorder(path, 640, 360, 15);
        std::vector<std::int64_t> times;
        for (int k = 0; k < 60; ++k) times.push_back(k * 1000 / 15);
        if (!Feed(*rec, times).empty()) ::_exit(1);
        rec->Drain();
        ::_exit(0);  // no Finish, no destructor
      },
      ::testing::ExitedWithCode(0), "");
  const TFileFacts f = Inspect(path);
  ASSERT_TRUE(f.Opened);
  EXPECT_EQ(f.W, 640);
  EXPECT_GE(f.Packets, 30) << "at least the first two seconds";
  EXPECT_EQ(f.Decoded, f.Packets);
}

}  // namespace
}  // namespace tovik
