// Fakes of the screen backend (IScreenBackend, IScreenGrab) over a picture the test paints: used by the
// capturer's tests, the session tests and the session fuzzer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/TovikOwnWindows.h"
#include "media/TovikCapture.h"

namespace tovik::test {

// The desktop: a BGRX picture of W x H, its monitors, the pointer, and what the shared-memory ("dup")
// path does. Shared by the backend and its grabs; the test changes it between captures.
struct TFakeScreenState {
  int W = 0, H = 0;
  std::vector<std::uint8_t> Px;     // W * H * 4
  std::vector<TMonitorInfo> Mons;   // none: one primary monitor "fake" over the whole picture
  TPointerImage Pointer;
  bool HavePointer = false;
  bool DupWorks = false;            // false: CreateDup gives none, or throws when DupThrows (no MIT-SHM)
  bool DupThrows = false;
  bool DupLoses = false;            // a dup grab reports the picture lost
  int DupCreated = 0;               // CreateDup calls
  std::vector<TRect> Damage;        // desktop coordinates, since the dup's last copy (kept while DupWorks)
  TOwnWindows OwnWindows;           // what the screen's pictures leave out (WindowsToBlank)

  void Resize(int w, int h) {
    W = w;
    H = h;
    Px.assign(static_cast<std::size_t>(w) * h * 4, 0);
  }
  std::uint8_t* At(int x, int y) { return &Px[(static_cast<std::size_t>(y) * W + x) * 4]; }
  const std::uint8_t* At(int x, int y) const { return &Px[(static_cast<std::size_t>(y) * W + x) * 4]; }
  // Fills a rectangle with a pattern that depends on the seed and the position.
  void Paint(int x0, int y0, int w, int h, std::uint32_t seed) {
    for (int y = y0; y < y0 + h && y < H; ++y)
      for (int x = x0; x < x0 + w && x < W; ++x) {
        std::uint8_t* p = At(x, y);
        std::uint32_t v = (static_cast<std::uint32_t>(x) * 2654435761u) ^ (static_cast<std::uint32_t>(y) * 40503u) ^ seed * 97u;
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = 0;
      }
    Touched({x0, y0, w, h});
  }
  // Sets every byte of a rectangle (clipped to the picture) to v.
  void Fill(const TRect& r, std::uint8_t v) {
    const TRect c = Intersect(r, {0, 0, W, H});
    for (int y = c.Top; y < c.Bottom(); ++y) std::memset(At(c.Left, y), v, static_cast<std::size_t>(c.Width) * 4);
    Touched(r);
  }
  std::vector<TMonitorInfo> Monitors() const {
    if (!Mons.empty()) return Mons;
    return {TMonitorInfo{"fake", TRect{0, 0, W, H}, true}};
  }

 private:
  void Touched(const TRect& r) {
    if (DupWorks) Damage.push_back(r);
  }
};

// A grab of one area. A plain grab copies the whole area each time; a dup grab copies only the damage
// (and the areas the capturer asks to read again) once it keeps a picture, and clears the damage. A
// grab made before the picture changed size reports it lost, as a grab of a display that changed does.
class TFakeGrab : public IScreenGrab {
 public:
  explicit TFakeGrab(std::shared_ptr<TFakeScreenState> s) : TFakeGrab(s, TRect{0, 0, s->W, s->H}, false) {}
  TFakeGrab(std::shared_ptr<TFakeScreenState> s, const TRect& a, bool dup)
      : S(std::move(s)), Area(a), Dup(dup), W0(S->W), H0(S->H) {}
  TGrabStatus CopyTo(TBitmap32& b, bool keep, std::span<const TRect> refresh, TGrabChanges& ch) override {
    ch = {};
    if (S->W != W0 || S->H != H0 || b.Width() != Area.Width || b.Height() != Area.Height) return TGrabStatus::gsLost;
    if (Dup && S->DupLoses) return TGrabStatus::gsLost;
    const TRect whole{0, 0, Area.Width, Area.Height};
    if (!Dup || !keep) {
      Copy(whole, b);
      ch.All = true;
    } else {
      for (const TRect& d : S->Damage) {
        const TRect r = Intersect({d.Left - Area.Left, d.Top - Area.Top, d.Width, d.Height}, whole);
        if (!r.Empty()) {
          Copy(r, b);
          ch.Rects.push_back(r);
        }
      }
      for (const TRect& r : refresh) Copy(Intersect(r, whole), b);
    }
    if (Dup) S->Damage.clear();
    return TGrabStatus::gsOk;
  }
  std::shared_ptr<TFakeScreenState> S;
  TRect Area;
  bool Dup;

 private:
  // Copies r (area coordinates) from the desktop; what lies outside the desktop stays as it was.
  void Copy(const TRect& r, TBitmap32& to) const {
    const TRect c = Intersect({r.Left + Area.Left, r.Top + Area.Top, r.Width, r.Height}, {0, 0, S->W, S->H});
    for (int y = c.Top; y < c.Bottom(); ++y)
      std::memcpy(to.Row(y - Area.Top) + (c.Left - Area.Left) * 4, S->At(c.Left, y), static_cast<std::size_t>(c.Width) * 4);
  }
  int W0, H0;
};

class TFakeBackend : public IScreenBackend {
 public:
  explicit TFakeBackend(std::shared_ptr<TFakeScreenState> s) : S(std::move(s)) {}
  std::vector<TMonitorInfo> Monitors() override { return S->Monitors(); }
  std::unique_ptr<IScreenGrab> CreateDup(const TRect& a) override {
    ++S->DupCreated;
    if (!S->DupWorks) {
      if (S->DupThrows) throw std::runtime_error("No MIT-SHM");
      return nullptr;
    }
    S->Damage.clear();
    return std::make_unique<TFakeGrab>(S, a, true);
  }
  std::unique_ptr<IScreenGrab> CreatePlain(const TRect& a) override { return std::make_unique<TFakeGrab>(S, a, false); }
  bool GetPointer(TPointerImage& p) override {
    p = S->Pointer;
    return S->HavePointer;
  }
  std::vector<TOwnWindowRect> WindowsToBlank() override { return S->OwnWindows.BlankRects(); }
  std::shared_ptr<TFakeScreenState> S;
};

}  // namespace tovik::test
