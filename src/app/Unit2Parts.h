// What the files of the main window (Unit2*.cpp) share: the look's constants, small widget helpers,
// and the window's nested types that its members need complete. Not for use outside Unit2.
//
// Threads: GUI thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "app/TovikServerBrand.h"
#include "app/TovikSettings.h"
#include "app/Unit2.h"
#include "app/ui/TovikUi.h"
#include "base/TovikHooks.h"
#include "net/TovikSocket.h"
#include "session/TovikHelperLink.h"

namespace tovik {

namespace unit2 {

inline constexpr int kColumn = 768;  // the header's and the cards' column
inline constexpr int kHeaderH = 92;
inline constexpr int kStatusH = 28;
inline constexpr int kCardsH = 332;
inline constexpr int kCardW = 350, kCardH = 300;
inline constexpr std::uint32_t kPage = 0xEEF1F6, kEditBack = 0xF1F4F8;
inline constexpr char16_t kGlyphConnect = glyph::Connect, kGlyphDisconnect = 0xE711;
// The theme switch's segments from left to right, and the [UI] Theme value of each.
inline constexpr int kSegmentMode[3] = {tmDay, tmAuto, tmNight};
int SegmentOf(int AMode);

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline QColor Rgb(std::uint32_t c) { return QColor(QRgb(c)); }

// A label with a fixed place inside its parent (logical pixels), its font and its day ink.
QLabel* MakeLabel(QWidget* parent, const QString& text, int px, bool semibold, std::uint32_t ink, bool wrap = false);
void Place(QWidget* w, int x, int y, int width, int height);
// Children of a card are placed relative to the card's body, inside its shadow inset.
void PlaceInCard(QWidget* w, int x, int y, int width, int height);
void SetInk(QLabel* l, const QColor& c);

}  // namespace unit2

// The [ServerBrand] keys in the per-user settings file.
class TForm2::TBrandSettings final : public IBrandSettings {
 public:
  explicit TBrandSettings(const TSettingsStore& AStore) : FStore(AStore) {}
  std::string Read(const std::string& AKey) const override { return FStore.ReadText("ServerBrand", AKey); }
  void Write(const std::string& AKey, const std::string& AValue) override {
    FStore.WriteText("ServerBrand", AKey, AValue);
  }

 private:
  const TSettingsStore& FStore;
};

// One extra helped PC: its link (with a client of its own) on a network backend of its own, and their
// places on the window's driver. The members go in reverse order: off the driver, then the link (its
// session ends, BYE to that PC and to the relay), then the backend the link's client used.
struct TForm2::TExtraLink {
  std::unique_ptr<INetBackend> Backend;
  std::unique_ptr<THelperLink> Link;
  THooks OnDriver;
};

}  // namespace tovik
