// The viewer window's tool bar and screens strip (TovikViewer.h): widgets that show what the window
// tells them, lay themselves out and report the person's clicks; the window keeps the session's state
// and decides what a click does.
//
// GUI thread only. Both are children of the viewer window and go with it; their callbacks are set by
// the window and run from the widgets' own event handlers.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "base/TovikClock.h"
#include "session/TovikViewerMath.h"

class QComboBox;
class QLabel;
class QProgressBar;

namespace tovik {

class TBarButton;

inline constexpr int kViewerBarHeight = 56;

// The ink of texts over the picture's dark background ("Waiting for the first picture...", the strip).
inline const QColor kViewerPlaceholder{0xC0C0C0};

// The tool bar's items, left to right after the info block; Disconnect and the transfer panel sit at
// the right end.
enum TViewerItem {
  biChat, biSend, biSpacer1, biScreens, biView, biFull, biSpacer2, biMute, biAdmin, biRestart, biRecord, biThumbs,
  biCount
};

// The tool bar: the info block (an icon, the partner's title and a line under it), the items in trays,
// the fps pill, the transfer panel and Disconnect. Narrow, it shows compact captions, then leaves
// items out.
class TViewerBar : public QWidget {
 public:
  explicit TViewerBar(QWidget* parent);

  // A button item was clicked (biChat ... biThumbs, not the spacers or the screen box).
  std::function<void(TViewerItem AItem)> OnItem;
  // A screen picked in the screen box.
  std::function<void(int AIndex)> OnScreen;
  std::function<void()> OnClose;
  std::function<void()> OnCancelSend;

  // The info block's texts (from the session; drawn as plain text, elided to the block).
  void SetInfo(const QString& ATitle, const QString& ASub);
  // Pictures in the last second; -1 before the first.
  void SetFps(int AFps);
  // The other PC's screens in the screen box ("Screen n", the main one marked; "Main screen" alone for
  // none), AMain picked. The box takes picks with two or more, and the strip's button shows then.
  void SetScreens(int ACount, int AMain);
  // Shows AIndex as picked; false (and nothing changes) for an index the box does not have.
  bool SelectScreen(int AIndex);
  // The transfer panel: "Sending <name> (+n more)" with its progress; ATotal 0 hides it.
  void SetTransfer(const QString& AName, qint64 ADone, qint64 ATotal, int ALeft);
  // Captions and glyphs that follow the window's state.
  void ShowViewMode(int AMode);
  void ShowFullScreen(bool AOn);
  void ShowMuted(bool AMuted);
  void ShowRecording(bool AOn);
  void ShowStripOpen(bool AOpen);
  // Lays the items out for the bar's width: full captions when they fit, then compact ones, then
  // without the items that do not fit.
  void Relayout();

  int InfoWidth() const { return FInfoW; }
  QRect FpsPill() const;
  QWidget* Item(TViewerItem AItem) const { return FItems[AItem]; }
  TBarButton* CloseButton() const { return FClose; }
  QComboBox* ScreenBox() const { return FScreenBox; }
  QWidget* TransferPanel() const { return FXfer; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TBarButton* Button(TViewerItem AItem, const QString& ACaption, char16_t AGlyph, const QString& AHint,
                     const QString& AFit);

  QString FTitle = QStringLiteral("Connecting...");
  QString FSub;
  int FInfoW = 250;
  std::vector<TVRect> FTrays;
  int FFps = -1;
  QWidget* FItems[biCount] = {};
  // Items that should show; the layout may still leave some out when the bar is too narrow.
  bool FWanted[biCount] = {true, true, true, true, true, true, true, true, true, true, true, false};
  QComboBox* FScreenBox = nullptr;
  TBarButton* FClose = nullptr;
  QWidget* FXfer = nullptr;
  QLabel* FXferLabel = nullptr;
  QProgressBar* FXferBar = nullptr;
};

// The small bar at the top of a full-screen viewer: "Tool bar" shows or hides the full tool bar,
// "Back to window" leaves full screen. It stays while the pointer is near it and hides 2 s after it
// left (and not before 3.5 s after full screen began).
class TFullScreenBar : public QWidget {
 public:
  explicit TFullScreenBar(QWidget* parent);
  std::function<void()> OnToolBar;
  std::function<void()> OnBack;
  // Full screen began at ANow: the bar shows.
  void Begin(TTick ANow);
  // One step of the bar's timer at ANow, the pointer near the bar or not; true when the bar just hid.
  bool Tick(TTick ANow, bool ANear);

 private:
  TTick FSeen = 0;  // when the pointer was last near
};

class TThumbBox;

// The strip of the other PC's screens over the picture: one box per screen with its thumbnail, the
// one shown framed thicker. The person drags it by its background; it stays inside the window below
// its top.
class TViewerStrip : public QWidget {
 public:
  explicit TViewerStrip(QWidget* parent);
  // The thumbnail of screen AIndex while a box paints (null: none yet).
  std::function<QImage(int AIndex)> Thumb;
  // A box was clicked.
  std::function<void(int AIndex)> OnChoose;
  // The strip was let go after a drag.
  std::function<void()> OnDropped;

  // ACount screens: a box each when there are two or more (none for one), and the strip's size.
  void SetScreens(int ACount);
  int Count() const { return static_cast<int>(FBoxes.size()); }
  // The screen shown (framed thicker).
  void SetCurrent(int AIndex);
  int Current() const { return FCurrent; }
  // Screen AIndex has a new thumbnail.
  void ThumbChanged(int AIndex);
  // The strip's highest place (the bottom of the tool bar, 0 without one); clamps it when shown.
  void SetTop(int ATop);
  // Moves the strip back inside the window, below its top.
  void Clamp();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  std::vector<TThumbBox*> FBoxes;
  int FCurrent = 0;
  int FTop = 0;
  QPoint FFrom;
};

}  // namespace tovik
