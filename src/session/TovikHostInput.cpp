#include "session/TovikHostInput.h"

namespace tovik {

THostInputTracker::THostInputTracker(std::unique_ptr<IHostInput> AInjector, TLogFn ALog, TTick ANow)
    : FInjector(std::move(AInjector)), FLog(std::move(ALog)), FBudgetSince(ANow) {}

void THostInputTracker::Log(const std::string& AText) const {
  if (FLog) FLog(AText);
}

void THostInputTracker::RefillBudget(TTick ANow) {
  if (ANow < FBudgetSince + kInputTickMs) return;
  FBudgetSince = ANow;
  FBudget = kInputPerTick;
}

bool THostInputTracker::Take(const TInputEvent& AEvent, TTick ANow) {
  RefillBudget(ANow);
  if (FQueue.empty() && FBudget > 0) {
    --FBudget;
    ++FApplied;
    Apply(AEvent);
    return true;
  }
  if (!FTimer.Active()) FTimer.Start(ANow);
  bool taken = true, merged = false;
  if (AEvent.Kind == ikMove && !FQueue.empty() && FQueue.back().Kind == ikMove) {
    FQueue.back() = AEvent;  // only the pointer's latest place matters
    merged = true;
  } else if (FQueue.size() < kInputQueueMax) {
    FQueue.push_back(AEvent);
  } else {
    taken = false;
  }
  if ((merged || !taken) && !FFloodLogged) {
    FFloodLogged = true;
    Log("input arrives faster than it can be applied: pointer moves are merged, the rest waits for the "
        "helper to send it again");
  }
  return taken;
}

bool THostInputTracker::EndBatch() {
  const bool any = FApplied > 0;
  FApplied = 0;
  if (!any || !FInjector) return false;
  FInjector->Flush();
  return true;
}

bool THostInputTracker::HandleTimeout(TTick ANow) {
  if (!FTimer.Fire(ANow)) return false;
  RefillBudget(ANow);
  while (!FQueue.empty() && FBudget > 0) {
    const TInputEvent e = FQueue.front();
    FQueue.pop_front();
    --FBudget;
    ++FApplied;
    Apply(e);
  }
  if (FQueue.empty()) FTimer.Stop();
  return EndBatch();
}

void THostInputTracker::ReleaseAll() {
  FQueue.clear();
  FTimer.Stop();
  if (!FInjector || (FButtonsDown == 0 && FKeysDown.none())) return;
  for (int b = 0; b <= 2; ++b)
    if (FButtonsDown & (1u << b))
      FInjector->InjectInput(TInputEvent{0, ikButtonUp, static_cast<std::int16_t>(FLastPointer.X),
                                         static_cast<std::int16_t>(FLastPointer.Y), b});
  for (std::size_t k = 0; k < FKeysDown.size(); ++k)
    if (FKeysDown[k]) FInjector->InjectInput(TInputEvent{0, ikKeyUp, 0, 0, static_cast<std::int32_t>(k)});
  FButtonsDown = 0;
  FKeysDown.reset();
  FInjector->Flush();
}

void THostInputTracker::Apply(const TInputEvent& AEvent) {
  if (!FInjector) return;
  TInputEvent e = AEvent;
  if (!PassOwnWindows(e)) {
    if (!FOwnWindowsLogged) {
      FOwnWindowsLogged = true;
      Log("input to our own windows is not passed on");
    }
    return;
  }
  FInjector->InjectInput(e);
}

bool THostInputTracker::PassOwnWindows(TInputEvent& AEvent) {
  const auto ownAt = [&] { return FInjector->IsOwnWindowAt(TPoint{AEvent.X, AEvent.Y}); };
  // Buttons 0..2 press and release; other numbers are plain moves (TInputMapper::Map).
  const bool button =
      (AEvent.Kind == ikButtonDown || AEvent.Kind == ikButtonUp) && AEvent.Data >= 0 && AEvent.Data <= 2;
  const std::uint8_t bit = button ? static_cast<std::uint8_t>(1u << AEvent.Data) : 0;
  switch (AEvent.Kind) {
    case ikMove:
    case ikWheel:
    case ikButtonDown: {
      if (ownAt()) {
        // A second press of a button that is down elsewhere is dropped like any other, but the
        // button's release must still go on.
        if (!(FButtonsDown & bit)) FButtonsKept |= bit;
        return false;
      }
      FButtonsKept &= static_cast<std::uint8_t>(~bit);
      FButtonsDown |= bit;
      FLastPointer = TPoint{AEvent.X, AEvent.Y};
      return true;
    }
    case ikButtonUp: {
      if (FButtonsDown & bit) {
        // The press went on: so does the release, where the pointer last went when this point is on
        // our window.
        FButtonsDown &= static_cast<std::uint8_t>(~bit);
        if (ownAt()) {
          AEvent.X = static_cast<std::int16_t>(FLastPointer.X);
          AEvent.Y = static_cast<std::int16_t>(FLastPointer.Y);
        } else {
          FLastPointer = TPoint{AEvent.X, AEvent.Y};
        }
        return true;
      }
      if (FButtonsKept & bit) {
        FButtonsKept &= static_cast<std::uint8_t>(~bit);  // its press stayed here: so does the release
        return false;
      }
      if (ownAt()) return false;
      FLastPointer = TPoint{AEvent.X, AEvent.Y};
      return true;
    }
    case ikKeyDown:
    case ikKeyUp: {
      const auto key = static_cast<std::uint16_t>(AEvent.Data & 0xFFFF);
      if (AEvent.Kind == ikKeyUp) {
        // A key that went down elsewhere is always released; one whose press stayed here stays too.
        if (FKeysDown[key]) {
          FKeysDown[key] = false;
          return true;
        }
        if (FKeysKept[key]) {
          FKeysKept[key] = false;
          return false;
        }
        return !FInjector->OwnWindowHasFocus();
      }
      if (FInjector->OwnWindowHasFocus()) {
        if (!FKeysDown[key]) FKeysKept[key] = true;
        return false;
      }
      FKeysKept[key] = false;
      FKeysDown[key] = true;
      return true;
    }
    default:
      return true;  // no step for the injector
  }
}

}  // namespace tovik
