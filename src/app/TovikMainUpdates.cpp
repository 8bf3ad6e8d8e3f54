#include "app/TovikMainUpdates.h"

#include "base/TovikFiles.h"
#include "update/TovikEmbed.h"
#include "update/TovikVersion.h"

namespace tovik {

bool InSession(const TIdleFacts& f) {
  return f.State == TTovikState::rsPunching || f.State == TTovikState::rsConnected || f.Session || f.ExtraLinks;
}

bool UpdateMayInstall(const TIdleFacts& f, bool AHanded) {
  const bool idle = f.ClientExists && !InSession(f) && !f.ReconnectPending && !f.ModalOpen;
  return idle && (AHanded || !f.WindowLookedAt);
}

TInstallNow DecideInstallNow(IUpdaterPort* APort, const TIdleFacts& AFacts, const std::string& AParams,
                             std::string& AStatus) {
  if (!APort || !APort->Ready()) {
    AStatus = APort ? APort->StatusText() : std::string("Updates are not available.");
    return TInstallNow::ioNothingReady;
  }
  if (InSession(AFacts)) return TInstallNow::ioEndSessionFirst;
  return APort->Install(AParams) ? TInstallNow::ioClosing : TInstallNow::ioFailed;
}

std::string RestartParameters(bool ATrayMode, bool AVisible, bool AMinimized) {
  std::string p;
  if (ATrayMode) p += "/tray";
  if (ATrayMode && AVisible) p += " /show";
  if (AVisible && AMinimized) p += " /min";
  while (!p.empty() && p.front() == ' ') p.erase(0, 1);
  return p;
}

bool IsDevelopmentCopy(const std::string& AProgramFile) {
  std::string folder = AProgramFile;
  for (int up = 0; up <= 3; ++up) {
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    folder.resize(slash);
    if (FileExists(folder + "/CMakeCache.txt", TLinks::lkFollow)) return true;
  }
  return false;
}

std::string UpdateDownloadFolder(const TEnvLookup& AEnv) {
  std::string base;
  if (auto v = AEnv("XDG_CACHE_HOME"); v && !v->empty() && v->front() == '/') base = *v;
  else if (auto h = AEnv("HOME"); h && !h->empty()) base = *h + "/.cache";
  else base = "/tmp";
  return base + "/Tovik/TovikUpdate";
}

TUpdaterSetup MainUpdaterSetup(const TSettingsStore& AStore, const TEnvLookup& AEnv) {
  TUpdaterSetup s;
  const std::string program = AStore.Paths().ProgramFile;
  s.Url = AStore.UpdateUrl();
  s.DefaultUrl = std::string(kDefaultUpdateUrl);
  s.Enabled = AStore.ReadSwitch("Update", "Enabled");
  s.OwnBuild = OwnBuild();
  s.ProgramFile = program;
  s.DownloadFolder = UpdateDownloadFolder(AEnv);
  s.Settings = ReadBuiltInSettings(program);
  s.DevelopmentCopy = IsDevelopmentCopy(program);
  // dpkg installs as root: a program file that another user owns is no package's (and the lists of
  // every package need not be read at each start of a portable copy).
  TFileInfo info;
  s.PackageManaged = ReadFileInfo(program, TLinks::lkFollow, info) && info.OwnedByRoot && InstalledByDpkg(program);
  return s;
}

}  // namespace tovik
