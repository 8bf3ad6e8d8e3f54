// The choice of the display backend.
#include "media/TovikDisplay.h"

#include <algorithm>

#include "base/TovikBytes.h"

namespace tovik {

TDisplayChoice ChooseDisplay(const TDisplayEnv& AEnv, std::span<const TDisplayKind> ABuilt) {
  const auto built = [ABuilt](TDisplayKind AKind) {
    return std::find(ABuilt.begin(), ABuilt.end(), AKind) != ABuilt.end();
  };
  const bool x11Session = SameTextAscii(AEnv.SessionType, "x11");
  const bool waylandSession =
      SameTextAscii(AEnv.SessionType, "wayland") || (!x11Session && !AEnv.WaylandDisplay.empty());
  const bool haveX = !AEnv.Display.empty() && built(TDisplayKind::dkX11);
  if (!waylandSession) {
    if (haveX) return {TDisplayKind::dkX11, "Display: X11"};
    return {TDisplayKind::dkNone, "Display: none (no DISPLAY): no screen or input for a helper"};
  }
  if (built(TDisplayKind::dkWayland) && !AEnv.WaylandDisplay.empty())
    return {TDisplayKind::dkWayland, "Display: Wayland"};
  if (haveX) {
    const char* why = built(TDisplayKind::dkWayland) ? "a Wayland session without WAYLAND_DISPLAY"
                                                     : "a Wayland session; no Wayland backend is built in";
    return {TDisplayKind::dkX11, std::string("Display: X11 through XWayland (") + why + ")"};
  }
  return {TDisplayKind::dkNone, "Display: none (a Wayland session without XWayland): no screen or input for a helper"};
}

}  // namespace tovik
