// Fakes of the support service's surroundings, shared by the service tests: the display a desktop
// broker serves, logind, the agent launcher, the waiting between rounds on virtual time, the service
// manager and the broker's server.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/TovikAgent.h"
#include "service/TovikBroker.h"
#include "service/TovikServiceHost.h"
#include "service/TovikServiceMain.h"

namespace tovik::test {

// A display with the monitors it is given. Records every area set, capture, input and marker change;
// a capture answers CaptureReply(AFull) when set, else Update. OnCall (when set) sees each call first,
// for checks at the moment of the call. Not thread-safe: one connection's thread uses it, and the test
// reads what it recorded between requests or after that thread ends.
struct TFakeBrokerDesktop final : IBrokerDesktop {
  enum class TCall { cSetArea, cCapture, cInput, cMarker };
  std::vector<TMonitorInfo> Mons{{"A", {0, 0, 1920, 1080}, true}, {"B", {1920, 0, 1280, 1024}, false}};
  TBytes Update = BytesOf("tiles");
  std::function<TBytes(bool AFull)> CaptureReply;
  std::function<void(TCall ACall)> OnCall;

  std::vector<TRect> Areas;
  std::vector<TInputEvent> Injected;
  std::vector<bool> Markers;
  int Captures = 0;

  std::vector<TMonitorInfo> Monitors() override { return Mons; }
  void SetArea(const TRect& AArea) override {
    Seen(TCall::cSetArea);
    Areas.push_back(AArea);
  }
  TBytes CaptureUpdate(bool AFull) override {
    Seen(TCall::cCapture);
    ++Captures;
    return CaptureReply ? CaptureReply(AFull) : Update;
  }
  void InjectInput(const TInputEvent& AEvent) override {
    Seen(TCall::cInput);
    Injected.push_back(AEvent);
  }
  void ShowHelpedMarker(bool AOn) override {
    Seen(TCall::cMarker);
    Markers.push_back(AOn);
  }

 private:
  void Seen(TCall ACall) {
    if (OnCall) OnCall(ACall);
  }
};

// The seat as the test sets it; counts its reads. Throw (when set) raises from the next read, once.
struct TFakeLogind final : ILogind {
  TSeatState Seat;
  std::string Own;
  int Reads = 0;
  std::string Throw;
  TSeatState ReadSeat() override {
    ++Reads;
    if (!Throw.empty()) throw std::runtime_error(std::exchange(Throw, {}));
    return Seat;
  }
  std::string OwnSession() override { return Own; }
};

// Agents that run until the test ends them ("launch <session> <display>", "terminate <pid>" in Events).
struct TFakeAgents final : IAgentLauncher {
  struct TAgent final : IAgentProcess {
    long P;
    bool Alive = true;
    std::vector<std::string>* Events;
    TAgent(long p, std::vector<std::string>* e) : P(p), Events(e) {}
    long Pid() const override { return P; }
    bool Running() override { return Alive; }
    void Terminate() override {
      Alive = false;
      Events->push_back("terminate " + std::to_string(P));
    }
  };
  std::vector<std::string> Events;
  long NextPid = 100;
  bool Fail = false;
  TAgent* Last = nullptr;
  std::unique_ptr<IAgentProcess> Launch(const TSeatSession& S, std::string& AError) override {
    if (Fail) {
      AError = "Could not start the agent on " + S.Display;
      return nullptr;
    }
    Events.push_back("launch " + S.Id + " " + S.Display);
    auto a = std::make_unique<TAgent>(NextPid++, &Events);
    Last = a.get();
    return a;
  }
};

// Waiting on virtual time: each wait moves Now on by the time asked for, then Step runs at the new time
// (it may change the seat, end an agent, or raise) and says whether the stop signal came. A loop that
// never ends is stopped after MaxWaits waits, with a test failure.
struct TFakeServiceWait final : IServiceWait {
  TTick Now = 1'000'000;
  int Round = kServiceRoundMs;
  std::vector<int> Waits;                    // the longest wait asked for, each time
  std::vector<bool> WithAgent;               // whether an agent's end could wake it, each time
  std::function<bool(TTick ANow)> Step;
  std::size_t MaxWaits = 10'000;
  int RoundMs() const override { return Round; }
  bool Wait(IAgentProcess* AAgent, int AMaxMs) override {
    Waits.push_back(AMaxMs);
    WithAgent.push_back(AAgent != nullptr);
    Now += static_cast<TTick>(AMaxMs);
    if (Waits.size() >= MaxWaits) {
      ADD_FAILURE() << "the loop did not end";
      return true;
    }
    return Step ? Step(Now) : false;
  }
};

// The service manager's notes ("ready", "stopping", "restart") in order.
struct TFakeServiceManager final : IServiceManager {
  std::vector<std::string> Notes;
  bool RestartQueued = true;
  void Ready() override { Notes.push_back("ready"); }
  void Stopping() override { Notes.push_back("stopping"); }
  bool RequestRestart() override {
    Notes.push_back("restart");
    return RestartQueued;
  }
};

// The broker's servers an agent starts, numbered from 1 ("start 1", "users 1 1000,120", "stop 1").
struct TFakeBrokerServers {
  struct TServer final : IBrokerServer {
    TFakeBrokerServers* Owner;
    int N;
    TServer(TFakeBrokerServers* AOwner, int AN) : Owner(AOwner), N(AN) {}
    ~TServer() override { Owner->Events.push_back("stop " + std::to_string(N)); }
    void SetUsers(const std::vector<std::uint32_t>& AUids) override {
      std::string list;
      for (std::uint32_t u : AUids) list += (list.empty() ? "" : ",") + std::to_string(u);
      Owner->Events.push_back("users " + std::to_string(N) + " " + list);
    }
    bool Running() const override { return Owner->Running; }
  };
  std::vector<std::string> Events;
  int Made = 0;
  bool Running = true;  // whether the servers run (set false: the current one has ended)
  std::function<std::unique_ptr<IBrokerServer>()> Factory() {
    return [this]() -> std::unique_ptr<IBrokerServer> {
      Events.push_back("start " + std::to_string(++Made));
      return std::make_unique<TServer>(this, Made);
    };
  }
};

}  // namespace tovik::test
