// The main window's widgets: the header, the two cards and the status bar, their places at any size,
// their colours after a change of look, and the theme switch with its bubble.
#include "app/Unit2.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/TovikMainBook.h"
#include "app/TovikMainLogic.h"
#include "app/TovikMainSession.h"
#include "app/TovikSessionTabs.h"
#include "app/Unit2Parts.h"
#include "app/ui/TovikButtons.h"
#include "app/ui/TovikTheme.h"
#include "app/ui/TovikUi.h"
#include "book/ui/TovikSyncDialog.h"

namespace tovik {

namespace unit2 {

int SegmentOf(int AMode) {
  for (int i = 0; i < 3; ++i)
    if (kSegmentMode[i] == AMode) return i;
  return 1;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int px, bool semibold, std::uint32_t ink, bool wrap) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(UiFont(px, semibold, parent));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, Rgb(ink));
  l->setPalette(p);
  l->setWordWrap(wrap);
  l->setAlignment(Qt::AlignLeft | (wrap ? Qt::AlignTop : Qt::AlignVCenter));
  return l;
}

void Place(QWidget* w, int x, int y, int width, int height) {
  QWidget* ref = w->parentWidget() ? w->parentWidget() : w;
  w->setGeometry(Px(ref, x), Px(ref, y), Px(ref, width), Px(ref, height));
}

void PlaceInCard(QWidget* w, int x, int y, int width, int height) {
  Place(w, x + TUiCard::Inset, y + TUiCard::Inset, width, height);
}

void SetInk(QLabel* l, const QColor& c) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  l->setPalette(p);
}

}  // namespace unit2

using namespace unit2;

// ---- layout ---------------------------------------------------------------------------------------

void TForm2::BuildLayout() {
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  setCentralWidget(central);
  // The page control: the home tab (header and body) and, while helped PCs are docked, one tab each.
  // The tab row shows only while there are session tabs.
  FPages = new QTabWidget(central);
  FPages->setDocumentMode(true);
  FPages->tabBar()->hide();
  outer->addWidget(FPages, 1);
  FHome = new QWidget;
  auto* column = new QVBoxLayout(FHome);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  FPages->addTab(FHome, QStringLiteral("  Tovik  "));
  FTabs = std::make_unique<TSessionTabs>(FPages, FHome);
  FHooks.Event(FTabs->OnCountChanged, [this](int ACount) { TabsCountChanged(ACount); });

  auto pagePanel = [](QWidget* w) {
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Rgb(kPage));
    w->setPalette(p);
  };

  // Header.
  PnlHeader = new QWidget(FHome);
  pagePanel(PnlHeader);
  PnlHeader->setFixedHeight(Px(this, kHeaderH));
  column->addWidget(PnlHeader);
  FLogoTile = new TUiLogoTile(PnlHeader);
  FLogoTile->SetGlyph(0xE7F4);
  LblTitle = MakeLabel(PnlHeader, QStringLiteral("Tovik"), 22, true, KColInk);
  LblSubtitle = MakeLabel(PnlHeader, QStringLiteral("Remote assistance, encrypted end to end"), 12, false, KColMuted);
  FThemeSwitch = new TUiSegmented(PnlHeader);
  FThemeSwitch->AddItem({glyph::Sun, QString::fromUtf8("\u2600"), QString(),
                         QStringLiteral("Day: always the light look"), QColor(0xF5, 0x9E, 0x0B)});
  FThemeSwitch->AddItem({0, QString(), QStringLiteral("Auto"),
                         QStringLiteral("Auto: follows the desktop, light or dark (its appearance settings)"),
                         QColor()});
  FThemeSwitch->AddItem({glyph::Moon, QString::fromUtf8("\u263E"), QString(),
                         QStringLiteral("Night: always the dark look"), QColor(0x63, 0x66, 0xF1)});
  FThemeSwitch->OnChange = [this] {
    FThemeMode = kSegmentMode[std::clamp(FThemeSwitch->ItemIndex(), 0, 2)];
    const TFileResult r = FStore.WriteInt("UI", "Theme", FThemeMode);
    if (!r) Log(SaveFailureLine(TSaveFailure::sfTheme, "", "", r.Error));
    Defer(daTheme);
  };
  FStatusPill = new TUiPill(QStringLiteral("Connecting to server..."), PnlHeader);
  BtnTools = new TUiButton(QStringLiteral("Chat & files"), PnlHeader);
  BtnTools->SetGlyph(glyph::Chat);
  BtnTools->SetKind(ubSecondary);
  BtnTools->OnClick = [this] { FSession->ShowTools(); };
  BtnTools->hide();

  // Body.
  FHomeBody = new QScrollArea(FHome);
  FHomeBody->setFrameShape(QFrame::NoFrame);
  FHomeBody->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FHomeBody->verticalScrollBar()->setSingleStep(Px(this, 24));
  FHomeBody->setWidgetResizable(false);
  pagePanel(FHomeBody->viewport());
  column->addWidget(FHomeBody, 1);
  FHomeBody->viewport()->installEventFilter(this);
  PnlHeader->installEventFilter(this);
  FHomeFill = new QWidget;
  pagePanel(FHomeFill);
  FHomeBody->setWidget(FHomeFill);
  FHomeCards = new QWidget(FHomeFill);
  pagePanel(FHomeCards);

  // Get-help card.
  PnlGetHelp = new TUiCard(FHomeCards);
  Place(PnlGetHelp, 24 - TUiCard::Inset, 8 - TUiCard::Inset, kCardW + 2 * TUiCard::Inset,
        kCardH + 2 * TUiCard::Inset);
  PlaceInCard(MakeLabel(PnlGetHelp, QStringLiteral("Get help"), 20, true, KColInk), 24, 20, 180, 30);
  LblGetHelpHint = MakeLabel(PnlGetHelp, QStringLiteral("Give this ID to the person who helps you"), 12, false,
                             KColMuted, true);
  PlaceInCard(LblGetHelpHint, 24, 58, 302, 34);
  BtnAdmin = new TUiButton(QStringLiteral("Allow admin tasks"), PnlGetHelp);
  BtnAdmin->SetKind(ubSecondary);
  PlaceInCard(MakeLabel(PnlGetHelp, QStringLiteral("YOUR ID"), 11, true, KColMuted), 24, 96, 200, 16);
  LblIDNumber = MakeLabel(PnlGetHelp, QStringLiteral("--- --- ---"), 44, true, Accent().rgb() & 0xFFFFFF);
  PlaceInCard(LblIDNumber, 24, 110, 258, 58);
  LblIDNumber->setCursor(Qt::PointingHandCursor);
  LblIDNumber->setToolTip(QStringLiteral("Click to copy"));
  LblIDNumber->installEventFilter(this);
  BtnCopyID = new TUiButton(QStringLiteral("Copy"), PnlGetHelp);
  BtnCopyID->SetGlyph(glyph::Copy);
  BtnCopyID->SetKind(ubGhost);
  BtnCopyID->SetIconOnly(true);
  BtnCopyID->setToolTip(QStringLiteral("Copy the ID to the clipboard"));
  BtnCopyID->OnClick = [this] { FLogic->CopyID(); };
  PlaceInCard(BtnCopyID, 290, 121, 36, 36);
  LblHostState = MakeLabel(PnlGetHelp, QStringLiteral("Waiting for the server..."), 12, false, KColMuted, true);
  PlaceInCard(LblHostState, 24, 170, 302, 34);
  ImgHelper = new QLabel(PnlGetHelp);
  ImgHelper->setAlignment(Qt::AlignCenter);
  PlaceInCard(ImgHelper, 290, 169, 36, 36);
  ImgHelper->hide();
  ChkKeepID = new TUiToggle(QStringLiteral("Keep this ID (does not expire)"), PnlGetHelp);
  ChkKeepID->setToolTip(QStringLiteral("Keep this ID for this PC, so it stays valid until you switch this off "
                                       "(instead of a new one-time ID every 10 minutes)"));
  ChkKeepID->OnClick = [this] {
    if (!FSettingKeepID) FLogic->KeepIDChanged(ChkKeepID->Checked());
  };
  PlaceInCard(ChkKeepID, 21, 212, 305, 28);
  ChkUnattended = new TUiToggle(QStringLiteral("Unattended (no confirmation needed)"), PnlGetHelp);
  ChkUnattended->setToolTip(QStringLiteral("Let a helper connect without anyone here clicking Allow. A red bar still "
                                           "shows the whole time and you can press Stop."));
  ChkUnattended->OnClick = [this] {
    if (!FSettingUnattended) FLogic->UnattendedChanged(ChkUnattended->Checked());
  };
  PlaceInCard(ChkUnattended, 21, 246, 305, 28);

  // Deliver-help card.
  PnlDeliverHelp = new TUiCard(FHomeCards);
  Place(PnlDeliverHelp, 394 - TUiCard::Inset, 8 - TUiCard::Inset, kCardW + 2 * TUiCard::Inset,
        kCardH + 2 * TUiCard::Inset);
  PlaceInCard(MakeLabel(PnlDeliverHelp, QStringLiteral("Deliver help"), 20, true, KColInk), 24, 20, 200, 30);
  auto* btnHistory = new TUiButton(QStringLiteral("History"), PnlDeliverHelp);
  btnHistory->SetGlyph(glyph::History);
  btnHistory->SetKind(ubGhost);
  btnHistory->SetIconOnly(true);
  btnHistory->setToolTip(QStringLiteral("Session history: who was helped, when and how long (Ctrl+H)"));
  btnHistory->OnClick = [this] { OpenHistory(); };
  PlaceInCard(btnHistory, 292, 18, 34, 34);
  LblDeliverHint = MakeLabel(PnlDeliverHelp, QString(), 12, false, KColMuted, true);
  PlaceInCard(LblDeliverHint, 24, 54, 302, 48);
  PlaceInCard(MakeLabel(PnlDeliverHelp, QStringLiteral("PARTNER ID"), 11, true, KColMuted), 24, 106, 200, 16);
  PnlPartnerEdit = new TUiField(PnlDeliverHelp);
  PlaceInCard(PnlPartnerEdit, 24, 124, 302, 48);
  EdtPartnerID = new QLineEdit(PnlPartnerEdit);
  EdtPartnerID->setFrame(false);
  EdtPartnerID->setMaxLength(11);
  EdtPartnerID->setPlaceholderText(QStringLiteral("123 456 789"));
  EdtPartnerID->setFont(UiFont(22, false, this));
  EdtPartnerID->setAccessibleName(QStringLiteral("Partner ID"));
  {
    QPalette p = EdtPartnerID->palette();
    p.setColor(QPalette::Base, Rgb(kEditBack));
    p.setColor(QPalette::Text, Rgb(KColInk));
    EdtPartnerID->setPalette(p);
    const int h = EdtPartnerID->sizeHint().height();
    EdtPartnerID->setGeometry(Px(this, 16), (PnlPartnerEdit->height() - h) / 2,
                              std::max(Px(this, 40), PnlPartnerEdit->width() - Px(this, 32)), h);
  }
  EdtPartnerID->installEventFilter(this);
  BtnConnect = new TUiButton(QStringLiteral("Connect"), PnlDeliverHelp);
  BtnConnect->SetGlyph(kGlyphConnect);
  BtnConnect->SetKind(ubPrimary);
  BtnConnect->OnClick = [this] { ConnectClicked(); };
  PlaceInCard(BtnConnect, 24, 224, 302, 48);

  // The bubble after a change of look floats over the whole window, below the switch.
  FBubble = new TUiBubble(this);
  FBubble->hide();

  // Status bar.
  FStatusBar = new TUiStatusBar(central);
  FStatusBar->setFixedHeight(Px(this, kStatusH));
  FStatusBar->SetRight(QStringLiteral("Build ") + Q(FBuild),
                       QStringLiteral("The version of Tovik (Help > Check for updates)"), Rgb(KColMuted));
  outer->addWidget(FStatusBar);
}

void TForm2::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  LayoutHeader();
  LayoutBody();
}

void TForm2::LayoutHeader() {
  if (!PnlHeader) return;
  const int off = std::max(0, (PnlHeader->width() - Px(this, kColumn)) / 2);
  auto at = [&](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(off + Px(this, x), Px(this, y), Px(this, width), Px(this, height));
  };
  at(FLogoTile, 24, 22, 44, 44);
  if (FBrandImg) at(FBrandImg, 24, 22, 44, 44);
  at(FThemeSwitch, 606, 22, 138, 32);
  const int pillW = std::min(FStatusPill->IdealWidth(), Px(this, 300));
  const int pillRight = FThemeSwitch->x() - Px(this, 12);
  FStatusPill->setGeometry(pillRight - pillW, Px(this, 24), pillW, Px(this, 28));
  int leftmost = FStatusPill->x();
  if (BtnTools->isVisible()) {
    const int bw = BtnTools->IdealWidth();
    BtnTools->setGeometry(FStatusPill->x() - Px(this, 12) - bw, Px(this, 22), bw, Px(this, 32));
    leftmost = BtnTools->x();
  }
  const int titleX = off + Px(this, 82);
  LblTitle->setGeometry(titleX, Px(this, 18), std::max(Px(this, 80), leftmost - Px(this, 16) - titleX), Px(this, 34));
  // The subtitle sits below the pill row, so it may run up to the theme switch.
  LblSubtitle->setGeometry(titleX, Px(this, 54),
                           std::max(Px(this, 80), FThemeSwitch->x() - Px(this, 16) - titleX), Px(this, 18));
}

void TForm2::LayoutBody() {
  if (!FHomeBody) return;
  const QSize view = FHomeBody->viewport()->size();
  const int cardsW = Px(this, kColumn), cardsH = Px(this, kCardsH);
  const int free = view.height() - cardsH;
  const int top = free > 0 ? std::min(Px(this, 56), free / 2) : 0;
  FHomeFill->resize(std::max(view.width(), cardsW), std::max(view.height(), cardsH + top));
  FHomeCards->setGeometry(std::max(0, (FHomeFill->width() - cardsW) / 2), top, cardsW, cardsH);
}


// ---- theme ----------------------------------------------------------------------------------------

void TForm2::SetThemeMode(int AMode) {
  FThemeMode = (AMode >= 0 && AMode <= 2) ? AMode : 0;
  FThemeSwitch->SetItemIndex(SegmentOf(FThemeMode));
  FTheme->SetMode(static_cast<TThemeMode>(FThemeMode));
}

// Colours that change with the state are set here again after each change of look.
void TForm2::ApplyColours() {
  // Night shows the ID in the accent blended with white, as the palette's accent text.
  SetInk(LblIDNumber, IsDark() ? Ui().AccentText : Accent());
  SetInk(LblDeliverHint, LookInk(Rgb(FHintInk)));
  FStatusPill->SetDotColor(LookInk(Rgb(FStatusColour)));
  FStatusBar->SetLeft(FStatusBar->LeftText(), Q(FLogic ? FLogic->ServerResult() : std::string()),
                      LookInk(Rgb(FStatusColour)));
  FStatusBar->SetMiddle(FSessText, FSessTip, LookInk(Rgb(FSessColour)));
  QPalette p = EdtPartnerID->palette();
  p.setColor(QPalette::Base, IsDark() ? MapDarkBackground(Rgb(kEditBack)) : Rgb(kEditBack));
  p.setColor(QPalette::Text, LookInk(Rgb(KColInk)));
  p.setColor(QPalette::PlaceholderText, LookInk(Rgb(KColGrey)));
  EdtPartnerID->setPalette(p);
  for (TUiCard* c : {PnlGetHelp, PnlDeliverHelp}) c->UpdateColors();
  PnlPartnerEdit->UpdateColors();
  update();
}


void TForm2::Defer(TDeferredAction AAction) {
  QTimer::singleShot(15, this, [this, AAction] {
    switch (AAction) {
      case daSyncDialog: ShowSyncDialog(this, FBook ? &FBook->Sync() : nullptr); break;
      case daTheme: {
        SetThemeMode(FThemeMode);
        QString text;
        switch (FThemeMode) {
          case tmDay: text = QStringLiteral("Day: always the light look"); break;
          case tmNight: text = QStringLiteral("Night: always the dark look"); break;
          default:
            text = IsDark() ? QStringLiteral("Auto: follows the desktop (dark now)")
                            : QStringLiteral("Auto: follows the desktop (light now)");
        }
        const QRect seg = FThemeSwitch->SegmentRect(FThemeSwitch->ItemIndex());
        FBubble->Popup(text, QRect(FThemeSwitch->mapTo(this, seg.topLeft()), seg.size()), 3500);
        break;
      }
    }
  });
}

}  // namespace tovik
