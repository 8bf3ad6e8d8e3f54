// The screen rectangles and window handles of our own windows (TOwnWindows). They serve two purposes:
// - Capture: X11 has no way to exclude a window from capture, so the capturer blanks the areas of the
//   entries made for it (the viewer window and the stop bar) in every captured picture; a helper
//   connected to a PC that is itself showing a viewer then sees a blank area instead of an endless
//   mirror.
// - Input: the helper's injected input must never operate this program's own windows (the main
//   window's switches, the stop bar, dialogs). Every shown entry, blanked or not, is a place where
//   injected pointer events are dropped, and the window handles of the entries tell the injector
//   whether the keyboard focus is on one of our windows.
//
// Ownership: the composition root (the program's entry) makes one TOwnWindows and shares it with the
// window trackers that fill it and the display backend whose screens and injectors read it; each holds
// a std::shared_ptr, so it lives as long as the last of them. Tests make their own.
// Threads: thread-safe; windows register on the GUI thread, the capturer and the injector read from
// their own threads. One lock inside, never held while calling out.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace tovik {

// The colour a capture shows in place of our windows (blue, green, red, unused).
inline constexpr std::uint32_t kOwnWindowBlankPixel = 0x00303030;

// A rectangle in desktop (root window) pixels.
struct TOwnWindowRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TOwnWindowRect&) const = default;
};

// What an entry is for: every entry keeps injected input out of its window; a blanked one is also
// left out of screen captures.
enum class TOwnWindowUse : std::uint8_t { Blank, InputOnly };

class TOwnWindows {
 public:
  TOwnWindows() = default;
  TOwnWindows(const TOwnWindows&) = delete;
  TOwnWindows& operator=(const TOwnWindows&) = delete;

  // Adds an entry (hidden, empty, no handle) and returns its id (never 0).
  int Register(TOwnWindowUse AUse = TOwnWindowUse::Blank);
  // Sets an entry's rectangle and whether it is shown; unknown ids are ignored.
  void SetWindow(int AId, const TOwnWindowRect& ARect, bool AShown);
  // Sets the window system's handle of an entry's window (an X window ID; 0 for none); unknown ids are
  // ignored.
  void SetHandle(int AId, std::uint64_t AHandle);
  // Removes an entry; unknown ids are ignored.
  void Unregister(int AId);

  // The rectangles of the shown entries that captures blank.
  std::vector<TOwnWindowRect> BlankRects() const;
  // True when the desktop point lies in the rectangle of a shown entry (of either use).
  bool IsOwnPoint(int AX, int AY) const;
  // True when a registered entry has this handle (0 never matches).
  bool IsOwnHandle(std::uint64_t AHandle) const;

 private:
  struct TEntry {
    TOwnWindowRect Rect;
    bool Shown = false;
    TOwnWindowUse Use = TOwnWindowUse::Blank;
    std::uint64_t Handle = 0;
  };

  mutable std::mutex FLock;  // guards the two fields below
  std::map<int, TEntry> FEntries;
  int FNextId = 1;
};

// Fills the parts of `rects` that fall on a 32-bit picture with `pixel`. The picture shows the desktop
// area starting at (originX, originY); `stride` is the byte distance between rows (may be negative
// for bottom-up pictures when `bits` points at row 0). Rectangles are clipped to the picture.
void BlankOwnWindows(std::uint8_t* bits, int width, int height, int stride, int originX, int originY,
                     const std::vector<TOwnWindowRect>& rects, std::uint32_t pixel);

}  // namespace tovik
