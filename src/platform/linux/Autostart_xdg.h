// Starting with the desktop on Linux: an XDG autostart entry ("tovik.desktop" in the autostart folder
// beside the per-user settings folder, $XDG_CONFIG_HOME/autostart) that starts the program file with
// "/tray" when the user signs in. It counts as on while the entry exists. IAutostart::Create picks it.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "app/TovikAutostart.h"

namespace tovik {

// The Exec line of the entry: the program path in double quotes (with ", `, $ and \ escaped as the
// desktop entry format asks) followed by " /tray". Empty for a path with a line break or a NUL.
std::string AutostartExec(const std::string& AProgramFile);

class TXdgAutostart final : public IAutostart {
 public:
  // AFolder: the autostart folder (created when needed).
  TXdgAutostart(std::string AFolder, std::string AProgramFile);
  // The autostart folder for a per-user settings folder ".../Tovik": ".../autostart".
  static std::string FolderFor(const std::string& AUserFolder);
  bool Enabled() const override;
  std::string SetEnabled(bool AOn) override;
  std::string EntryPath() const { return FFolder + "/tovik.desktop"; }

 private:
  std::string FFolder;
  std::string FProgram;
};

}  // namespace tovik
