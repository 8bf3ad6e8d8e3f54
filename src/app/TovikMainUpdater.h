// TMainUpdater: the main window's updater, wired into the program, without Qt. It owns the updater
// (TUpdater, update/TovikUpdate.h) and what the updater asks of the system, puts the updater on the
// window's one driver (its automatic checks), hands a check's outcome back on the GUI thread at the
// driver's time, and is the IUpdaterPort that the settings dialog and "Install now" use. Once a build
// is ready, or the service has put a packaged copy's new build on disk, it looks once a second whether
// the PC is idle and then installs and closes the program by itself.
//
// Events: the window's hooks (TWindow) are called only from the driver's rounds, never after the
// destructor has begun; an outcome that comes back after that is dropped.
//
// Ownership: the window owns it; the driver must outlive it. Threads: GUI thread only (APost is the
// one way in from the check's worker).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/TovikMainUpdates.h"
#include "app/TovikUpdaterPort.h"
#include "base/TovikClock.h"
#include "base/TovikHooks.h"
#include "base/TovikTimed.h"
#include "update/TovikHttp.h"
#include "update/TovikUpdate.h"

namespace tovik {

class TMainUpdater final : public IUpdaterPort {
 public:
  // What the updater needs of the window.
  struct TWindow {
    // What the window knows now, for the decision to install by itself.
    std::function<TIdleFacts()> Facts;
    // The window-state switches for the new program (RestartParameters).
    std::function<std::string()> RestartParams;
    // The new program is starting: the window closes for good (after the current round).
    std::function<void()> Close;
  };
  struct TDeps {
    std::shared_ptr<IHttpClient> Http;
    std::unique_ptr<IUpdateSystem> System;
    // Runs a call on the GUI thread, from any thread; calls posted while the program ends may be dropped.
    std::function<void(std::function<void()>)> Post;
    TUpdateLog Log;
    TWallClock Wall;
    // Starts the check's worker (default: a thread of its own; tests run it at once).
    std::function<void(std::function<void()>)> StartWorker;
  };

  // ADeps.Http, System and Post must be set. ACheckAtOnce: look for a new version now rather than
  // 2 minutes after start.
  TMainUpdater(const TUpdaterSetup& ASetup, TDeps ADeps, ITimedDriver& ADriver, TWindow AWindow, bool ACheckAtOnce);
  ~TMainUpdater() override;
  TMainUpdater(const TMainUpdater&) = delete;
  TMainUpdater& operator=(const TMainUpdater&) = delete;

  TUpdater& Updater() { return *FUpdater; }

  // IUpdaterPort, at the driver's time.
  std::string StatusText() const override;
  bool Ready() const override;
  void CheckNow() override;
  bool Install(const std::string& AParams) override;

  // The look that runs once a second: installs a ready build (or restarts onto the service's) when the
  // window's facts say the PC is idle; true when the program closes for it.
  bool InstallWhenIdle(TTick ANow);

 private:
  ITimedDriver& FDriver;
  TWindow FWindow;
  std::unique_ptr<IUpdateSystem> FSystem;
  std::unique_ptr<TUpdater> FUpdater;
  TPeriodicTask FIdleLook;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  THooks FOnDriver;  // last: off the driver before anything else goes
};

}  // namespace tovik
