// A timed object for the tests of the drivers of timed objects.
#pragma once

#include <functional>
#include <vector>

#include "base/TovikTimed.h"

namespace tovik::test {

// A timed object with one periodic tick that records when it ran.
struct TTicker final : ITimedObject {
  explicit TTicker(TTick period) : Tick(period) {}
  TPeriodicTick Tick;
  std::vector<TTick> Ran;
  std::function<void()> OnRun;
  TTick NextDeadline() const override { return Tick.Due(); }
  void HandleTimeout(TTick now) override {
    if (!Tick.Fire(now)) return;
    Ran.push_back(now);
    if (OnRun) OnRun();
  }
};

}  // namespace tovik::test
