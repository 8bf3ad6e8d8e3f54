// The main window's settings dialog (the record it prepares, what applying it does outside the settings
// file) and its updates: the updater's owner, and "Install now".
#include "app/Unit2.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <cstdlib>

#include "app/TovikMainClient.h"
#include "app/TovikMainLogic.h"
#include "app/TovikMainSession.h"
#include "app/TovikMainUpdater.h"
#include "app/TovikMainUpdates.h"
#include "app/TovikQtDriver.h"
#include "app/TovikSettingsForm.h"
#include "app/TovikUpdaterPort.h"
#include "app/Unit2Parts.h"
#include "app/ui/TovikGuiPost.h"
#include "crypto/TovikCrypto.h"
#include "net/TovikNet.h"
#include "update/TovikInstall.h"
#include "update/TovikUpdate.h"

namespace tovik {

using namespace unit2;

// ---- settings dialog ------------------------------------------------------------------------------

// What applying the settings does outside the settings file, on this window.
class TForm2::TSettingsEffects final : public ISettingsEffects {
 public:
  explicit TSettingsEffects(TForm2& AForm) : F(AForm) {}
  void Log(const std::string& AText) override { F.Log(AText); }
  void Tell(const std::string& AText, bool AWarning) override { F.Tell(Q(AText), AWarning); }
  bool Ask(const std::string& AText) override { return F.AskFn && F.AskFn(Q(AText)); }
  std::string CopyFile(const std::string& AFrom, const std::string& ATo) override {
    QFile from(Q(AFrom));
    const QString temp = Q(ATo) + QStringLiteral(".new");
    QFile::remove(temp);
    if (!from.copy(temp)) return from.errorString().toStdString();
    QFile::remove(Q(ATo));
    if (!QFile::rename(temp, Q(ATo))) {
      QFile::remove(temp);
      return "the copy could not be put in place";
    }
    return {};
  }
  void SetRdpKeepDrawing(bool AOn) override {
    // This desktop has no Remote Desktop client setting of that kind.
    F.Log(std::string("Remote Desktop drawing when minimized: ") + (AOn ? "on" : "off") +
          " (not applicable on this system)");
  }
  void TurnKeepIDOn() override {
    if (F.FLogic->KeepIDOn()) return;
    F.SetKeepID(true);
    F.FLogic->KeepIDChanged(true);
  }
  std::string SetStartWithDesktop(bool AOn) override {
    if (!F.FAutostart) return "starting with the desktop is not available here";
    return F.FAutostart->SetEnabled(AOn);
  }
  void SetUnattended(bool AOn) override {
    F.SetUnattendedSwitch(AOn);
    F.FLogic->UnattendedChanged(AOn);
  }
  void RestartProgram() override {
    QProcess::startDetached(Q(F.FStore.Paths().ProgramFile), {});
    F.FReallyExit = true;
    F.close();
  }

 private:
  TForm2& F;
};

TTovikSettings TForm2::PrepareSettings(const std::string& AStartPage) const {
  TTovikSettings s;
  s.StartPage = AStartPage;
  s.EdgeSwitch = FStore.ReadSwitch("Session", "EdgeSwitch");
  s.HideWallpaper = FStore.ReadSwitch("Session", "HideWallpaper");
  s.RecordFolder = FStore.ReadText("Session", "RecordFolder");
  if (s.RecordFolder.empty())
    s.RecordFolder =
        (QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Tovik")).toStdString();
  s.Unattended = FLogic->Unattended();
  s.AutoElevate = FStore.ReadSwitch("Admin", "AutoElevate");
  s.StartWithDesktop = FAutostart && FAutostart->Enabled();
  const TRelayEndpoint relay = FStore.RelayEndpoint();
  s.RelayHost = relay.Host;
  s.RelayPort = relay.Port;
  const TTovikClient& c = FClientHost->Client();
  s.RelayStatus = FStatusBar->LeftText().toStdString() + " - " +
                  (FLogic->ServerResult().empty() ? FLogic->StatusText() : FLogic->ServerResult());
  if (c.RelaySecure()) s.RelayStatus += ". Server key " + KeyFingerprint(c.RelayKey());
  s.RdpKeepDrawing = false;
  s.ProfileName = FStore.ReadText("Profile", "Name");
  s.Company = FStore.ReadText("Profile", "Company");
  s.Email = FStore.ReadText("Profile", "Email");
  s.Phone = FStore.ReadText("Profile", "Phone");
  s.PicturePath = FStore.ReadText("Profile", "Picture");
  s.ComputerName = QSysInfo::machineHostName().toStdString();
  s.WindowsUser = qEnvironmentVariable("USER").toStdString();
  if (c.MyID() != "0") s.TovikID = FormatID(c.MyID());
  IUpdaterPort* up = FUpdaterPort;
  if (up) {
    s.UpdateStatus = [up] { return up->StatusText(); };
    s.UpdateReady = [up] { return up->Ready(); };
    s.OnCheckUpdate = [up] { up->CheckNow(); };
  } else {
    s.UpdateStatus = [] { return std::string("Updates are not available."); };
  }
  s.OnInstallUpdate = [this] { const_cast<TForm2*>(this)->FInstallAfterSettings = true; };
  return s;
}

void TForm2::ApplySettingsRecord(const TTovikSettings& ABefore, const TTovikSettings& AAfter) {
  TSettingsEffects effects(*this);
  ApplySettings(FStore, effects, ABefore, AAfter);
}

void TForm2::OpenSettings(const std::string& AStartPage) {
  const TTovikSettings before = PrepareSettings(AStartPage);
  TTovikSettings after = before;
  const bool ok = TSettingsForm::Execute(after, FStore.BuiltIn(), this);
  if (FInstallAfterSettings) {
    FInstallAfterSettings = false;
    InstallNow();
    return;
  }
  if (ok) ApplySettingsRecord(before, after);
}


// ---- updates --------------------------------------------------------------------------------------

void TForm2::StartUpdater() {
  if (!FPlatform.Http || !FPlatform.UpdateSystem) return;
  std::unique_ptr<IUpdateSystem> system = FPlatform.UpdateSystem();
  if (!system) return;
  const TUpdaterSetup setup = MainUpdaterSetup(FStore, ProcessEnv);
  if (!setup.PackageManaged) DeleteOldCopies(setup.ProgramFile);
  // The check's outcome comes back on the GUI thread; once the application object is gone (the program
  // is ending) it has nowhere to go.
  InstallGuiPost();
  TMainUpdater::TDeps deps;
  deps.Http = FPlatform.Http();
  deps.System = std::move(system);
  deps.Post = [](std::function<void()> AWork) { PostToGui(std::move(AWork)); };
  deps.Log = [this](const std::string& l) { Log(l); };
  deps.Wall = FPlatform.WallStamp;
  TMainUpdater::TWindow window;
  window.Facts = [this] { return IdleFacts(); };
  window.RestartParams = [this] { return RestartParameters(FTrayMode, isVisible(), isMinimized()); };
  window.Close = [this] {
    FReallyExit = true;
    QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
  };
  // Test hook (the end-to-end tests): TOVIK_TEST_UPDATE_NOW=1 checks at start instead of 2 minutes later.
  const char* now = std::getenv("TOVIK_TEST_UPDATE_NOW");
  FUpdates = std::make_unique<TMainUpdater>(setup, std::move(deps), *FDriver, std::move(window),
                                            now && std::string_view(now) == "1");
  FUpdaterPort = FUpdates.get();
}

TUpdater* TForm2::Updater() const { return FUpdates ? &FUpdates->Updater() : nullptr; }

TIdleFacts TForm2::IdleFacts() const {
  TIdleFacts f;
  f.ClientExists = true;
  f.State = FClientHost->Client().State();
  f.Session = FSession->Exists();
  f.ExtraLinks = !FLinks.empty();
  f.ReconnectPending = !FLogic->ReconnectID().empty();
  f.ModalOpen = QApplication::activeModalWidget() != nullptr;
  f.WindowLookedAt = isVisible() && !isMinimized() && QApplication::activeWindow() != nullptr;
  return f;
}

void TForm2::InstallNow() {
  Log("Update: Install now clicked");
  std::string status;
  switch (DecideInstallNow(FUpdaterPort, IdleFacts(), RestartParameters(FTrayMode, isVisible(), isMinimized()),
                           status)) {
    case TInstallNow::ioNothingReady:
      Log("Update: nothing ready to install: " + status);
      Tell(QStringLiteral("There is no checked new version to install yet.\r\n\r\n") + Q(status));
      break;
    case TInstallNow::ioEndSessionFirst:
      Tell(QStringLiteral("End the help session first; then click Install now again (or let Tovik install it by "
                          "itself afterwards)."));
      break;
    case TInstallNow::ioClosing:
      FReallyExit = true;
      close();
      break;
    case TInstallNow::ioFailed:
      Tell(QStringLiteral("The new version could not be installed now; Tovik.log says why."), true);
      break;
  }
}

}  // namespace tovik
