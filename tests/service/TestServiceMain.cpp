// The service's process loop on virtual time: the seat, the agents, the service manager, the waiting
// and the update unit are fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/TovikServiceMain.h"
#include "tests/support/ServiceFakes.h"
#include "update/TovikServiceUpdate.h"

namespace tovik {
namespace {

const TSeatSession kUser{"2", 1000, "x11", "user", ":1"};

struct TNoRequests final : IUpdateRequests {
  bool Take() override { return false; }
};

struct TNoUnit final : IUpdateUnit {
  std::string Run() override { return {}; }
};

struct TServiceFixture {
  test::TFakeLogind Logind;
  test::TFakeAgents Agents;
  test::TFakeServiceWait Wait;
  test::TFakeServiceManager Manager;
  std::vector<std::string> Log;
  TNoRequests Requests;
  int OnDisk = 412;  // the build of the program file on disk; the service runs 412

  TServiceMainSetup Setup() {
    TServiceMainSetup s;
    s.Logind = &Logind;
    s.Launcher = &Agents;
    s.Wait = &Wait;
    s.Manager = &Manager;
    s.Now = [this] { return Wait.Now; };
    s.Log = [this](const std::string& l) { Log.push_back(l); };
    s.Keep = {[] { return std::optional<int>(0); }, [] { return false; },
              [this](const std::string& l) { Log.push_back(l); }};
    return s;
  }
  // The service with its updater: the unit does nothing, the build on disk is OnDisk, owned by root.
  TServiceMainSetup SetupWithUpdates() {
    TServiceMainSetup s = Setup();
    s.MakeUpdater = [this](TTick ANow) {
      TServiceUpdateSetup u;
      u.ProgramFile = "/nonexistent/tovik";
      u.RunningBuild = 412;
      auto updater = std::make_unique<TServiceUpdater>(
          u, std::make_shared<TNoUnit>(), Requests, [this](const std::string& l) { Log.push_back(l); }, ANow,
          [](std::function<void()> AJob) { AJob(); });
      updater->ReadBuild = [this](const std::string&) { return OnDisk; };
      updater->RootOnly = [](const std::string&) { return std::string(); };
      return updater;
    };
    return s;
  }
  bool Logged(const std::string& ALine) const { return std::find(Log.begin(), Log.end(), ALine) != Log.end(); }
};

TEST(ServiceMain, FollowsTheSeatUntilTheStopSignal) {
  TServiceFixture f;
  f.Logind.Seat = {kUser, {1000}};
  f.Wait.Step = [&](TTick) {
    // The user signs out after the third round; the stop signal comes after the fifth.
    if (f.Wait.Waits.size() == 3) f.Logind.Seat = {};
    return f.Wait.Waits.size() == 5;
  };
  EXPECT_TRUE(RunServiceMain(f.Setup()));

  EXPECT_EQ(f.Manager.Notes, (std::vector<std::string>{"ready", "stopping"}));
  ASSERT_GE(f.Log.size(), 4u);
  EXPECT_EQ(f.Log.front(), "Service started");
  EXPECT_EQ(f.Log[1], "Launched agent (pid 100) in session 2 on display :1");
  EXPECT_EQ(f.Log[2], "Remote Desktop: disconnected sessions stay as they are ([Service] KeepScreenOnDisconnect=1 in "
                     "Tovik.ini to change)");
  EXPECT_EQ(f.Log.back(), "Service stopping");
  EXPECT_EQ(f.Agents.Events, (std::vector<std::string>{"launch 2 :1", "terminate 100"}));
  // A full round while an agent runs (its end wakes the wait); while none runs at most the relaunch gap.
  EXPECT_EQ(f.Wait.Waits, (std::vector<int>{kServiceRoundMs, kServiceRoundMs, kServiceRoundMs,
                                            static_cast<int>(kAgentRelaunchGapMs),
                                            static_cast<int>(kAgentRelaunchGapMs)}));
  EXPECT_EQ(f.Wait.WithAgent, (std::vector<bool>{true, true, true, false, false}));
}

TEST(ServiceMain, AShorterRoundWhereLogindIsNotWatched) {
  TServiceFixture f;
  f.Wait.Round = 100;  // the test seat
  f.Logind.Seat = {kUser, {1000}};
  f.Wait.Step = [&](TTick) { return f.Wait.Waits.size() == 2; };
  EXPECT_TRUE(RunServiceMain(f.Setup()));
  EXPECT_EQ(f.Wait.Waits, (std::vector<int>{100, 100}));
}

TEST(ServiceMain, EndsWithAFailureWhenItsLoopFails) {
  TServiceFixture f;
  f.Logind.Seat = {kUser, {1000}};
  f.Wait.Step = [](TTick) -> bool { throw std::runtime_error("poll failed: Bad address"); };
  EXPECT_FALSE(RunServiceMain(f.Setup()));
  EXPECT_TRUE(f.Logged("Service loop error: poll failed: Bad address"));
  EXPECT_EQ(f.Log.back(), "Service stopping");
  EXPECT_EQ(f.Manager.Notes, (std::vector<std::string>{"ready", "stopping"}));
  EXPECT_EQ(f.Agents.Events.back(), "terminate 100");  // the agent does not outlive the service
}

TEST(ServiceMain, RestartsOntoANewerBuildOnDisk) {
  struct TCase {
    bool Queued;  // the service manager took the restart
    bool Ok;
  } cases[] = {{true, true}, {false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Queued ? "restart queued" : "restart refused");
    TServiceFixture f;
    f.Manager.RestartQueued = c.Queued;
    f.Logind.Seat = {kUser, {1000}};
    const TTick start = f.Wait.Now;
    f.Wait.Step = [&](TTick ANow) {
      if (ANow >= start + 30'000) f.OnDisk = 413;  // an administrator's own dpkg put a new build there
      return false;
    };
    EXPECT_EQ(RunServiceMain(f.SetupWithUpdates()), c.Ok);
    // The disk is looked at once a minute: the first look after the new build is at a minute.
    EXPECT_EQ(f.Wait.Now, start + kOnDiskCheckMs);
    EXPECT_TRUE(f.Logged("Update: tovik build 413 is on disk (running 412); restarting the service"));
    EXPECT_EQ(f.Manager.Notes, (std::vector<std::string>{"ready", "stopping", "restart"}));
    EXPECT_EQ(f.Agents.Events.back(), "terminate 100");
    EXPECT_EQ(f.Logged("Update: the service could not ask for its own restart; ending with a failure instead"),
              !c.Queued);
  }
}

}  // namespace
}  // namespace tovik
