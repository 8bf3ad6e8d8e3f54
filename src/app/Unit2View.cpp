// The main window as the logic's view (IMainView): what the logic shows and asks.
#include "app/Unit2.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSystemTrayIcon>

#include "app/TovikMainLogic.h"
#include "app/Unit2Parts.h"
#include "app/ui/TovikButtons.h"
#include "app/ui/TovikTheme.h"
#include "app/ui/TovikUi.h"
#include "session/ui/TovikPasswordForm.h"

namespace tovik {

using namespace unit2;

void TForm2::ShowID(const std::string& AFormatted) {
  // The number is as large as fits its place (44 pixels at most): digits of some fonts run wider.
  const QString text = Q(AFormatted);
  int px = 44;
  QFont f = UiFont(px, true, this);
  while (px > 24 && QFontMetrics(f).horizontalAdvance(text) > LblIDNumber->width()) f = UiFont(--px, true, this);
  LblIDNumber->setFont(f);
  LblIDNumber->setText(text);
  if (FTray)
    FTray->setToolTip(DigitsOf(AFormatted).empty() ? QStringLiteral("Tovik") : QStringLiteral("Tovik - ID ") + text);
}

void TForm2::SetConnectEnabled(bool AOn) { BtnConnect->setEnabled(AOn); }

void TForm2::SetConnectCaption(const std::string& ACaption) {
  BtnConnect->SetCaption(Q(ACaption));
  const bool hangUp = ACaption == "Disconnect";
  BtnConnect->SetKind(hangUp ? ubDanger : ubPrimary);
  BtnConnect->SetGlyph(hangUp ? kGlyphDisconnect : kGlyphConnect);
}

void TForm2::SetStatus(std::uint32_t AColour, const std::string& AText) {
  FStatusColour = AColour;
  FStatusPill->SetCaption(Q(AText));
  FStatusPill->SetDotColor(LookInk(Rgb(AColour)));
  FStatusPill->setToolTip(PlainToolTip(Q(AText)));
  FStatusBar->SetLeft(FStatusBar->LeftText(), Q(FLogic ? FLogic->ServerResult() : std::string()),
                      LookInk(Rgb(AColour)));
  LayoutHeader();
}

void TForm2::SetSessionDisplay(std::uint32_t ADot, const std::string& AText, const std::string& ATip) {
  FSessColour = ADot;
  FSessText = Q(AText);
  FSessTip = Q(ATip);
  FStatusBar->SetMiddle(FSessText, FSessTip, LookInk(Rgb(ADot)));
}

void TForm2::SetHint(const std::string& AText, std::uint32_t AColour) {
  FHintInk = AColour;
  LblDeliverHint->setText(Q(AText));
  LblDeliverHint->setToolTip(PlainToolTip(Q(AText)));
  SetInk(LblDeliverHint, LookInk(Rgb(AColour)));
}

void TForm2::SetHostState(const std::string& AText) { LblHostState->setText(Q(AText)); }

void TForm2::SetKeepID(bool AChecked) {
  FSettingKeepID = true;
  ChkKeepID->SetChecked(AChecked);
  FSettingKeepID = false;
}

void TForm2::SetKeepIDEnabled(bool AOn) { ChkKeepID->setEnabled(AOn); }

void TForm2::SetUnattendedSwitch(bool AChecked) {
  FSettingUnattended = true;
  ChkUnattended->SetChecked(AChecked);
  FSettingUnattended = false;
}

void TForm2::SetToolsButton(bool AOn) {
  BtnTools->setVisible(AOn);
  BtnTools->setEnabled(AOn);
  LayoutHeader();
}

void TForm2::ShowHelperPicture(const std::optional<TPicture24>& APicture) {
  QImage img;
  if (APicture && APicture->Width > 0 && APicture->Height > 0 &&
      APicture->Pixels.size() == static_cast<std::size_t>(APicture->Width) * APicture->Height * 3) {
    img = QImage(APicture->Pixels.data(), APicture->Width, APicture->Height, APicture->Width * 3,
                 QImage::Format_BGR888)
              .copy();
  }
  if (img.isNull()) {
    ImgHelper->hide();
    PlaceInCard(LblHostState, 24, 170, 302, 34);
    return;
  }
  ImgHelper->setPixmap(QPixmap::fromImage(
      img.scaled(ImgHelper->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  ImgHelper->show();
  PlaceInCard(LblHostState, 24, 170, 258, 34);
}

void TForm2::FocusPartnerBox() { EdtPartnerID->setFocus(); }

bool TForm2::CopyText(const std::string& AText) {
  QClipboard* clip = QGuiApplication::clipboard();
  if (!clip) return false;
  clip->setText(Q(AText));
  return clip->text() == Q(AText);
}

std::optional<std::string> TForm2::AskNewPassword() { return tovik::AskNewPassword(this); }

void TForm2::MinimizeApp() {
  if (isVisible()) showMinimized();
}

}  // namespace tovik
