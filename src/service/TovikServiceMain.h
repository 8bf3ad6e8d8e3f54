// The support service's process ("tovik /service"): its main loop over the backends it is given.
//
// Every round runs the agent loop (TServiceLoop), the Remote Desktop keep and the update check, then
// waits for the stop signal, a logind change, the agent's end or the round's time (kServiceRoundMs;
// kAgentRelaunchGapMs at most while no agent runs, so that one that ended too soon is started again
// once the gap is over). The service reports itself ready and stopping to its service manager, ends
// with a failure when its loop fails (so that the manager starts it again), and asks the manager for
// its own restart when the update check found a newer build. The systemd adapter
// (platform/linux/ServiceModes_systemd.cpp) supplies the backends; tests run the loop on virtual time.
//
// Threads: the calling thread only (the update unit runs on a worker of the updater).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/TovikClock.h"
#include "service/TovikRdpKeep.h"
#include "service/TovikServiceHost.h"

namespace tovik {

class TServiceUpdater;

// What the service tells its service manager and asks of it (sd_notify and systemctl on Linux).
class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  // The service follows the seat ("READY=1" with its status line).
  virtual void Ready() = 0;
  // The service leaves its loop ("STOPPING=1").
  virtual void Stopping() = 0;
  // Asks for the service to be started again once this process has ended; false when it could not ask.
  virtual bool RequestRestart() = 0;
};

struct TServiceMainSetup {
  // All must outlive the call.
  ILogind* Logind = nullptr;
  IAgentLauncher* Launcher = nullptr;
  IServiceWait* Wait = nullptr;
  IServiceManager* Manager = nullptr;
  // The monotonic clock of the rounds.
  std::function<TTick()> Now;
  // The service log (called on this thread only).
  TServiceLogFn Log;
  TRdpKeep::TDeps Keep;
  // Makes the updater at the given time; none = no updates (the test seat without systemd).
  std::function<std::unique_ptr<TServiceUpdater>(TTick ANow)> MakeUpdater;
};

// Runs the service until the stop signal, a loop failure or a restart onto a new build; false when it
// must end with a failure (the loop failed, or the restart could not be asked for).
bool RunServiceMain(const TServiceMainSetup& ASetup);

}  // namespace tovik
