// The main window: construction, its events (Connect, keys, closing) and its own one-second look.
#include "app/Unit2.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>

#include "app/TovikMainBook.h"
#include "app/TovikMainClient.h"
#include "app/TovikMainRecords.h"
#include "app/TovikMainSession.h"
#include "app/TovikMainUpdater.h"
#include "app/TovikQtDriver.h"
#include "app/TovikSessionTabs.h"
#include "app/TovikTestProbe.h"
#include "app/TovikTrayMode.h"
#include "app/Unit2Parts.h"
#include "app/ui/TovikTheme.h"
#include "app/ui/TovikUi.h"
#include "book/ui/TovikRecentPicker.h"
#include "net/TovikNet.h"
#include "update/TovikUpdate.h"

namespace tovik {

using namespace unit2;

TForm2::TForm2(const TSettingsStore& AStore, const TLogWriter& ALog, const TRunSwitches& ASwitches,
               TPlatformServices APlatform)
    : FStore(AStore), FLogFile(ALog), FPlatform(std::move(APlatform)), FSwitches(ASwitches) {
  FStore.EnsureUserFolder();
  FTrayMode = ASwitches.Tray;
  FTrayAvailable = FPlatform.TrayAvailable && FPlatform.TrayAvailable();
  FElevated = FPlatform.Elevated && FPlatform.Elevated();
  if (FPlatform.Autostart) FAutostart = FPlatform.Autostart(FStore.Paths().UserFolder, FStore.Paths().ProgramFile);
  AskFn = [this](const QString& AText) {
    return QMessageBox::question(this, windowTitle(), AText, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  const TFileResult secrets = FStore.KeepSecretsPrivate();
  FBuild = BuildNumberText(FStore.Paths().ProgramFile);
  FLocalBrand = FStore.LocalBranding();
  const TLocalBranding& brand = FLocalBrand;
  setWindowTitle(Q(brand.CaptionName + " - Remote assistance - build " + FBuild +
                   (FElevated ? " (administrator)" : "")));
  Log("--- Tovik started (build " + FBuild + ") ---");
  if (!secrets) Log("Could not make the settings file private to this user: " + secrets.Error);
  SetAccent(Rgb(brand.Accent.Color), Rgb(brand.Accent.Darker));
  FThemeMode = FStore.Theme();
  FTabbed = FStore.ReadSwitch("UI", "TabbedSessions");

  FDriver = std::make_unique<TQtTimedDriver>();
  FProbe = std::make_unique<TMainTestProbe>(TMainTestProbe::FromEnvironment());
  FProbe->StartPace([driver = FDriver.get()] { return driver->Now(); });

  BuildMenu();
  BuildLayout();
  BuildTray();

  // Size at start (also the smallest size): the column and the cards, never larger than the work area.
  QRect work(0, 0, 1920, 1080);
  if (QScreen* scr = QGuiApplication::primaryScreen()) work = scr->availableGeometry();
  const TSizeI size = StartWindowSize({work.width(), work.height()}, PxF(this, 1000) / 1000.0, 0,
                                      menuBar()->sizeHint().height());
  setMinimumSize(size.W, size.H);
  resize(size.W, size.H);

  FTheme = new TThemeSwitch(FPlatform.DesktopTheme ? FPlatform.DesktopTheme() : nullptr, this);
  FHooks.Event(FTheme->OnApplied, [this](bool) { ApplyColours(); });
  FThemeSwitch->SetItemIndex(SegmentOf(FThemeMode));

  // The relay endpoint, the pinned key and the TCP fallback ports, then the client and the session.
  const TRelayEndpoint relay = FStore.RelayEndpoint();
  TcpPortsText = FStore.TcpPortsText();
  const std::string server = relay.Host + ":" + std::to_string(relay.Port);
  Log("Server " + server + "; log file " + FLogFile.Path());
  FLogic = std::make_unique<TMainLogic>(FStore, *this, [this](std::string_view l) { Log(l); }, FDriver->Now());
  FClientHost = std::make_unique<TMainClientHost>(FPlatform.NetBackend ? FPlatform.NetBackend() : nullptr, relay,
                                                  *FDriver);
  FSession =
      std::make_unique<TMainSessions>(FClientHost->Client(), FStore, FStore.Paths().LogPath, FPlatform, *FDriver);
  FLogic->Attach(&FClientHost->Seam(), FSession.get());
  FLogic->SetTabbed(FTabbed);
  FHooks.Event(FSession->Dock, DockHook());
  FProbe->Watch({&FClientHost->Client(), FLogic.get(), FSession.get(), LblIDNumber, LblHostState, EdtPartnerID,
                 BtnConnect, ChkUnattended, ChkKeepID, FTabs.get()});
  FHooks.Event(FSession->OnHelperInfo, [this] { FLogic->OnHelperInfo(); });
  FHooks.Event(FSession->OnAllowed, [this] {
    FLogic->OnAllowed();
    FProbe->WriteStatus();
  });
  FHooks.Event(FSession->OnFirstPicture, [this] {
    FProbe->FirstPicture(FDriver->Now());
    FProbe->WriteStatus();
  });
  FStatusBar->SetLeft(Q("Server " + server), QString(), Rgb(KColAmber));
  BuildSavedPCs();
  FLogic->Startup(server);
  StartClient();
  // Session reports and feedback: their relay lines, the report queue and the feedback sender.
  FRecords = std::make_unique<TMainRecords>(FClientHost->Client(), FStore, *FDriver,
                                            [this](const std::string& l) { Log(l); }, FBuild, this);
  StartUpdater();
  StartBranding();
  FHooks.Timed(*FDriver, *FLogic);
  FTick.Start(FDriver->Now());
  FHooks.Timed(*FDriver, FTick);
  CheckService();

  SetThemeMode(FThemeMode);
  EdtPartnerID->setFocus();
  FProbe->WriteStatus();
}

// Each part gives up what it installed elsewhere as it goes; FHooks goes first (see Unit2.h).
TForm2::~TForm2() = default;

// Wires the client's events to the logic and the view and starts it on the driver; data that arrives
// makes the driver run the client at once.
void TForm2::StartClient() {
  TMainClientHost::TWindowHooks hooks;
  hooks.Changed = [this] { FProbe->WriteStatus(); };
  hooks.RelayStatus = [this] {
    FStatusBar->SetLeft(FStatusBar->LeftText(), Q(FLogic->ServerResult()), LookInk(Rgb(FStatusColour)));
  };
  hooks.Log = [this](const std::string& t) { Log(t); };
  FHooks.Add(FClientHost->Wire(*FLogic, std::move(hooks)));
  std::string error;
  if (!FClientHost->Start(error)) FLogic->StartFailed(error);
}

void TForm2::WindowTick(TTick ANow) {
  if (ANow >= FServiceCheckAt) CheckService();
  FProbe->Dump();
  FProbe->WriteStatus();
}

// ---- events ---------------------------------------------------------------------------------------

void TForm2::ConnectClicked() {
  const TTovikState before = FClientHost->Client().State();
  FLogic->ConnectClick(EdtPartnerID->text().toStdString());
  if (before != rsConnected && FLogic->IsViewer()) FProbe->ConnectClicked(FDriver->Now());
  FDriver->Rearm();
  FProbe->WriteStatus();
}

bool TForm2::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::Resize) {
    if (o == PnlHeader) LayoutHeader();
    if (FHomeBody && o == FHomeBody->viewport()) LayoutBody();
  }
  if (o == EdtPartnerID && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      if (BtnConnect->isEnabled()) ConnectClicked();
      return true;
    }
  }
  if (o == LblIDNumber && e->type() == QEvent::MouseButtonRelease) {
    FLogic->CopyID();
    return true;
  }
  return QMainWindow::eventFilter(o, e);
}

bool TForm2::CloseHidesWindow() const { return CloseHides(FTrayMode, FTrayAvailable && FTray, FReallyExit); }

void TForm2::closeEvent(QCloseEvent* e) {
  // In tray mode closing only hides the window; without a tray it always ends the program, so the
  // program can always be reached.
  if (CloseHidesWindow()) {
    e->ignore();
    hide();
    return;
  }
  FReallyExit = true;
  FLogic->SetClosing();
  if (FTray) FTray->hide();
  e->accept();
  if (!FClosedForGood) {
    FClosedForGood = true;
    if (OnClosedForGood) OnClosedForGood();
  }
}

void TForm2::QuitRequested() {
  Log("Closed by the setup (update)");
  FReallyExit = true;
  close();
}

}  // namespace tovik
