#include "service/TovikServiceMain.h"

#include <algorithm>
#include <exception>

#include "update/TovikServiceUpdate.h"

namespace tovik {

bool RunServiceMain(const TServiceMainSetup& ASetup) {
  const TServiceLogFn& log = ASetup.Log;
  TServiceLoop loop(*ASetup.Logind, *ASetup.Launcher, log);
  TRdpKeep keep(ASetup.Keep);
  std::unique_ptr<TServiceUpdater> updater = ASetup.MakeUpdater ? ASetup.MakeUpdater(ASetup.Now()) : nullptr;
  ASetup.Manager->Ready();
  log("Service started");
  bool ok = true;
  bool restart = false;
  try {
    for (;;) {
      loop.Round(ASetup.Now());
      keep.Check(ASetup.Now());
      if (updater && updater->UpdateCheck(ASetup.Now())) {
        restart = true;
        break;
      }
      const int round = ASetup.Wait->RoundMs();
      const int wait = loop.Agent() ? round : std::min<int>(round, kAgentRelaunchGapMs);
      if (ASetup.Wait->Wait(loop.Agent(), wait)) break;
    }
  } catch (const std::exception& e) {
    log(std::string("Service loop error: ") + e.what());
    ok = false;
  }
  ASetup.Manager->Stopping();
  log("Service stopping");
  loop.Shutdown();
  // Onto the new build: the manager starts the service again once this process has ended. Should the
  // restart not be queued, the failure exit makes systemd start it all the same (Restart=on-failure).
  if (restart && !ASetup.Manager->RequestRestart()) {
    log("Update: the service could not ask for its own restart; ending with a failure instead");
    ok = false;
  }
  return ok;
}

}  // namespace tovik
