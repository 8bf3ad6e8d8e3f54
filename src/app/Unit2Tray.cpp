// The main window's tray icon and how it shows at start, and the administrator rights of the get-help
// card (the admin button's face and the service's readiness).
#include "app/Unit2.h"

#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

#include "app/TovikMainClient.h"
#include "app/TovikMainLogic.h"
#include "app/TovikQtDriver.h"
#include "app/TovikTrayMode.h"
#include "app/Unit2Parts.h"
#include "app/ui/TovikButtons.h"
#include "app/ui/TovikUi.h"
#include "net/TovikNet.h"

namespace tovik {

using namespace unit2;

// ---- tray -----------------------------------------------------------------------------------------

void TForm2::BuildTray() {
  // The icon exists only in tray mode, and only where the desktop can show it.
  if (!FTrayMode || !FTrayAvailable) return;
  FTray = new QSystemTrayIcon(this);
  FTray->setIcon(windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : windowIcon());
  FTray->setToolTip(QStringLiteral("Tovik"));
  FTrayMenu = new QMenu(this);
  QAction* open = FTrayMenu->addAction(QStringLiteral("&Open Tovik"));
  FTrayMenu->setDefaultAction(open);
  connect(open, &QAction::triggered, this, [this] { ShowWindow(); });
  connect(FTrayMenu->addAction(QStringLiteral("E&xit")), &QAction::triggered, this, [this] {
    FReallyExit = true;
    close();
  });
  FTray->setContextMenu(FTrayMenu);
  connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) ShowWindow();
  });
  FTray->show();
}

void TForm2::ShowAtStart() {
  switch (StartShowing(FSwitches, FTrayAvailable && FTray)) {
    case TStartShow::ssHidden: break;
    case TStartShow::ssMinimized: showMinimized(); break;
    case TStartShow::ssShown: show(); break;
  }
}

void TForm2::ShowWindow() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}


// ---- administrator rights -------------------------------------------------------------------------

void TForm2::CheckService() {
  const bool ready = FPlatform.BrokerAvailable && FPlatform.BrokerAvailable();
  const bool first = FServiceCheckAt == 0;
  FServiceCheckAt = FDriver->Now() + (ready ? 5000 : 1000);
  if (!first && ready == FServiceReady) return;
  FServiceReady = ready;
  ApplyAdminFace();
}

void TForm2::ApplyAdminFace() {
  const TAdminFace face = AdminFace(FElevated, FServiceReady, FPlatform.AdminPromptsReachable);
  BtnAdmin->SetCaption(Q(face.Caption));
  BtnAdmin->SetGlyph(face.Glyph);
  BtnAdmin->SetKind(face.Success ? ubSuccess : ubSecondary);
  BtnAdmin->setToolTip(Q(face.Tip));
  BtnAdmin->OnClick = face.Clickable ? std::function<void()>([this] { AdminClicked(); }) : nullptr;
  BtnAdmin->setCursor(face.Clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  LblGetHelpHint->setText(Q(face.Hint));
  // The button may reach towards the card's title, which needs about 100 pixels.
  const int w = std::min(BtnAdmin->IdealWidth(), Px(this, 200));
  BtnAdmin->setGeometry(Px(this, 326 + TUiCard::Inset) - w, Px(this, 19 + TUiCard::Inset), w, Px(this, 32));
}

void TForm2::AdminClicked() {
  CheckService();
  if (FServiceReady) {
    FLogic->Notice("Admin support is ready. Give your Tovik ID to your helper and allow the session when Tovik asks.",
                   KColGreen);
    return;
  }
  const TTovikState st = FClientHost->Client().State();
  if (st == rsPunching || st == rsConnected) {
    SetHostState("End the session first, then allow admin tasks.");
    Log("End the session first, then allow admin tasks.");
    return;
  }
  // This desktop has no way to restart the window with administrator rights.
  SetHostState("Tovik was not restarted as administrator.");
  Log("Tovik was not restarted as administrator.");
}


}  // namespace tovik
