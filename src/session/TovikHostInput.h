// THostInputTracker: the helper's input on the helped PC, between the input receiver and the injector.
// It applies the input at a bounded rate (a per-tick budget and a bounded queue in which pointer moves
// are merged), keeps it away from this program's own windows, and remembers which buttons and keys it
// has pressed on the desktop, so that ReleaseAll can release them when the session ends (in the manner
// of an input-event tracker beside a remoting session).
//
// Ownership: owned by THostSide; owns the injector (none: input is taken and counted but reaches
// nothing). The log function is called with the tracker's two once-per-session lines.
//
// Time is a parameter: every call that needs it takes ANow, which never goes back.
//
// Threads: GUI thread only (the session's thread); the injector is called on it too.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/TovikTimed.h"
#include "session/TovikSessionIntf.h"

namespace tovik {

// The helper's input is applied at most kInputPerTick events per kInputTickMs (12,500 a second, far
// more than a person makes), so that a flood cannot keep the GUI thread (and with it the Stop button)
// busy. What arrives faster waits in a queue of at most kInputQueueMax events, in which a pointer move
// replaces the move queued just before it; what finds the queue full is not acknowledged, so the
// helper's program sends it again later.
inline constexpr TTick kInputTickMs = 8;
inline constexpr int kInputPerTick = 100;
inline constexpr std::size_t kInputQueueMax = 1000;

class THostInputTracker {
 public:
  // AInjector may be null. ALog: session log lines; none = not logged.
  THostInputTracker(std::unique_ptr<IHostInput> AInjector, TLogFn ALog, TTick ANow);
  THostInputTracker(const THostInputTracker&) = delete;
  THostInputTracker& operator=(const THostInputTracker&) = delete;

  // Takes one new event from the helper: applied now while this tick's budget lasts and nothing
  // waits, else queued. False when the queue is full: the event is not taken (and must not be
  // acknowledged). A batch of Take calls ends with EndBatch.
  bool Take(const TInputEvent& AEvent, TTick ANow);
  // Ends a batch: flushes the injector once when any event was applied since the last flush. True
  // when it did (the pointer may have moved, which a screen's change report does not show).
  bool EndBatch();

  // The input tick: due every kInputTickMs from the first event that had to wait, while any waits;
  // kNoDeadline otherwise.
  TTick NextDeadline() const { return FTimer.Due(); }
  // Runs the input tick when it is due at ANow: applies queued input within the budget, then ends
  // the batch. True when it flushed the injector.
  bool HandleTimeout(TTick ANow);

  // The session's end: drops the queued input and injects the releases of the buttons and keys
  // whose presses went on and were not released yet (a button at the last point passed on), then
  // flushes once. Injects nothing when nothing is held.
  void ReleaseAll();

  std::size_t Queued() const { return FQueue.size(); }

 private:
  void RefillBudget(TTick ANow);
  void Apply(const TInputEvent& AEvent);
  // Whether an event may reach the desktop: pointer events on our own windows and keys while one of
  // them has the focus stay here. A release follows its press: a release whose press stayed here
  // stays too, and one whose press went on goes on (at the last point passed on when it is over our
  // window), so that no button or key is left down. May move AEvent's point.
  bool PassOwnWindows(TInputEvent& AEvent);
  void Log(const std::string& AText) const;

  std::unique_ptr<IHostInput> FInjector;
  TLogFn FLog;
  TPeriodicTick FTimer{kInputTickMs};  // runs while input waits
  // Input waiting for its turn, and what may still be applied before the next refill.
  std::deque<TInputEvent> FQueue;
  int FBudget = kInputPerTick;
  TTick FBudgetSince;
  int FApplied = 0;  // events applied since the last EndBatch
  bool FFloodLogged = false;
  bool FOwnWindowsLogged = false;
  // Buttons (bit per button 0..2) and keys (by virtual key) whose press went on or stayed here, and
  // the last pointer point passed on.
  std::uint8_t FButtonsDown = 0;
  std::uint8_t FButtonsKept = 0;
  std::bitset<65536> FKeysDown;
  std::bitset<65536> FKeysKept;
  TPoint FLastPointer;
};

}  // namespace tovik
