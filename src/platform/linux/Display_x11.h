// The X11 display backend (Display_x11.cpp) and the X11 parts it hands out, each in a file of its own:
// the screen (TovikCapture_x11.cpp: MIT-SHM grab, plain copy, DAMAGE change watch, XFixes pointer,
// RandR monitors), XTest injection (TovikInput_xtest.cpp) and the key tables (TovikKeys_x11.cpp).
// For the chooser (Display_linux.cpp), the agent's broker desktop and the platform tests.
#pragma once

#include <memory>

#include "media/TovikDisplay.h"

namespace tovik {

// The backend of the X display named by $DISPLAY. Never null; its parts are null while the display
// cannot be reached.
std::unique_ptr<IDisplayBackend> CreateX11Display(TDisplayDeps ADeps);

// A screen on a connection of its own whose pictures blank AOwnWindows' blanked entries (not null) and
// whose capturers aim at AArea (not null; shared with the display's injectors); nullptr when the display
// cannot be reached.
std::shared_ptr<IScreenBackend> OpenX11Screen(std::shared_ptr<const TOwnWindows> AOwnWindows,
                                              std::shared_ptr<TCaptureArea> AArea);

// An XTest injector on a connection of its own that finds our windows in AOwnWindows (not null) and maps
// picture points onto the monitor AArea says is shown (not null); nullptr when the display cannot be
// reached or has no XTest.
std::unique_ptr<IInputInjector> OpenXTestInjector(std::shared_ptr<const TOwnWindows> AOwnWindows,
                                                  std::shared_ptr<const TCaptureArea> AArea);

}  // namespace tovik
