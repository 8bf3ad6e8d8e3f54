// The main window's sessions beyond the primary one: the saved PCs and their picker, extra helped PCs
// (each on a link with a client of its own), and viewers docked as tabs of the page control.
#include "app/Unit2.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

#include "app/TovikMainBook.h"
#include "app/TovikMainClient.h"
#include "app/TovikMainLogic.h"
#include "app/TovikMainRecords.h"
#include "app/TovikMainSession.h"
#include "app/TovikQtDriver.h"
#include "app/TovikSessionTabs.h"
#include "app/TovikTestProbe.h"
#include "app/Unit2Parts.h"
#include "book/ui/TovikRecentPicker.h"
#include "crypto/TovikCrypto.h"
#include "net/TovikNet.h"
#include "session/TovikHelperLink.h"
#include "session/ui/TovikViewer.h"

namespace tovik {

using namespace unit2;

// ---- saved PCs ------------------------------------------------------------------------------------

// The saved PCs: the list and its sync, and the picker under the partner ID box.
void TForm2::BuildSavedPCs() {
  FBook = std::make_unique<TMainBook>(FClientHost->Client(), FStore, [this](const std::string& l) { Log(l); },
                                      *FDriver, FPlatform.WallStamp,
                                      FPlatform.SecretProtector ? FPlatform.SecretProtector() : nullptr);
  FPicker = std::make_unique<TRecentPicker>(FBook->List(), PnlDeliverHelp);
  FPicker->setToolTip(QStringLiteral("Your saved PCs: pick one to fill in its ID, rename it or forget it"));
  FPicker->SetAccent(Accent());
  PlaceInCard(FPicker.get(), 24, 180, 302, 36);
  FPicker->show();
  FPicker->SetSyncText(FBook->Sync().StatusText());
  FPicker->OnPick = [this](const std::string& AID) {
    EdtPartnerID->setText(Q(FormatID(AID)));
    EdtPartnerID->setFocus();
  };
  FPicker->OnSync = [this] { Defer(daSyncDialog); };
  FHooks.Event(FBook->OnListChanged, [this] { FPicker->Refresh(); });
  FHooks.Event(FBook->OnStatus, [this] { FPicker->SetSyncText(FBook->Sync().StatusText()); });
  FHooks.Event(FLogic->HasExtra, [this](const std::string& AID) {
    return std::any_of(FLinks.begin(), FLinks.end(), [&](const auto& l) { return l->Link->Target() == AID; });
  });
  FHooks.Event(FLogic->OpenExtra, [this](const std::string& AID) { OpenExtraSession(AID); });
  FHooks.Event(FLogic->OnConnecting, [this](const std::string& AID) {
    FBook->Connecting(AID);
    FPicker->Refresh();
  });
}

// ---- extra helped PCs -----------------------------------------------------------------------------

namespace {
// An extra PC's viewer session with its Qt parts, on the link's own client.
class TExtraSession final : public IExtraSession {
 public:
  explicit TExtraSession(std::unique_ptr<TMainSessions> ASessions) : FSessions(std::move(ASessions)) {}

 private:
  std::unique_ptr<TMainSessions> FSessions;
};
}  // namespace

void TForm2::OpenExtraSession(const std::string& AID) {
  if (!FPlatform.NetBackend) return;
  const TRelayEndpoint relay = FStore.RelayEndpoint();
  const TTovikClient& main = FClientHost->Client();
  THelperLinkSetup setup;
  setup.Host = relay.Host;
  setup.Port = static_cast<std::uint16_t>(relay.Port);
  // Only the key the main client pinned: empty until then, and the link refuses to start.
  setup.KeyHex = main.RelayKey().empty() ? std::string() : BytesToHex(main.RelayKey());
  setup.Target = AID;
  setup.MakeSession = [this](TTovikClient& AClient) -> std::unique_ptr<IExtraSession> {
    auto s = std::make_unique<TMainSessions>(AClient, FStore, FStore.Paths().LogPath, FPlatform, *FDriver);
    s->Dock = DockHook();
    s->Create(true, std::nullopt);
    return std::make_unique<TExtraSession>(std::move(s));
  };
  setup.Post = [this](std::function<void()> AWork) { QTimer::singleShot(0, this, std::move(AWork)); };
  setup.WallNow = FPlatform.WallStamp;
  auto extra = std::make_unique<TExtraLink>();
  extra->Backend = FPlatform.NetBackend();
  if (!extra->Backend) return;
  extra->Link = std::make_unique<THelperLink>(*extra->Backend, std::move(setup));
  THelperLink& link = *extra->Link;
  link.OnLog = [this](THelperLink&, const std::string& ALine) { Log(ALine); };
  link.OnFailed = [this](THelperLink& ALink, const std::string& AText) {
    Tell(Q("Could not help " + FormatID(ALink.Target()) + ": " + AText), true);
  };
  // A relay that asks for reports also gets one for each extra session that ran long enough.
  link.OnSessionEnded = [this](const std::string& ATarget, std::int64_t AStartMs, std::int64_t AEndMs) {
    FRecords->AskLocalReport(ATarget, AStartMs / 1000, AEndMs / 1000);
  };
  link.OnDone = [this](THelperLink& ALink) {
    // Freed after this handler: off the driver, then the link with its client, then its backend.
    QTimer::singleShot(0, this, [this, done = &ALink] {
      std::erase_if(FLinks, [done](const auto& l) { return l->Link.get() == done; });
    });
  };
  link.Client().SetRxWake([driver = FDriver.get()] { driver->Wake(); });
  TExtraLink& added = *FLinks.emplace_back(std::move(extra));
  link.Go(FDriver->Now());
  if (!link.Done()) {
    added.OnDriver.Timed(*FDriver, link.Client());
    added.OnDriver.Timed(*FDriver, link);
  }
}

// ---- session tabs ---------------------------------------------------------------------------------

std::function<void(TViewerForm&, const std::string&)> TForm2::DockHook() {
  if (!FTabbed) return nullptr;
  return [this](TViewerForm& AViewer, const std::string& ACaption) { DockViewer(AViewer, ACaption); };
}

void TForm2::SetTabbed(bool AOn) {
  FTabbed = AOn;
  if (FTabsItem) FTabsItem->setChecked(AOn);
  FLogic->SetTabbed(AOn);
  FSession->Dock = DockHook();  // extra sessions take the hook when they start
  const TFileResult r = FStore.WriteSwitch("UI", "TabbedSessions", AOn);
  if (!r) Log(SaveFailureLine(TSaveFailure::sfTabs, "", "", r.Error));
  SetHostState("This applies to the next PC you help.");
}

void TForm2::DockViewer(TViewerForm& AViewer, const std::string& ACaption) {
  if (isMinimized()) showNormal();
  const std::string name = FBook ? FBook->List().NameOf(DigitsOf(ACaption)) : std::string();
  const QString caption = name.empty() ? Q(ACaption) : Q(name) + " (" + Q(ACaption) + ")";
  QPointer<TViewerForm> viewer(&AViewer);
  FTabs->AddViewer(&AViewer, caption, [viewer] {
    if (viewer) viewer->RequestClose();
  });
  AViewer.FocusPicture();
  show();
  raise();
  activateWindow();
}

void TForm2::TabsCountChanged(int ACount) {
  FPages->tabBar()->setVisible(ACount > 0);
  FProbe->WriteStatus();
  if (ACount > 0) {
    if (!FGrown && !isMaximized()) {
      FHomeRect = geometry();
      FGrown = true;
    }
    if (isMaximized()) return;
    QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect work = scr ? scr->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QRect g = geometry();
    const TRectI r = TabbedWindowRect({g.x(), g.y(), g.width(), g.height()},
                                      {work.x(), work.y(), work.width(), work.height()});
    if (r.W != g.width() || r.H != g.height()) setGeometry(r.X, r.Y, r.W, r.H);
    return;
  }
  FPages->setCurrentWidget(FHome);
  if (FGrown) {
    if (isMaximized() || isFullScreen()) showNormal();
    setGeometry(FHomeRect);
    FGrown = false;
  }
}

}  // namespace tovik
