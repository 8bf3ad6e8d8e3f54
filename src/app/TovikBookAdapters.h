// The saved-PC sync engine's view of the network client and of the clock.
//
// Threads: the client's thread (the GUI thread in the program).
#pragma once

#include <string_view>

#include "base/TovikClock.h"
#include "base/TovikTimed.h"
#include "book/TovikBook.h"
#include "net/TovikNet.h"

namespace tovik {

// The relay channel of a TTovikClient. The client must outlive the adapter.
class TClientBookRelay final : public IBookRelay {
 public:
  explicit TClientBookRelay(TTovikClient& AClient) : FClient(AClient) {}
  bool Available() const override { return FClient.RelaySecure(); }
  bool Send(std::string_view ALine) override { return FClient.SendBookCommand(ALine); }

 private:
  TTovikClient& FClient;
};

// The engine's clock in the program: ticks from the window's one driver (the round's time, or the
// time of an event outside a round), stamps from the wall clock the composition root handed in. The
// driver must outlive the adapter; AWall must be set.
class TDriverBookClock final : public IBookClock {
 public:
  TDriverBookClock(const ITimedDriver& ADriver, TWallClock AWall) : FDriver(ADriver), FWall(std::move(AWall)) {}
  TTick Tick() const override { return FDriver.Now(); }
  std::int64_t Stamp() const override { return FWall(); }

 private:
  const ITimedDriver& FDriver;
  TWallClock FWall;
};

}  // namespace tovik
