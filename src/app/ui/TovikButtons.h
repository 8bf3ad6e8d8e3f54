// The tool-bar button of the viewer window: glyph and caption on a pill that lights up on hover,
// optionally a filled red "danger" button; and how every owner-drawn button of the program hands its
// pointer events to its TPressState. GUI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/ui/TovikPressState.h"

class QEvent;

namespace tovik {

// Hands a control's pointer events to its press state and repaints the control when its look may
// change: entering and leaving, presses (a double click counts as one) and releases of the mouse, and
// the end of a press when the control is disabled or hidden. ALive: whether the control takes clicks
// now. Runs AClick when a release completes a click (the control may be deleted there only with
// deleteLater). Returns whether the event was taken: an enabled control's mouse presses and releases
// are its own and do not reach its parent. Call it first in the control's event():
//   return PressEvent(FPress, *this, *e, live, click) || QWidget::event(e);
bool PressEvent(TPressState& AState, QWidget& AControl, QEvent& AEvent, bool ALive, const std::function<void()>& AClick);

class TBarButton : public QWidget {
  Q_OBJECT
 public:
  explicit TBarButton(const QString& caption = QString(), char16_t glyph = 0, QWidget* parent = nullptr);

  // "&&" in a caption shows as one "&".
  void SetCaption(const QString& caption);
  QString Caption() const { return FCaption; }
  void SetGlyph(char16_t glyph);
  char16_t Glyph() const { return FGlyph; }
  void SetGlyphColor(const QColor& c);  // invalid for the ink colour
  void SetDanger(bool on);
  void SetFilled(bool on);
  void SetCompact(bool on);
  bool Compact() const { return FCompact; }
  // The widest caption the button may show; FitWidth reserves room for it.
  void SetFitText(const QString& text) { FFitText = text; }
  // Width for the current caption, glyph and compactness (see the .cpp for the rule).
  int FitWidthFor() const;
  void FitWidth() { resize(FitWidthFor(), height()); }
  // Whether the glyph and the caption are drawn in the current state.
  bool GlyphShown() const;
  bool CaptionShown() const;
  QColor BackColor() const;  // invalid for no background
  QColor InkColor() const;
  std::function<void()> OnClick;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent*) override;

 private:
  QString Shown(const QString& s) const;
  QString FCaption;
  char16_t FGlyph = 0;
  QColor FGlyphColor;
  bool FDanger = false;
  bool FFilled = false;
  TPressState FPress;
  bool FCompact = false;
  QString FFitText;
};

}  // namespace tovik
