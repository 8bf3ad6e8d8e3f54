// The host's input tracker on its own: the budget and the queue with merged pointer moves, the input
// tick, and the release of what went on at the session's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "session/TovikHostInput.h"
#include "tests/support/SessionFakes.h"

namespace tovik::test {
namespace {

constexpr TTick kT0 = 1'000'000;
const std::string kFloodLine =
    "input arrives faster than it can be applied: pointer moves are merged, the rest waits for the helper to send "
    "it again";

struct TTrackerFixture {
  std::unique_ptr<TRecordingInput> Make() {
    auto in = std::make_unique<TRecordingInput>();
    Injected = in->Events;
    Own = in->Own;
    return in;
  }
  TTrackerFixture() : Tracker(Make(), [this](const std::string& s) { Log.push_back(s); }, kT0) {}

  // One batch of events at ATime, numbered on from the last; false when any was not taken.
  bool Batch(TTick ATime, int ACount, std::uint8_t AKind, std::int16_t AX = 10, std::int16_t AY = 10,
             std::int32_t AData = 'A') {
    // The ticks that fell due before come first, as the session's driver runs them.
    while (Tracker.NextDeadline() <= ATime) Tracker.HandleTimeout(Tracker.NextDeadline());
    bool all = true;
    for (int i = 0; i < ACount; ++i) all &= Tracker.Take(TInputEvent{++Seq, AKind, AX, AY, AData}, ATime);
    Tracker.EndBatch();
    return all;
  }
  std::vector<std::tuple<int, int, int, int>> Since(std::size_t AFrom) const {
    std::vector<std::tuple<int, int, int, int>> out;
    for (std::size_t i = AFrom; i < Injected->size(); ++i) {
      const TInputEvent& e = (*Injected)[i];
      out.emplace_back(e.Kind, e.X, e.Y, e.Data);
    }
    return out;
  }
  std::size_t Lines(const std::string& ALine) const {
    return static_cast<std::size_t>(std::count(Log.begin(), Log.end(), ALine));
  }

  std::shared_ptr<std::vector<TInputEvent>> Injected;
  std::shared_ptr<TFakeOwnWindows> Own;
  std::vector<std::string> Log;
  std::uint32_t Seq = 0;
  THostInputTracker Tracker;
};

// What arrives within the budget is applied at once; what comes faster waits (pointer moves merged
// into the move queued just before), and what finds the queue full is not taken. The budget comes
// back kInputTickMs after it was last filled, and the input tick runs from the first event that waited.
TEST(HostInput, TakeAppliesWithinTheBudgetAndQueuesTheRest) {
  struct TBurst {
    TTick At;  // ms after the start
    int Count;
    std::uint8_t Kind;
  };
  struct TCase {
    const char* Name;
    std::vector<TBurst> Bursts;
    std::size_t Injected, Queued;
    std::optional<TTick> Due;  // ms after the start; none: no input tick
    bool AllTaken;
    bool Flood;  // the flood line was logged (once)
  };
  constexpr int kFull = kInputPerTick + static_cast<int>(kInputQueueMax);  // fills the budget and the queue
  const TCase cases[] = {
      {"within the budget", {{0, kInputPerTick, ikKeyDown}}, kInputPerTick, 0, std::nullopt, true, false},
      {"beyond the budget", {{0, kInputPerTick + 50, ikKeyDown}}, kInputPerTick, 50, kInputTickMs, true, false},
      {"moves behind are merged into one", {{0, kInputPerTick, ikKeyDown}, {0, 50, ikMove}}, kInputPerTick, 1,
       kInputTickMs, true, true},
      {"only a move right after a move merges",
       {{0, kInputPerTick, ikKeyDown}, {0, 2, ikMove}, {0, 1, ikKeyDown}, {0, 2, ikMove}}, kInputPerTick, 3,
       kInputTickMs, true, true},
      {"a full queue takes nothing more", {{0, kFull, ikKeyDown}, {0, 1, ikKeyDown}}, kInputPerTick, kInputQueueMax,
       kInputTickMs, false, true},
      {"a full queue still merges a move", {{0, kFull - 1, ikKeyDown}, {0, 3, ikMove}}, kInputPerTick,
       kInputQueueMax, kInputTickMs, true, true},
      {"no refill before kInputTickMs; the tick starts with the first wait",
       {{0, kInputPerTick, ikKeyDown}, {kInputTickMs - 1, 1, ikKeyDown}}, kInputPerTick, 1, 2 * kInputTickMs - 1, true,
       false},
      {"a refill after kInputTickMs", {{0, kInputPerTick, ikKeyDown}, {kInputTickMs, kInputPerTick, ikKeyDown}},
       2 * kInputPerTick, 0, std::nullopt, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTrackerFixture f;
    bool all = true;
    for (const TBurst& b : c.Bursts) all &= f.Batch(kT0 + b.At, b.Count, b.Kind);
    EXPECT_EQ(f.Injected->size(), c.Injected);
    EXPECT_EQ(f.Tracker.Queued(), c.Queued);
    EXPECT_EQ(f.Tracker.NextDeadline(), c.Due ? kT0 + *c.Due : kNoDeadline);
    EXPECT_EQ(all, c.AllTaken);
    EXPECT_EQ(f.Lines(kFloodLine), c.Flood ? 1u : 0u);
  }
}

// The input tick applies the queue in order, a budget at a time, flushes once per tick that applied
// something, and stops when the queue is empty.
TEST(HostInput, TheTickAppliesTheQueueInOrderAndStopsWhenItIsEmpty) {
  TTrackerFixture f;
  ASSERT_TRUE(f.Batch(kT0, kInputPerTick + 250, ikKeyDown));
  EXPECT_EQ(f.Own->Flushes, 1);
  struct TStep {
    TTick At;
    bool Flushed;
    std::size_t Injected;
    TTick Due;
  } const steps[] = {
      {kT0 + kInputTickMs - 1, false, kInputPerTick, kT0 + kInputTickMs},
      {kT0 + kInputTickMs, true, 2 * kInputPerTick, kT0 + 2 * kInputTickMs},
      {kT0 + 2 * kInputTickMs, true, 3 * kInputPerTick, kT0 + 3 * kInputTickMs},
      {kT0 + 3 * kInputTickMs, true, kInputPerTick + 250, kNoDeadline},
  };
  int flushes = f.Own->Flushes;
  for (const TStep& s : steps) {
    EXPECT_EQ(f.Tracker.HandleTimeout(s.At), s.Flushed) << s.At - kT0;
    flushes += s.Flushed ? 1 : 0;
    EXPECT_EQ(f.Own->Flushes, flushes) << s.At - kT0;
    EXPECT_EQ(f.Injected->size(), s.Injected) << s.At - kT0;
    EXPECT_EQ(f.Tracker.NextDeadline(), s.Due) << s.At - kT0;
  }
  for (std::size_t i = 0; i < f.Injected->size(); ++i) EXPECT_EQ((*f.Injected)[i].Seq, i + 1);
}

// ReleaseAll releases exactly the buttons and keys whose presses went on and are still down: a button
// where the pointer last went on, never what stayed on our own windows or still waits in the queue.
// A second call releases nothing.
TEST(HostInput, ReleaseAllReleasesExactlyWhatWentOn) {
  struct TStep {
    std::uint8_t Kind;
    std::int16_t X, Y;
    std::int32_t Data;
    bool Focus = false;  // one of our windows has the keyboard focus
  };
  using TInjected = std::vector<std::tuple<int, int, int, int>>;
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    TInjected AtTheEnd;
  };
  // Our own window covers picture pixels 100..149 both ways.
  const TCase cases[] = {
      {"nothing pressed", {{ikMove, 10, 10, 0}, {ikWheel, 20, 20, 120}}, {}},
      {"a button, released where the pointer last went", {{ikButtonDown, 10, 10, 0}, {ikMove, 30, 40, 0}},
       {{ikButtonUp, 30, 40, 0}}},
      {"buttons in order, then keys in order",
       {{ikKeyDown, 0, 0, 162}, {ikButtonDown, 10, 10, 2}, {ikKeyDown, 0, 0, 'A'}, {ikButtonDown, 12, 12, 0},
        {ikKeyDown, 0, 0, 'B'}, {ikKeyUp, 0, 0, 'B'}},
       {{ikButtonUp, 12, 12, 0}, {ikButtonUp, 12, 12, 2}, {ikKeyUp, 0, 0, 'A'}, {ikKeyUp, 0, 0, 162}}},
      {"the pointer on our window is not a place to release at",
       {{ikButtonDown, 10, 10, 1}, {ikMove, 120, 120, 0}}, {{ikButtonUp, 10, 10, 1}}},
      {"a press on our window stayed", {{ikButtonDown, 120, 120, 0}}, {}},
      {"a key pressed while our window had the focus stayed", {{ikKeyDown, 0, 0, 'A', true}}, {}},
      {"a release over our window went on already", {{ikButtonDown, 10, 10, 0}, {ikButtonUp, 120, 120, 0}}, {}},
      {"a key that went down elsewhere was released with the focus on our window",
       {{ikKeyDown, 0, 0, 'A'}, {ikKeyUp, 0, 0, 'A', true}}, {}},
      {"other button numbers are moves", {{ikButtonDown, 10, 10, 7}}, {}},
      {"a key code beyond 16 bits is released as its low 16 bits", {{ikKeyDown, 0, 0, 0x10041}},
       {{ikKeyUp, 0, 0, 'A'}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTrackerFixture f;
    f.Own->Rects = {TRect{100, 100, 50, 50}};
    for (const TStep& s : c.Steps) {
      f.Own->Focus = s.Focus;
      f.Batch(kT0, 1, s.Kind, s.X, s.Y, s.Data);
    }
    const std::size_t before = f.Injected->size();
    const int flushes = f.Own->Flushes;
    f.Tracker.ReleaseAll();
    EXPECT_EQ(f.Since(before), c.AtTheEnd);
    EXPECT_EQ(f.Own->Flushes, flushes + (c.AtTheEnd.empty() ? 0 : 1));
    const std::size_t after = f.Injected->size();
    f.Tracker.ReleaseAll();
    EXPECT_EQ(f.Injected->size(), after) << "released once";
  }
}

// Input still waiting when the session ends never reaches the desktop, not even later.
TEST(HostInput, ReleaseAllDropsTheQueue) {
  TTrackerFixture f;
  ASSERT_TRUE(f.Batch(kT0, kInputPerTick, ikMove));
  ASSERT_TRUE(f.Batch(kT0, 1, ikButtonDown));
  ASSERT_TRUE(f.Batch(kT0, 1, ikKeyDown));
  ASSERT_EQ(f.Tracker.Queued(), 2u);
  const std::size_t before = f.Injected->size();
  f.Tracker.ReleaseAll();
  EXPECT_EQ(f.Tracker.Queued(), 0u);
  EXPECT_EQ(f.Tracker.NextDeadline(), kNoDeadline);
  EXPECT_FALSE(f.Tracker.HandleTimeout(kT0 + kInputTickMs));
  EXPECT_EQ(f.Injected->size(), before) << "nothing applied and nothing released that never went on";
}

// Without an injector the input is still taken (and so acknowledged), within the same bounds.
TEST(HostInput, WithoutAnInjectorInputIsTakenAndGoesNowhere) {
  THostInputTracker t(nullptr, {}, kT0);
  for (std::uint32_t i = 1; i <= kInputPerTick + 1; ++i) EXPECT_TRUE(t.Take(TInputEvent{i, ikKeyDown, 0, 0, 'A'}, kT0));
  EXPECT_FALSE(t.EndBatch());
  EXPECT_EQ(t.Queued(), 1u);
  EXPECT_FALSE(t.HandleTimeout(kT0 + kInputTickMs));
  EXPECT_EQ(t.Queued(), 0u);
  t.ReleaseAll();
}

// Input kept away from our own windows is logged once per session, however much of it there is.
TEST(HostInput, InputKeptFromOurWindowsIsLoggedOnce) {
  TTrackerFixture f;
  f.Own->Rects = {TRect{100, 100, 50, 50}};
  f.Own->Focus = true;
  f.Batch(kT0, 3, ikMove, 120, 120, 0);
  f.Batch(kT0, 3, ikKeyDown);
  EXPECT_TRUE(f.Injected->empty());
  EXPECT_EQ(f.Lines("input to our own windows is not passed on"), 1u);
  EXPECT_EQ(f.Own->Flushes, 2) << "a batch that reached the filter still ends with a flush";
}

}  // namespace
}  // namespace tovik::test
