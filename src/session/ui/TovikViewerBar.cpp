#include "session/ui/TovikViewerBar.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

#include "app/ui/TovikButtons.h"
#include "app/ui/TovikTheme.h"

namespace tovik {

namespace {

const QColor kStrip(0x202830);

struct TBarColors {
  QColor Back, Line, Tray, Text, Muted;
};

TBarColors BarColors() {
  if (IsDark()) return {QColor(0x2B2B2B), QColor(0x3D3D3D), QColor(0x202020), QColor(0xF0F0F0), QColor(0xA8A8A8)};
  return {QColor(0xFFFFFF), QColor(0xE3E8EF), QColor(0xEEF1F6), QColor(0x1F2937), QColor(0x6B7280)};
}

void PaintTray(QPainter& p, const QRectF& r, const TBarColors& c) {
  p.setPen(QPen(c.Line, 1));
  p.setBrush(c.Tray);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
}

}  // namespace

// ---- tool bar ----

TViewerBar::TViewerBar(QWidget* parent) : QWidget(parent) {
  Button(biChat, QStringLiteral("Chat && files"), glyph::Chat, QStringLiteral("Chat, clipboard and files with the other PC"), {});
  Button(biSend, QStringLiteral("Send files"), glyph::Upload,
         QStringLiteral("Send files to the other PC (or drop them on the picture)"), {});
  FItems[biSpacer1] = new QWidget(this);
  FScreenBox = new QComboBox(this);
  FScreenBox->addItem(QStringLiteral("Main screen"));
  FScreenBox->setEnabled(false);
  FScreenBox->setFocusPolicy(Qt::NoFocus);
  FScreenBox->resize(130, 23);
  FScreenBox->setFont(UiFont(12, false, this));
  connect(FScreenBox, qOverload<int>(&QComboBox::activated), this, [this](int i) {
    if (OnScreen) OnScreen(i);
  });
  FItems[biScreens] = FScreenBox;
  Button(biView, QStringLiteral("View: fit"), glyph::Zoom,
         QStringLiteral("Fit the picture to the window (smooth or sharp), or show it at its original size"),
         QStringLiteral("View: sharp"));
  Button(biFull, QStringLiteral("Full screen"), glyph::FullScreen,
         QStringLiteral("Use the whole screen for the other PC (F11); F11 again, or the bar at the top, goes back"),
         QStringLiteral("Full screen"));
  FItems[biSpacer2] = new QWidget(this);
  Button(biMute, QStringLiteral("Mute"), glyph::Volume, QStringLiteral("Hear the other PC's sound, or mute it"),
         QStringLiteral("Sound on"));
  Button(biAdmin, QStringLiteral("Admin rights"), glyph::Shield,
         QStringLiteral("Ask the other PC to restart Tovik as administrator, for admin windows"), {});
  Button(biRestart, QStringLiteral("Restart PC"), glyph::Refresh,
         QStringLiteral("Restart the other PC; Tovik connects again when it is back"), {});
  Button(biRecord, QStringLiteral("Record"), glyph::Record, QStringLiteral("Record this session to a video file"),
         QStringLiteral("Record"))
      ->SetGlyphColor(QColor(0xDC2626));
  Button(biThumbs, QStringLiteral("Hide screens"), glyph::Monitor, QStringLiteral("Little pictures of the other PC's screens"),
         QStringLiteral("Hide screens"))
      ->hide();
  for (TViewerItem s : {biSpacer1, biSpacer2}) FItems[s]->resize(2, 2);

  FClose = new TBarButton(QStringLiteral("Disconnect"), glyph::Cancel, this);
  FClose->setToolTip(QStringLiteral("End the session with this PC"));
  FClose->SetDanger(true);
  FClose->SetFilled(true);
  FClose->SetFitText(QStringLiteral("Disconnect"));
  FClose->resize(100, 28);
  FClose->OnClick = [this] {
    if (OnClose) OnClose();
  };

  FXfer = new QWidget(this);
  FXfer->resize(360, kViewerBarHeight);
  FXferLabel = new QLabel(FXfer);
  FXferLabel->setGeometry(0, 10, 270, 15);
  FXferLabel->setFont(UiFont(12, false, this));
  FXferLabel->setTextFormat(Qt::PlainText);
  FXferBar = new QProgressBar(FXfer);
  FXferBar->setGeometry(0, 27, 270, 12);
  FXferBar->setRange(0, 1000);
  FXferBar->setTextVisible(false);
  auto* cancel = new TBarButton(QStringLiteral("Cancel"), glyph::Cancel, FXfer);
  cancel->setGeometry(278, 14, 80, 28);
  cancel->SetFitText(QStringLiteral("Cancel"));
  cancel->FitWidth();
  cancel->OnClick = [this] {
    if (OnCancelSend) OnCancelSend();
  };
  FXfer->hide();
}

TBarButton* TViewerBar::Button(TViewerItem AItem, const QString& ACaption, char16_t AGlyph, const QString& AHint,
                               const QString& AFit) {
  auto* b = new TBarButton(ACaption, AGlyph, this);
  b->setToolTip(AHint);
  b->resize(100, 28);
  b->SetFitText(AFit.isEmpty() ? ACaption : AFit);
  b->OnClick = [this, AItem] {
    if (OnItem) OnItem(AItem);
  };
  FItems[AItem] = b;
  return b;
}

void TViewerBar::SetInfo(const QString& ATitle, const QString& ASub) {
  if (ATitle == FTitle && ASub == FSub) return;
  FTitle = ATitle;
  FSub = ASub;
  update();
}

void TViewerBar::SetFps(int AFps) {
  FFps = AFps;
  update();
}

void TViewerBar::SetScreens(int ACount, int AMain) {
  FScreenBox->clear();
  for (int i = 0; i < ACount; ++i)
    FScreenBox->addItem(QStringLiteral("Screen %1").arg(i + 1) + (i == AMain ? QStringLiteral(" (main)") : QString()));
  if (ACount == 0) FScreenBox->addItem(QStringLiteral("Main screen"));
  FScreenBox->setCurrentIndex(std::clamp(AMain, 0, std::max(0, ACount - 1)));
  FScreenBox->setEnabled(ACount > 1);
  FWanted[biThumbs] = ACount > 1;
  Relayout();
}

bool TViewerBar::SelectScreen(int AIndex) {
  if (AIndex < 0 || AIndex >= FScreenBox->count()) return false;
  FScreenBox->setCurrentIndex(AIndex);
  return true;
}

void TViewerBar::SetTransfer(const QString& AName, qint64 ADone, qint64 ATotal, int ALeft) {
  if (ATotal > 0) {
    QString text = QStringLiteral("Sending ") + AName;
    if (ALeft > 0) text += QStringLiteral(" (+%1 more)").arg(ALeft);
    FXferLabel->setText(QFontMetrics(FXferLabel->font()).elidedText(text, Qt::ElideRight, FXferLabel->width()));
    const double frac = std::clamp(static_cast<double>(ADone) / static_cast<double>(ATotal), 0.0, 1.0);
    FXferBar->setValue(static_cast<int>(std::lround(frac * 1000)));
    if (FXfer->isHidden()) {
      FXfer->show();
      Relayout();
    }
  } else if (!FXfer->isHidden()) {
    FXfer->hide();
    Relayout();
  }
}

namespace {
TBarButton* AsButton(QWidget* w) { return static_cast<TBarButton*>(w); }
}  // namespace

void TViewerBar::ShowViewMode(int AMode) {
  static const char* const captions[] = {"View: fit", "View: sharp", "View: 1:1"};
  AsButton(FItems[biView])->SetCaption(QString::fromLatin1(captions[std::clamp(AMode, 0, 2)]));
}

void TViewerBar::ShowFullScreen(bool AOn) {
  AsButton(FItems[biFull])->SetCaption(AOn ? QStringLiteral("Window") : QStringLiteral("Full screen"));
  AsButton(FItems[biFull])->SetGlyph(AOn ? glyph::BackToWindow : glyph::FullScreen);
}

void TViewerBar::ShowMuted(bool AMuted) {
  AsButton(FItems[biMute])->SetCaption(AMuted ? QStringLiteral("Sound on") : QStringLiteral("Mute"));
  AsButton(FItems[biMute])->SetGlyph(AMuted ? glyph::Mute : glyph::Volume);
}

void TViewerBar::ShowRecording(bool AOn) {
  AsButton(FItems[biRecord])->SetCaption(AOn ? QStringLiteral("Stop") : QStringLiteral("Record"));
  AsButton(FItems[biRecord])->SetGlyph(AOn ? glyph::Stop : glyph::Record);
}

void TViewerBar::ShowStripOpen(bool AOpen) {
  AsButton(FItems[biThumbs])->SetCaption(AOpen ? QStringLiteral("Hide screens") : QStringLiteral("Show screens"));
}

void TViewerBar::Relayout() {
  std::vector<TBarItemSize> sizes(biCount);
  for (int i = 0; i < biCount; ++i) {
    QWidget* w = FItems[i];
    TBarItemSize& s = sizes[i];
    s.Spacer = i == biSpacer1 || i == biSpacer2;
    s.Visible = FWanted[i];
    if (auto* b = qobject_cast<TBarButton*>(w)) {
      b->SetCompact(false);
      s.FullWidth = b->FitWidthFor();
      b->SetCompact(true);
      s.CompactWidth = b->FitWidthFor();
    } else {
      s.FullWidth = s.CompactWidth = w->width();
    }
  }
  FClose->SetCompact(false);
  const int closeFull = FClose->FitWidthFor();
  FClose->SetCompact(true);
  const int closeCompact = FClose->FitWidthFor();
  const int xferW = FXfer->isHidden() ? 0 : FXfer->width();
  const TBarLayout l = LayoutBar(sizes, width(), closeFull, closeCompact, xferW);
  FInfoW = l.InfoW;
  FTrays = l.Trays;
  for (int i = 0; i < biCount; ++i) {
    QWidget* w = FItems[i];
    if (auto* b = qobject_cast<TBarButton*>(w)) {
      b->SetCompact(l.Compact);
      b->resize(b->FitWidthFor(), 28);
    }
    if (l.Lefts[i] >= 0) w->move(l.Lefts[i], w == FScreenBox ? 17 : 14);
    w->setVisible(FWanted[i] && l.Lefts[i] != -2);
  }
  FClose->SetCompact(l.Compact);
  FClose->resize(FClose->FitWidthFor(), 28);
  FClose->move(width() - 14 - FClose->width(), 14);
  FXfer->move(FClose->x() - 4 - FXfer->width(), 0);
  update();
}

QRect TViewerBar::FpsPill() const {
  const int a = (FXfer->isHidden() ? FClose->x() : FXfer->x()) - 10;
  return QRect(QPoint(a - 78, 11), QPoint(a - 1, 44));
}

void TViewerBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TBarColors c = BarColors();
  p.fillRect(rect(), c.Back);
  p.fillRect(QRect(0, height() - 1, width(), 1), c.Line);
  for (const TVRect& t : FTrays) PaintTray(p, QRectF(t.Left, t.Top, t.Width, t.Height), c);
  // fps pill
  const QRect pill = FpsPill();
  PaintTray(p, pill, c);
  const QColor dot = FFps < 0 ? c.Muted : FFps >= 20 ? QColor(0x22C55E) : FFps < 8 ? QColor(0xEF4444) : QColor(0xF59E0B);
  p.setPen(Qt::NoPen);
  p.setBrush(dot);
  p.drawEllipse(QRectF(pill.left() + 12, pill.top() + 13, 8, 8));
  p.setPen(c.Text);
  p.setFont(UiFont(12, true, this));
  p.drawText(QRect(pill.left() + 26, pill.top(), pill.width() - 26, pill.height()), Qt::AlignLeft | Qt::AlignVCenter,
             FFps < 0 ? QStringLiteral("- fps") : QStringLiteral("%1 fps").arg(FFps));
  // info block
  if (FInfoW > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(Accent());
    const QRectF circle(14, (height() - 36) / 2.0, 36, 36);
    p.drawEllipse(circle);
    const QString icon = IconText(glyph::Monitor);
    if (!icon.isEmpty()) {
      p.setPen(Qt::white);
      p.setFont(IconFont(16, this));
      p.drawText(circle, Qt::AlignCenter, icon);
    }
    auto line = [&](const QString& s, const QRect& r, const QFont& f, const QColor& ink) {
      p.setFont(f);
      p.setPen(ink);
      p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                 QFontMetrics(f).elidedText(s, Qt::ElideRight, r.width()));
    };
    line(FTitle, QRect(QPoint(60, 9), QPoint(FInfoW - 1, 28)), UiFont(15, true, this), c.Text);
    line(FSub, QRect(QPoint(60, 29), QPoint(FInfoW - 1, 46)), UiFont(12, false, this), c.Muted);
  }
}

// ---- full-screen bar ----

TFullScreenBar::TFullScreenBar(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  auto* bar = new TBarButton(QStringLiteral("Tool bar"), glyph::Menu, this);
  bar->setToolTip(QStringLiteral("Show or hide the full tool bar"));
  bar->SetFitText(QStringLiteral("Tool bar"));
  bar->resize(80, 28);
  bar->FitWidth();
  bar->move(6, 4);
  bar->OnClick = [this] {
    if (OnToolBar) OnToolBar();
  };
  auto* back = new TBarButton(QStringLiteral("Back to window"), glyph::BackToWindow, this);
  back->setToolTip(QStringLiteral("Leave full screen (F11)"));
  back->SetFitText(QStringLiteral("Back to window"));
  back->resize(80, 28);
  back->FitWidth();
  back->move(bar->x() + bar->width() + 4, 4);
  back->OnClick = [this] {
    if (OnBack) OnBack();
  };
  resize(back->x() + back->width() + 6, 36);
  hide();
}

void TFullScreenBar::Begin(TTick ANow) {
  FSeen = ANow + 1500;
  show();
  raise();
}

bool TFullScreenBar::Tick(TTick ANow, bool ANear) {
  if (ANear) {
    FSeen = ANow;
    if (isHidden()) {
      show();
      raise();
    }
    return false;
  }
  if (!isVisible() || ANow <= FSeen + 2000) return false;
  hide();
  return true;
}

// ---- screens strip ----

// One screen in the strip: its thumbnail fitted into the box, "Screen n", and a white frame.
class TThumbBox : public QWidget {
 public:
  TThumbBox(TViewerStrip* strip, int index) : QWidget(strip), FStrip(strip), FIndex(index) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QImage img = FStrip->Thumb ? FStrip->Thumb(FIndex) : QImage();
    if (!img.isNull()) {
      const double scale = std::min((height() - 4.0) / img.height(), (width() - 4.0) / img.width());
      const int w = static_cast<int>(std::lround(img.width() * scale)), h = static_cast<int>(std::lround(img.height() * scale));
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRect((width() - w) / 2, (height() - h) / 2, w, h), img);
    }
    const bool current = FIndex == FStrip->Current();
    p.setPen(Qt::white);
    p.setFont(UiFont(11, false, this));
    p.drawText(QPoint(6, height() - 18 + QFontMetrics(p.font()).ascent()),
               current ? QStringLiteral("Screen %1 (shown)").arg(FIndex + 1) : QStringLiteral("Screen %1").arg(FIndex + 1));
    const int pen = current ? 4 : 2;
    p.setPen(QPen(Qt::white, pen));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(1 + pen / 2.0, 1 + pen / 2.0, -1 - pen / 2.0, -1 - pen / 2.0));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && FStrip->OnChoose) FStrip->OnChoose(FIndex);
  }

 private:
  TViewerStrip* FStrip;
  int FIndex;
};

TViewerStrip::TViewerStrip(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::SizeAllCursor);
  resize(8, 118);
}

void TViewerStrip::SetScreens(int ACount) {
  for (TThumbBox* b : FBoxes) delete b;
  FBoxes.clear();
  if (ACount > 1)
    for (int k = 0; k < ACount; ++k) {
      auto* box = new TThumbBox(this, k);
      box->setGeometry(k * 176 + 8, 20, 168, 90);
      box->show();
      FBoxes.push_back(box);
    }
  resize(ACount * 176 + 8, 118);
}

void TViewerStrip::SetCurrent(int AIndex) {
  FCurrent = AIndex;
  for (TThumbBox* b : FBoxes) b->update();
}

void TViewerStrip::ThumbChanged(int AIndex) {
  if (AIndex >= 0 && AIndex < Count()) FBoxes[AIndex]->update();
}

void TViewerStrip::SetTop(int ATop) {
  FTop = ATop;
  if (isVisible()) Clamp();
}

void TViewerStrip::Clamp() {
  const QWidget* window = parentWidget();
  if (!window) return;
  move(std::clamp(x(), 0, std::max(0, window->width() - width())),
       std::clamp(y(), FTop, std::max(FTop, window->height() - height())));
}

void TViewerStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kStrip);
  p.setPen(kViewerPlaceholder);
  p.setFont(UiFont(11, false, this));
  p.drawText(QPoint(8, 2 + QFontMetrics(p.font()).ascent()), QStringLiteral("Screens of the other PC  (drag here to move)"));
}

void TViewerStrip::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) FFrom = e->globalPosition().toPoint() - pos();
}

void TViewerStrip::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  move(e->globalPosition().toPoint() - FFrom);
  Clamp();
}

void TViewerStrip::mouseReleaseEvent(QMouseEvent*) {
  Clamp();
  if (OnDropped) OnDropped();
}

}  // namespace tovik
