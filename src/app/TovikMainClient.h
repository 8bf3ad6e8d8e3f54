// TMainClientHost: the main window's network client and what comes with it, without Qt: the network
// backend (made by TPlatformServices::NetBackend, so a test hands in a fake one), the client on it, the
// seam that the window's logic sees (IMainClient) and the wiring of the client's events to that logic.
//
// The client is an ITimedObject: once it has started, the host puts it on the window's one driver
// (TQtTimedDriver) and lets data that arrives wake the driver; the host's destructor takes it off
// again before the client goes.
//
// Events: the handlers Wire sets are never called after the THooks it returns are gone or after the
// host's destructor has begun; the destructor clears every event of the client before it frees it.
//
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/TovikMainLogic.h"
#include "app/TovikSettings.h"
#include "base/TovikClock.h"
#include "base/TovikHooks.h"
#include "base/TovikTimed.h"
#include "net/TovikNet.h"
#include "net/TovikSocket.h"

namespace tovik {

class TMainClientHost {
 public:
  // What the window does besides the logic when client events arrive; each may be empty.
  struct TWindowHooks {
    // After an event that changes what the window shows (the test probe writes its status file).
    std::function<void()> Changed;
    // After the logic took a new relay status (the window's status bar shows its result).
    std::function<void()> RelayStatus;
    // One log line of the client.
    std::function<void(const std::string&)> Log;
  };

  // Makes the client for ARelay on ABackend (which must not be null) with the TCP fallback ports of
  // TcpPortsText. ADriver runs the client once it has started; it must outlive the host.
  TMainClientHost(std::unique_ptr<INetBackend> ABackend, const TRelayEndpoint& ARelay, ITimedDriver& ADriver);
  // Detaches the events, takes the client off the driver, then frees the client (which ends a live peer
  // link with BYE and says BYE to the relay) and the backend.
  ~TMainClientHost();
  TMainClientHost(const TMainClientHost&) = delete;
  TMainClientHost& operator=(const TMainClientHost&) = delete;

  TTovikClient& Client() { return *FClient; }
  const TTovikClient& Client() const { return *FClient; }
  IMainClient& Seam() { return *FSeam; }
  INetBackend& Backend() { return *FBackend; }

  // Gives the client the logic's unattended switch and wires its events to ALogic and AHooks. The
  // returned hooks clear those handlers again; ALogic and what AHooks reach must outlive them.
  [[nodiscard]] THooks Wire(TMainLogic& ALogic, TWindowHooks AHooks);
  // Removes every event handler of the client (the session's OnData too).
  void Unwire();
  // Starts the client at the driver's time and puts it on the driver. False, with the reason in
  // AError, when it cannot start.
  bool Start(std::string& AError);

 private:
  ITimedDriver& FDriver;
  std::unique_ptr<INetBackend> FBackend;
  std::unique_ptr<TTovikClient> FClient;
  std::unique_ptr<IMainClient> FSeam;
  THook FOnDriver;  // the client's place on the driver while it runs
};

}  // namespace tovik
