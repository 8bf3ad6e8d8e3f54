// The agent's process loop on virtual time (logind, the waiting and the broker's server are fakes),
// and what the agent is started with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/TovikAgent.h"
#include "service/TovikAgentLaunch.h"
#include "tests/support/ServiceFakes.h"

namespace tovik {
namespace {

const TSeatSession kUser{"2", 1000, "x11", "user", ":1"};
const TSeatSession kGreeter{"c1", 120, "x11", "greeter", ":0"};

struct TAgentFixture {
  test::TFakeLogind Logind;
  test::TFakeServiceWait Wait;
  test::TFakeBrokerServers Servers;
  std::vector<std::string> Log;

  TAgentSetup Setup(std::string AOwn = "2") {
    TAgentSetup s;
    s.Logind = &Logind;
    s.Wait = &Wait;
    s.OwnSession = std::move(AOwn);
    s.Log = [this](const std::string& l) { Log.push_back(l); };
    s.MakeServer = Servers.Factory();
    return s;
  }
};

TEST(Agent, LeavesWhenTheActiveSessionIsNoLongerItsOwn) {
  TAgentFixture f;
  f.Logind.Seat = {kUser, {1000}};
  f.Wait.Step = [&](TTick) {
    if (f.Wait.Waits.size() == 2) f.Logind.Seat = {kGreeter, {1000, 120}};  // the user locked the screen
    return false;
  };
  RunAgentMain(f.Setup());
  EXPECT_EQ(f.Log, (std::vector<std::string>{"Desktop broker started in session 2",
                                             "Desktop broker in session 2 exiting (active session now c1)"}));
  // The server serves the seat's users every round and is gone before the agent says it leaves.
  EXPECT_EQ(f.Servers.Events, (std::vector<std::string>{"start 1", "users 1 1000", "users 1 1000", "stop 1"}));
  EXPECT_EQ(f.Wait.Waits, (std::vector<int>{kAgentRoundMs, kAgentRoundMs}));
  EXPECT_EQ(f.Wait.WithAgent, (std::vector<bool>{false, false}));
}

TEST(Agent, StartsAServerThatEndedAgainEveryFiveRounds) {
  TAgentFixture f;
  f.Logind.Seat = {kUser, {1000}};
  std::vector<int> madeAtRound;  // the round (0 = the first) in which each further server was made
  int made = 1;
  f.Wait.Step = [&](TTick) {
    const int round = static_cast<int>(f.Wait.Waits.size());  // the round that comes next
    if (round == 1) f.Servers.Running = false;                // the first server fails
    if (f.Servers.Made != made) {
      made = f.Servers.Made;
      madeAtRound.push_back(round - 1);
    }
    if (round == 6) f.Servers.Running = true;  // the one made in round 5 runs
    return round == 12;
  };
  RunAgentMain(f.Setup());
  EXPECT_EQ(madeAtRound, std::vector<int>{5});
  EXPECT_EQ(f.Servers.Made, 2);
}

TEST(Agent, AServerThatDoesNotStartIsTriedInTheFirstRoundAndEveryFifth) {
  TAgentFixture f;
  f.Logind.Seat = {kUser, {1000}};
  f.Servers.Running = false;  // e.g. the broker folder cannot be made
  f.Wait.Step = [&](TTick) { return f.Wait.Waits.size() == 11; };
  RunAgentMain(f.Setup());
  // The first one at start, then rounds 0, 5 and 10.
  EXPECT_EQ(f.Servers.Made, 4);
}

TEST(Agent, StopsOnTheStopSignalAndSaysWhichSessionIsActiveThen) {
  struct TCase {
    std::optional<TSeatSession> ActiveAtStop;
    const char* Last;
  } cases[] = {
      {kUser, "Desktop broker in session 2 exiting (active session now 2)"},
      {std::nullopt, "Desktop broker in session 2 exiting (active session now none)"},
      {TSeatSession{"a\nb", 1, "x11", "user", ":5"}, "Desktop broker in session 2 exiting (active session now a?b)"},
  };
  for (const TCase& c : cases) {
    TAgentFixture f;
    f.Logind.Seat = {kUser, {1000}};
    f.Wait.Step = [&](TTick) {
      // The service switched agents: the seat changed and the stop signal came in the same second.
      f.Logind.Seat.Active = c.ActiveAtStop;
      return true;
    };
    RunAgentMain(f.Setup());
    ASSERT_FALSE(f.Log.empty());
    EXPECT_EQ(f.Log.back(), c.Last);
    EXPECT_EQ(f.Servers.Events.back(), "stop 1");
  }
}

TEST(Agent, WithoutItsSessionOrAfterAnErrorItLeavesAndSaysSo) {
  TAgentFixture none;
  RunAgentMain(none.Setup(""));
  EXPECT_EQ(none.Log, std::vector<std::string>{"Agent could not read its session id"});
  EXPECT_EQ(none.Servers.Made, 0);

  TAgentFixture failing;
  failing.Logind.Seat = {kUser, {1000}};
  failing.Wait.Step = [&](TTick) {
    failing.Logind.Throw = "logind went away";
    return false;
  };
  RunAgentMain(failing.Setup());
  EXPECT_EQ(failing.Log, (std::vector<std::string>{"Desktop broker started in session 2",
                                                   "Desktop broker error: logind went away",
                                                   "Desktop broker in session 2 exiting (active session now 2)"}));
  EXPECT_EQ(failing.Servers.Events.back(), "stop 1");
}

TEST(AgentLaunch, XAuthorityIsTheXServersAuthArgument) {
  const std::vector<std::vector<std::string>> procs = {
      {"/usr/bin/xterm", "-display", ":10"},
      {"/usr/lib/xorg/Xorg", ":1", "-seat", "seat0", "-auth", "/var/run/lightdm/root/:1", "-nolisten", "tcp"},
      {"Xvfb", ":99", "-screen", "0", "640x480x24"},
  };
  EXPECT_EQ(XAuthorityFor(procs, ":1"), "/var/run/lightdm/root/:1");
  EXPECT_EQ(XAuthorityFor(procs, ":99"), "");  // a server without an authority file
  EXPECT_EQ(XAuthorityFor(procs, ":10"), "");  // names the display, has no authority argument
  EXPECT_EQ(XAuthorityFor(procs, ":2"), "");
  EXPECT_EQ(XAuthorityFor(procs, ""), "");
}

TEST(AgentLaunch, ProcessArgumentsFromACommandLine) {
  using namespace std::string_literals;
  struct TCase {
    std::string Line;
    std::vector<std::string> Args;
  } cases[] = {
      {"Xorg\0:1\0-auth\0/run/a\0"s, {"Xorg", ":1", "-auth", "/run/a"}},
      {"Xorg\0:1"s, {"Xorg", ":1"}},  // without the last NUL
      {"a\0\0b\0"s, {"a", "", "b"}},
      {"", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitProcessArgs(c.Line), c.Args);
  std::string many;
  for (int i = 0; i < 100; ++i) many += "x"s + '\0';
  EXPECT_EQ(SplitProcessArgs(many).size(), kMaxProcessArgs);
}

TEST(AgentLaunch, TheEnvironmentNamesTheSessionsDisplay) {
  const std::vector<std::string> service = {"PATH=/usr/bin", "DISPLAY=:9", "XAUTHORITY=/root/.Xauthority",
                                            "TOVIK_AGENT_SESSION=old", "DISPLAYX=keep", "LANG=C"};
  EXPECT_EQ(AgentEnvironment(service, kGreeter, "/var/run/lightdm/root/:0"),
            (std::vector<std::string>{"PATH=/usr/bin", "DISPLAYX=keep", "LANG=C", "DISPLAY=:0",
                                      "XAUTHORITY=/var/run/lightdm/root/:0", "TOVIK_AGENT_SESSION=c1"}));
  // A server without an authority file: no XAUTHORITY at all (not the service's own).
  EXPECT_EQ(AgentEnvironment(service, kUser, ""),
            (std::vector<std::string>{"PATH=/usr/bin", "DISPLAYX=keep", "LANG=C", "DISPLAY=:1",
                                      "TOVIK_AGENT_SESSION=2"}));
}

}  // namespace
}  // namespace tovik
