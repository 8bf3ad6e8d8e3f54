// The display seam: what the desktop's display server (X11 today, Wayland later) gives this program,
// behind one object chosen once at start.
//
// IDisplayBackend hands out the parts that need the display server:
//   - the screen (IScreenBackend, media/TovikCapture.h): monitors, the two grabs, the change watch, the
//     pointer's shape and position, and which of our own windows a picture must not show;
//   - input injection (IInputInjector, media/TovikInput.h), which also tells whether injected input
//     would reach one of our own windows;
//   - what the viewer window's native key data means (IViewerKeys);
//   - the desktop's clipboard (IDesktopClipboard).
// Our own windows are kept in one TOwnWindows (base/TovikOwnWindows.h) that the composition root makes
// and gives the backend; the backend's screens and injectors read it.
//
// Choice: ChooseDisplay decides from XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY which kind of
// backend serves the session; IDisplayBackend::Create (defined by the platform library, with the list
// of the backends built in) applies it. Only the composition root calls Create, once, and hands the
// backend down; nothing below it makes a display part. The kind "none" (no display server at all, a
// host session without a screen) makes no backend: the owner holds a null pointer.
//
// Threads: the backend's own methods are called on the GUI thread. Each part says which thread uses
// it: a screen is used by one thread at a time (a host session's capture worker, the thumbnails on the
// GUI thread), its change watch reports on a thread of its own; an injector is used by the host
// session's thread; the viewer keys and the clipboard on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/TovikOwnWindows.h"
#include "media/TovikCapture.h"
#include "media/TovikInput.h"

namespace tovik {

// ---- the parts besides the screen and input -----------------------------------------------------------

// The window system's side of the viewer's key events: what its native key data means. On X11 the
// native key is the keysym and the scan code the hardware keycode. Const calls on the GUI thread.
class IViewerKeys {
 public:
  virtual ~IViewerKeys() = default;
  // The virtual key of a key event from its native data (QKeyEvent::nativeVirtualKey and
  // nativeScanCode); 0 when they say nothing, and the caller goes by Qt's key number.
  virtual int VirtualKeyOf(std::uint32_t ANativeKey, std::uint32_t AScanCode) const = 0;
};

// The desktop's clipboard as text (the CLIPBOARD selection on X11). GUI thread only.
class IDesktopClipboard {
 public:
  virtual ~IDesktopClipboard() = default;
  // The clipboard's text; none when it holds no text or cannot be read.
  virtual std::optional<std::string> Text() = 0;
  // Puts the text on the clipboard; errors are ignored.
  virtual void SetText(const std::string& AText) = 0;
  // From now on, AChanged runs after every change of the clipboard (also the ones SetText makes) until
  // Listen is called again or the clipboard object goes. An empty function stops listening.
  virtual void Listen(std::function<void()> AChanged) = 0;
};

// ---- the choice -------------------------------------------------------------------------------------

enum class TDisplayKind : std::uint8_t { dkNone, dkX11, dkWayland };

// The session's environment as far as the choice goes (an unset variable is empty).
struct TDisplayEnv {
  std::string SessionType;     // XDG_SESSION_TYPE: "x11", "wayland", "tty", ...
  std::string WaylandDisplay;  // WAYLAND_DISPLAY
  std::string Display;         // DISPLAY
};

struct TDisplayChoice {
  TDisplayKind Kind = TDisplayKind::dkNone;
  std::string Line;  // what was chosen and why, for the log
  bool operator==(const TDisplayChoice&) const = default;
};

// Which backend serves a session with environment AEnv, given the kinds built into this program
// (ABuilt). An X11 session with DISPLAY gets X11. A Wayland session (XDG_SESSION_TYPE, or
// WAYLAND_DISPLAY without a session type that says otherwise) gets the Wayland backend when one is
// built in and WAYLAND_DISPLAY names the compositor, otherwise X11 through XWayland when DISPLAY is set.
// Any other session type goes by DISPLAY alone. Without a display server the kind is none: no screen
// and no input for a helper. Pure.
TDisplayChoice ChooseDisplay(const TDisplayEnv& AEnv, std::span<const TDisplayKind> ABuilt);

// ---- the backend ------------------------------------------------------------------------------------

// What the composition root gives a display backend.
struct TDisplayDeps {
  // Our own windows, which the backend's screens blank and its injectors keep input out of. Null = an
  // empty list of the backend's own (a process that shows no window of its own, such as the agent).
  std::shared_ptr<const TOwnWindows> OwnWindows;
  // The window toolkit's clipboard (Qt's serves X11 and Wayland alike); none = no clipboard. Called on
  // the GUI thread.
  std::function<std::shared_ptr<IDesktopClipboard>()> Clipboard;
  // Where Create writes its one line about the choice; none = not logged.
  std::function<void(const std::string&)> Log;
};

class IDisplayBackend {
 public:
  virtual ~IDisplayBackend() = default;
  virtual TDisplayKind Kind() const = 0;
  // A screen with a display connection of its own (each host session and the thumbnails open their
  // own); nullptr when the display cannot be reached now.
  virtual std::shared_ptr<IScreenBackend> OpenScreen() = 0;
  // An injector with a connection of its own; nullptr when nothing can inject on this display.
  virtual std::unique_ptr<IInputInjector> OpenInjector() = 0;
  // What the viewer window's key events mean; null = Qt's key numbers only.
  virtual std::shared_ptr<const IViewerKeys> ViewerKeys() const = 0;
  // The desktop's clipboard; nullptr when there is none.
  virtual std::shared_ptr<IDesktopClipboard> OpenClipboard() = 0;

  // The backend ChooseDisplay picks for AEnv among those built in, after writing its line to
  // ADeps.Log; nullptr for the kind none. Defined by the platform library; called only by the
  // composition root.
  static std::unique_ptr<IDisplayBackend> Create(const TDisplayEnv& AEnv, TDisplayDeps ADeps);
};

}  // namespace tovik
