// The main window's branding: the relay's BRAND and LOGO lines with their retries, and the name and logo
// the header and the consent dialog show.
#include "app/Unit2.h"

#include "app/TovikMainClient.h"
#include "app/TovikPictures.h"
#include "app/TovikQtDriver.h"
#include "app/TovikServerBrand.h"
#include "app/Unit2Parts.h"
#include "app/ui/TovikUi.h"
#include "net/TovikNet.h"
#include "session/ui/TovikConsent.h"

namespace tovik {

using namespace unit2;

void TForm2::StartBranding() {
  FBrandFiles = std::make_unique<TPlainBrandFiles>();
  FBrandSettings = std::make_unique<TBrandSettings>(FStore);
  // LOGOGET goes out as any relay command of a feature does.
  auto send = [this](const std::string& ALine) {
    FClientHost->Client().SendBookCommand(ALine);
    FDriver->Rearm();
  };
  FBrand = std::make_unique<TServerBrand>(*FBrandSettings, *FBrandFiles, FStore.Paths().UserFolder,
                                          [this](std::string_view l) { Log(l); }, send);
  FHooks.Event(FBrand->OnChanged, [this] { ApplyBranding(); });
  FHooks.Event(FClientHost->Client().OnBrand,
               [this](const std::string& ALine) { FBrand->HandleLine(ALine, FDriver->Now()); });
  FHooks.Timed(*FDriver, *FBrand);
  ApplyBranding();
}

QString TForm2::BrandName() const {
  std::string name = FLocalBrand.Name;
  if (name.empty()) name = FBrand->Name();
  if (name.empty()) name = FLocalBrand.BuiltInName;
  if (name.empty()) name = std::string(kStandardName);
  return Q(name);
}

void TForm2::ApplyBranding() {
  const QString name = BrandName();
  std::string logo;
  if (!FLocalBrand.LogoPath.empty() && FBrandFiles->Exists(FLocalBrand.LogoPath)) logo = FLocalBrand.LogoPath;
  if (logo.empty()) logo = FBrand->LogoFile();
  if (logo.empty() && !FLocalBrand.BuiltInLogo.empty() && FBrandFiles->Exists(FLocalBrand.BuiltInLogo))
    logo = FLocalBrand.BuiltInLogo;
  // The consent dialog's brand line names a brand only: the standard name without a logo adds nothing.
  SetConsentBrand(name == QLatin1String(kStandardName.data(), int(kStandardName.size())) ? QString() : name, Q(logo));
  LblTitle->setText(name);
  if (!name.trimmed().isEmpty()) FLogoTile->SetLetter(name.trimmed().left(1).toUpper());
  QImage img;
  if (!logo.empty())
    img = ReadPictureScaled(Q(logo), Px(this, 44) * 2,
                            {static_cast<std::int64_t>(kMaxLogoBytes), kMaxLogoSide});
  if (!img.isNull()) {
    if (!FBrandImg) {
      FBrandImg = new QLabel(PnlHeader);
      FBrandImg->setAlignment(Qt::AlignCenter);
    }
    const QSize box(Px(this, 44), Px(this, 44));
    FBrandImg->setPixmap(QPixmap::fromImage(img.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  } else if (FBrandImg) {
    FBrandImg->clear();
  }
  const bool shown = !img.isNull();
  if (FBrandImg) FBrandImg->setVisible(shown);
  FLogoTile->setVisible(!shown);
  LayoutHeader();
}

}  // namespace tovik
