// The main window's menu and the windows it opens: session history, the connection test, the about box.
#include "app/Unit2.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSysInfo>
#include <QTimer>

#include "app/TovikMainBook.h"
#include "app/TovikMainClient.h"
#include "app/TovikMainLogic.h"
#include "app/TovikMainRecords.h"
#include "app/TovikSettingsForm.h"
#include "app/TovikUpdaterPort.h"
#include "app/Unit2Parts.h"
#include "book/TovikRecent.h"
#include "crypto/TovikCrypto.h"
#include "diag/ui/TovikDiagForm.h"
#include "net/TovikNet.h"
#include "records/ui/TovikHistoryForm.h"
#include "session/TovikSessionHistory.h"

namespace tovik {

using namespace unit2;

void TForm2::BuildMenu() {
  QMenu* sessions = menuBar()->addMenu(QStringLiteral("&Sessions"));
  QAction* another = sessions->addAction(QStringLiteral("Help &another PC..."));
  another->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
  connect(another, &QAction::triggered, this, [this] {
    if (!FLogic->Online()) {
      FLogic->HelpAnother(std::nullopt);
      return;
    }
    bool ok = false;
    const QString answer = QInputDialog::getText(this, QStringLiteral("Help another PC"),
                                                 QStringLiteral("ID of the other PC to help as well (9 digits):"),
                                                 QLineEdit::Normal, QString(), &ok);
    FLogic->HelpAnother(ok ? std::optional<std::string>(answer.toStdString()) : std::nullopt);
  });
  sessions->addSeparator();
  QAction* history = sessions->addAction(QStringLiteral("Session &history..."));
  history->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
  connect(history, &QAction::triggered, this, [this] { OpenHistory(); });
  sessions->addSeparator();
  connect(sessions->addAction(QStringLiteral("E&xit")), &QAction::triggered, this, [this] {
    FReallyExit = true;
    close();
  });

  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
  QAction* settings = options->addAction(QStringLiteral("&Settings..."));
  settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
  connect(settings, &QAction::triggered, this, [this] { OpenSettings(""); });
  QAction* tabs = options->addAction(QStringLiteral("Show helped PCs as &tabs"));
  tabs->setCheckable(true);
  tabs->setChecked(FTabbed);
  FTabsItem = tabs;
  connect(tabs, &QAction::triggered, this, [this, tabs] { SetTabbed(tabs->isChecked()); });
  options->addSeparator();
  connect(options->addAction(QStringLiteral("S&ync saved PCs with my other PCs...")), &QAction::triggered, this,
          [this] { Defer(daSyncDialog); });

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  connect(help->addAction(QStringLiteral("Check for &updates...")), &QAction::triggered, this,
          [this] {
            if (FUpdaterPort) FUpdaterPort->CheckNow();
            OpenSettings("Updates");
          });
  connect(help->addAction(QStringLiteral("&Test the connection...")), &QAction::triggered, this,
          [this] { OpenConnectionTest(); });
  help->addSeparator();
  connect(help->addAction(QStringLiteral("Request a &feature...")), &QAction::triggered, this, [this] {
    if (FRecords)
      FRecords->OpenFeedback();
    else
      NotYet(QStringLiteral("Sending feedback"));
  });
  help->addSeparator();
  connect(help->addAction(QStringLiteral("&About...")), &QAction::triggered, this,
          [this] { TAboutBox::Execute(LblTitle->text(), Q(FBuild), QString(), this); });
}

void TForm2::OpenHistory() {
  if (!FHistory)
    FHistory = new THistoryForm(
        FStore.Paths().UserFolder + "/" + std::string(kSessionsFileName),
        [this] { return RecentNames(FBook->List().Lines()); }, nullptr, this);
  FHistory->Open();
}

void TForm2::OpenConnectionTest() {
  if (!FPlatform.DiagNet) return NotYet(QStringLiteral("The connection test"));
  if (FDiag) {
    FDiag->raise();
    FDiag->activateWindow();
    return;
  }
  const TTovikClient& c = FClientHost->Client();
  const TRelayEndpoint relay = FStore.RelayEndpoint();
  TDiagSetup setup;
  setup.Host = relay.Host;
  setup.UdpPort = static_cast<std::uint16_t>(relay.Port);
  setup.TcpPorts = c.TcpPorts();
  setup.KeyHex = c.RelayKey().empty() ? relay.Key : BytesToHex(c.RelayKey());
  setup.Build = FBuild;
  setup.System = QSysInfo::prettyProductName().toStdString() + " (" + QSysInfo::kernelVersion().toStdString() + ")";
  setup.UpdateUrl = FStore.UpdateUrl();
  if (const std::string stun = FStore.ReadText("Diag", "Stun1"); !stun.empty()) setup.Stun1 = stun;
  if (const std::string stun = FStore.ReadText("Diag", "Stun2"); !stun.empty()) setup.Stun2 = stun;
  setup.State = "State: " + c.RelayStatus() + (c.MyID() != "0" ? ", ID " + FormatID(c.MyID()) : std::string());
  if (!c.PeerAddress().empty()) setup.LastLink = c.Transport() + " " + c.PeerAddress();
  FDiag = new TDiagForm(std::move(setup), FPlatform.DiagNet, this);
  FDiag->setAttribute(Qt::WA_DeleteOnClose);
  FDiag->move(frameGeometry().center() - QPoint(FDiag->width() / 2, FDiag->height() / 2));
  FDiag->show();
  FDiag->Run();
}

void TForm2::NotYet(const QString& AFeature) {
  Tell(AFeature + QStringLiteral(" is not available in this version yet."));
}

void TForm2::Tell(const QString& AText, bool AWarning) {
  QTimer::singleShot(0, this, [this, AText, AWarning] {
    if (AWarning)
      QMessageBox::warning(this, windowTitle(), AText);
    else
      QMessageBox::information(this, windowTitle(), AText);
  });
}


}  // namespace tovik
