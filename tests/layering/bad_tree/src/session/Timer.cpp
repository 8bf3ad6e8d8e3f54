// Reads the clock where time is a parameter.
#include "base/TovikClock.h"

namespace tovik {
// TickMs() in a comment is fine.
TTick Later() { return TickMs() + 100; }
}  // namespace tovik
