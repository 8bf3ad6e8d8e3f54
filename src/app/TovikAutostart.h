// Starting with the desktop: an entry that starts the program file in tray mode when the user signs
// in. It counts as on while the entry exists.
//
// Behind IAutostart so that the main window's logic and its tests need no desktop; the composition
// root picks the backend (an XDG autostart entry on Linux: platform/linux/Autostart_xdg.h).
// Threads: GUI thread only.
#pragma once

#include <memory>
#include <string>

namespace tovik {

class IAutostart {
 public:
  virtual ~IAutostart() = default;
  virtual bool Enabled() const = 0;
  // Writes or removes the entry; "" or the error text. Removing a missing entry succeeds.
  virtual std::string SetEnabled(bool AOn) = 0;
  // The entry of the desktop this program was built for, for the per-user settings folder AUserFolder
  // and the program file to start. Defined by the platform library.
  static std::unique_ptr<IAutostart> Create(const std::string& AUserFolder, const std::string& AProgramFile);
};

}  // namespace tovik
