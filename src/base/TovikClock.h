// The program's clock.
//
// TickMs() returns milliseconds of the monotonic clock. The network client and the frame transports do
// not read it: they take the time as a parameter (the client is an ITimedObject, base/TovikTimed.h)
// from their driver, which reads it here. Tests replace the source with a TManualClock and move time
// by hand (or let the tests' virtual-time driver jump it from deadline to deadline) instead of sleeping.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace tovik {

using TTick = std::uint64_t;

// Milliseconds of the monotonic clock (or of the installed manual clock). Thread-safe.
TTick TickMs();

// Milliseconds since 1970-01-01 UTC from the wall clock (or the manual clock's stamp). Thread-safe.
std::int64_t StampMs();

// A source of wall-clock stamps (milliseconds since 1970 UTC) for what must carry the date: versions of
// the saved-PC list, the time of the last update check, the start of an extra session. The composition
// root hands one in (TPlatformServices::WallStamp); nothing below it reads StampMs itself.
using TWallClock = std::function<std::int64_t()>;

// The time source of an object that is called without the time, through an interface of its own (a
// screen, a log sink): the composition root hands in the driver's clock, a test its virtual time. It
// must be safe to call on every thread that calls the object.
using TClockFn = std::function<TTick()>;

// A clock that tests move by hand. While one is alive it replaces the real clock process-wide;
// only one may be alive at a time. Construct and destroy it on the test's thread.
class TManualClock {
 public:
  explicit TManualClock(TTick start = 1'000'000, std::int64_t stamp = 1'700'000'000'000);
  ~TManualClock();
  TManualClock(const TManualClock&) = delete;
  TManualClock& operator=(const TManualClock&) = delete;

  TTick Now() const { return FNow.load(); }
  void Advance(TTick ms) { FNow += ms; FStamp += static_cast<std::int64_t>(ms); }
  void Set(TTick now) { FNow = now; }
  std::int64_t Stamp() const { return FStamp.load(); }

 private:
  std::atomic<TTick> FNow;
  std::atomic<std::int64_t> FStamp;
};

}  // namespace tovik
