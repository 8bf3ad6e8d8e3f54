// The pointer state of an owner-drawn button, one for all of the program's buttons (TBarButton,
// TUiButton, TUiToggle and the consent dialog's answers), so that they all light up, press and click
// alike:
// - a press of the main button starts a press, on a live control only (enabled and with something to
//   do; the control says which);
// - its release is a click when the pointer is still inside and the control is still live; released
//   outside, the press ends without a click;
// - other buttons change nothing; entering and leaving only light the control up and down;
// - Cancel ends a press without a click: the control was disabled or hidden, so the release may go to
//   another window and never come back.
// No Qt: the widget hands its events over (PressEvent in TovikButtons.h does it for a QWidget) and
// asks what to paint. One thread (the control's).
#pragma once

namespace tovik {

class TPressState {
 public:
  void Enter() { FHover = true; }
  void Leave() { FHover = false; }
  void Press(bool AMainButton, bool ALive) {
    if (AMainButton && ALive) FDown = true;
  }
  // True when this release completes a click.
  [[nodiscard]] bool Release(bool AMainButton, bool AInside, bool ALive) {
    if (!AMainButton || !FDown) return false;
    FDown = false;
    return AInside && ALive;
  }
  void Cancel() { FDown = false; }

  bool Hovered() const { return FHover; }
  bool Pressed() const { return FDown; }
  // What a live control shows; a control that takes no clicks shows neither.
  bool ShowsHover(bool ALive) const { return ALive && FHover; }
  bool ShowsDown(bool ALive) const { return ALive && FDown; }

 private:
  bool FHover = false;
  bool FDown = false;
};

}  // namespace tovik
