// Hooks: what an owner installed on another object, undone when the hook goes.
//
// An owner that sets a handler on an event of another object (a std::function field such as
// TTovikClient::OnBook), or puts a timed object on a driver, keeps the undo as a THook. Destroying the
// hook clears the handler or takes the object off the driver. Kept as members, hooks go before the
// members declared ahead of them: a handler declared after everything it reaches is gone before any of
// that, and a place on a driver is given up before its object goes, with no hand-kept order in a
// destructor. An event handler set through a hook is never called after the hook's owner's destructor
// has begun.
//
// Threads: the thread of the objects hooked (the GUI thread in the program).
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "base/TovikTimed.h"

namespace tovik {

class THook {
 public:
  THook() = default;
  explicit THook(std::function<void()> AUndo) : FUndo(std::move(AUndo)) {}
  // Sets AEvent to AHandler; the hook clears it again. AEvent must outlive the hook.
  template <class TEvent, class THandler>
  static THook Event(TEvent& AEvent, THandler&& AHandler) {
    AEvent = std::forward<THandler>(AHandler);
    return THook([&AEvent] { AEvent = nullptr; });
  }
  // Adds AObject to ADriver; the hook removes it again. Both must outlive the hook.
  static THook Timed(ITimedDriver& ADriver, ITimedObject& AObject) {
    ADriver.Add(AObject);
    return THook([&ADriver, &AObject] { ADriver.Remove(AObject); });
  }

  THook(THook&& AOther) noexcept : FUndo(std::exchange(AOther.FUndo, nullptr)) {}
  THook& operator=(THook&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FUndo = std::exchange(AOther.FUndo, nullptr);
    }
    return *this;
  }
  THook(const THook&) = delete;
  THook& operator=(const THook&) = delete;
  ~THook() { Reset(); }

  // Undoes now; later calls do nothing.
  void Reset() {
    if (std::function<void()> undo = std::exchange(FUndo, nullptr)) undo();
  }
  bool Active() const { return static_cast<bool>(FUndo); }

 private:
  std::function<void()> FUndo;
};

// Several hooks as one; undone newest first.
class THooks {
 public:
  THooks() = default;
  THooks(THooks&& AOther) noexcept : FHooks(std::exchange(AOther.FHooks, {})) {}
  THooks& operator=(THooks&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FHooks = std::exchange(AOther.FHooks, {});
    }
    return *this;
  }
  THooks(const THooks&) = delete;
  THooks& operator=(const THooks&) = delete;
  ~THooks() { Reset(); }

  void Add(THook AHook) { FHooks.push_back(std::move(AHook)); }
  // Takes over AOther's hooks (they are undone after the ones added later).
  void Add(THooks&& AOther) {
    for (THook& h : AOther.FHooks) FHooks.push_back(std::move(h));
    AOther.FHooks.clear();
  }
  template <class TEvent, class THandler>
  void Event(TEvent& AEvent, THandler&& AHandler) {
    Add(THook::Event(AEvent, std::forward<THandler>(AHandler)));
  }
  void Timed(ITimedDriver& ADriver, ITimedObject& AObject) { Add(THook::Timed(ADriver, AObject)); }

  void Reset() {
    while (!FHooks.empty()) {
      THook last = std::move(FHooks.back());
      FHooks.pop_back();
      last.Reset();
    }
  }
  std::size_t Size() const { return FHooks.size(); }

 private:
  std::vector<THook> FHooks;
};

}  // namespace tovik
