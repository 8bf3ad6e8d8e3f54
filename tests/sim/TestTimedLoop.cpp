// The tools' loop of timed objects in real time (the io label): it sleeps until the next deadline and
// wakes when another thread moves one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/TovikClock.h"
#include "base/TovikTimed.h"
#include "net/tools/TovikTimedLoop.h"
#include "sim/TimedTicker.h"

using namespace tovik;
using tovik::test::TTicker;

namespace {

TEST(TimedLoop, SleepsUntilTheDeadlineAndWakesOnRequest) {
  TTicker t(20);
  TTimedLoop loop;
  loop.Add(t);
  t.Tick.Start(TickMs());
  t.OnRun = [&] {
    if (t.Ran.size() == 3) loop.Stop();
  };
  const TTick start = TickMs();
  loop.Run();
  EXPECT_EQ(t.Ran.size(), 3u);
  EXPECT_GE(TickMs() - start, 60u);

  // Nothing scheduled: the loop sleeps until another thread says that a deadline moved (as a client's
  // receive wake-up does), runs what is due, and sleeps again until it is stopped.
  struct TOnce final : ITimedObject {
    std::atomic<bool> Due{false};
    std::atomic<int> Runs{0};
    TTick NextDeadline() const override { return Due ? 0 : kNoDeadline; }
    void HandleTimeout(TTick) override {
      ++Runs;
      Due = false;
    }
  } once;
  TTimedLoop idle;
  idle.Add(once);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    once.Due = true;
    idle.Wake();
    while (once.Runs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    idle.Stop();
  });
  idle.Run();
  other.join();
  EXPECT_EQ(once.Runs, 1);
}

}  // namespace
