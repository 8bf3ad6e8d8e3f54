// The Linux backends that wait for other processes and turn signals into quit requests: a child
// process and real signals (the io label).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/TovikRunModes.h"

using namespace tovik;

TEST(ProcessWaiter, WaitsForTheEndOfAnotherProcess) {
  auto waiter = IProcessWaiter::Create();
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(hold[1]);
    char c;
    [[maybe_unused]] auto n = ::read(hold[0], &c, 1);  // returns when the parent closes its end
    ::_exit(0);
  }
  ::close(hold[0]);
  EXPECT_EQ(waiter->WaitForExit(pid, 0), TWaitResult::wrTimedOut);  // still running
  ::close(hold[1]);
  EXPECT_EQ(waiter->WaitForExit(pid, kWaitPidTimeoutMs), TWaitResult::wrEnded);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  EXPECT_EQ(waiter->WaitForExit(pid, 1000), TWaitResult::wrNotOpened);  // gone and reaped
  EXPECT_EQ(waiter->WaitForExit(0, 1000), TWaitResult::wrNotOpened);
  EXPECT_EQ(waiter->WaitForExit(-1, 1000), TWaitResult::wrNotOpened);
}

TEST(QuitRequests, SignalsBecomeRequestsUntilReleased) {
  auto quit = IQuitRequests::Create();
  ASSERT_TRUE(quit);
  EXPECT_EQ(IQuitRequests::Create(), nullptr);  // one at a time
  EXPECT_FALSE(quit->Take());
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(::raise(sig), 0);  // would end the test program without the handler
    EXPECT_TRUE(quit->Take()) << sig;
    EXPECT_FALSE(quit->Take()) << sig;
  }
  quit.reset();
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  quit = IQuitRequests::Create();
  EXPECT_TRUE(quit);
}

TEST(QuitRequests, HandlerHearsEachRequestOnAnotherThreadUntilReleased) {
  auto quit = IQuitRequests::Create();
  ASSERT_TRUE(quit);
  std::mutex lock;
  std::condition_variable changed;
  int calls = 0;
  bool otherThread = true;
  const auto self = std::this_thread::get_id();
  quit->SetHandler([&] {
    std::lock_guard<std::mutex> l(lock);
    ++calls;
    otherThread = otherThread && std::this_thread::get_id() != self;
    changed.notify_all();
  });
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    std::unique_lock<std::mutex> l(lock);
    const int before = calls;
    ASSERT_EQ(::raise(sig), 0);
    // Waits for the handler, not for a time: the bound only keeps a broken backend from hanging.
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(30), [&] { return calls > before; })) << sig;
    EXPECT_EQ(calls, before + 1) << sig;
  }
  EXPECT_TRUE(otherThread);
  EXPECT_FALSE(quit->Take());  // the handler's batches were taken already
  quit.reset();                // joins the watcher: no call after this
  std::lock_guard<std::mutex> l(lock);
  EXPECT_EQ(calls, 3);
}
