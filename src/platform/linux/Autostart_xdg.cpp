#include "platform/linux/Autostart_xdg.h"

#include <cerrno>

#include "base/TovikFiles.h"

namespace tovik {

std::string AutostartExec(const std::string& AProgramFile) {
  if (AProgramFile.empty() || AProgramFile.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return {};
  std::string quoted = "\"";
  for (char c : AProgramFile) {
    // Inside quotes the Exec key escapes these with a backslash; a string value escapes the backslash
    // itself once more.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    quoted += c;
  }
  return quoted + "\" /tray";
}

TXdgAutostart::TXdgAutostart(std::string AFolder, std::string AProgramFile)
    : FFolder(std::move(AFolder)), FProgram(std::move(AProgramFile)) {}

std::string TXdgAutostart::FolderFor(const std::string& AUserFolder) {
  const std::size_t slash = AUserFolder.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : AUserFolder.substr(0, slash)) + "/autostart";
}

bool TXdgAutostart::Enabled() const {
  TFileInfo info;
  return ReadFileInfo(EntryPath(), TLinks::lkFollow, info) && info.Kind == TFileInfo::fkFile;
}

std::string TXdgAutostart::SetEnabled(bool AOn) {
  if (!AOn) {
    if (TFileResult r = RemoveFile(EntryPath()); !r && r.Errno != ENOENT) return r.Error;
    return {};
  }
  const std::string exec = AutostartExec(FProgram);
  if (exec.empty()) return "the program's path cannot be started from an autostart entry";
  if (TFileResult r = MakeFolders(FFolder); !r) return r.Error;
  const std::string text = "[Desktop Entry]\nType=Application\nName=Tovik\nComment=Remote assistance\nExec=" + exec +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  if (TFileResult r = WriteFileAtomic(EntryPath(), text, kReadableMode); !r) return r.Error;
  return {};
}

std::unique_ptr<IAutostart> IAutostart::Create(const std::string& AUserFolder, const std::string& AProgramFile) {
  return std::make_unique<TXdgAutostart>(TXdgAutostart::FolderFor(AUserFolder), AProgramFile);
}

}  // namespace tovik
