#include "app/TovikMainUpdater.h"

#include <stdexcept>

namespace tovik {

TMainUpdater::TMainUpdater(const TUpdaterSetup& ASetup, TDeps ADeps, ITimedDriver& ADriver, TWindow AWindow,
                           bool ACheckAtOnce)
    : FDriver(ADriver),
      FWindow(std::move(AWindow)),
      FSystem(std::move(ADeps.System)),
      FIdleLook(1000, [this](TTick ANow) { InstallWhenIdle(ANow); }) {
  if (!FSystem || !ADeps.Http || !ADeps.Post)
    throw std::invalid_argument("TMainUpdater needs HTTP, the system and Post");
  TUpdaterThreads threads;
  threads.Start = std::move(ADeps.StartWorker);
  // On the check's worker: the outcome goes to the GUI thread and is taken there at the driver's time,
  // unless this object is gone by then (the program is ending).
  threads.Post = [post = std::move(ADeps.Post), alive = std::weak_ptr<bool>(FAlive),
                  driver = &FDriver](std::function<void(TTick)> AFinish) {
    post([alive, driver, AFinish = std::move(AFinish)] {
      if (!alive.lock()) return;
      AFinish(driver->Now());
      driver->Rearm();  // the next automatic check moved
    });
  };
  FUpdater = std::make_unique<TUpdater>(ASetup, std::move(ADeps.Http), *FSystem, std::move(threads),
                                        std::move(ADeps.Log), std::move(ADeps.Wall), FDriver.Now());
  if (ACheckAtOnce) FUpdater->CheckNow(FDriver.Now());
  FIdleLook.Start(FDriver.Now());
  FOnDriver.Timed(FDriver, *FUpdater);
  FOnDriver.Timed(FDriver, FIdleLook);
}

TMainUpdater::~TMainUpdater() {
  // Members go in reverse order: off the driver, then the liveness token (a late outcome is dropped),
  // then the updater (its own token drops what its worker still brings), then the system.
}

std::string TMainUpdater::StatusText() const { return FUpdater->StatusText(FDriver.Now()); }

bool TMainUpdater::Ready() const { return FUpdater->Ready(); }

void TMainUpdater::CheckNow() {
  FUpdater->CheckNow(FDriver.Now());
  FDriver.Rearm();
}

bool TMainUpdater::Install(const std::string& AParams) { return FUpdater->Install(AParams, FDriver.Now()); }

bool TMainUpdater::InstallWhenIdle(TTick ANow) {
  const bool packaged = FUpdater->PackageInstalled(ANow);
  if (!FUpdater->Ready() && !packaged) return false;
  const TIdleFacts facts = FWindow.Facts ? FWindow.Facts() : TIdleFacts{};
  if (!UpdateMayInstall(facts, FUpdater->Handed())) return false;
  const std::string params = FWindow.RestartParams ? FWindow.RestartParams() : std::string();
  if (packaged ? !FUpdater->RestartOnNewBuild(params) : !FUpdater->Install(params, ANow)) return false;
  FIdleLook.Stop();
  if (FWindow.Close) FWindow.Close();
  return true;
}

}  // namespace tovik
