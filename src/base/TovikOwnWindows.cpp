#include "base/TovikOwnWindows.h"

#include <algorithm>

namespace tovik {

int TOwnWindows::Register(TOwnWindowUse AUse) {
  std::lock_guard<std::mutex> lock(FLock);
  const int id = FNextId++;
  TEntry e;
  e.Use = AUse;
  FEntries[id] = e;
  return id;
}

void TOwnWindows::SetWindow(int AId, const TOwnWindowRect& ARect, bool AShown) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FEntries.find(AId);
  if (it == FEntries.end()) return;
  it->second.Rect = ARect;
  it->second.Shown = AShown;
}

void TOwnWindows::SetHandle(int AId, std::uint64_t AHandle) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FEntries.find(AId);
  if (it != FEntries.end()) it->second.Handle = AHandle;
}

void TOwnWindows::Unregister(int AId) {
  std::lock_guard<std::mutex> lock(FLock);
  FEntries.erase(AId);
}

std::vector<TOwnWindowRect> TOwnWindows::BlankRects() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TOwnWindowRect> out;
  for (const auto& [id, e] : FEntries)
    if (e.Use == TOwnWindowUse::Blank && e.Shown && e.Rect.Width > 0 && e.Rect.Height > 0) out.push_back(e.Rect);
  return out;
}

bool TOwnWindows::IsOwnPoint(int AX, int AY) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& [id, e] : FEntries) {
    if (!e.Shown) continue;
    const TOwnWindowRect& r = e.Rect;
    // In 64 bits: a far-away or huge rectangle cannot overflow.
    if (AX >= r.Left && AY >= r.Top && static_cast<long long>(AX) < static_cast<long long>(r.Left) + r.Width &&
        static_cast<long long>(AY) < static_cast<long long>(r.Top) + r.Height)
      return true;
  }
  return false;
}

bool TOwnWindows::IsOwnHandle(std::uint64_t AHandle) const {
  if (AHandle == 0) return false;
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& [id, e] : FEntries)
    if (e.Handle == AHandle) return true;
  return false;
}

void BlankOwnWindows(std::uint8_t* bits, int width, int height, int stride, int originX, int originY,
                     const std::vector<TOwnWindowRect>& rects, std::uint32_t pixel) {
  if (!bits || width <= 0 || height <= 0) return;
  for (const TOwnWindowRect& r : rects) {
    if (r.Width <= 0 || r.Height <= 0) continue;
    // Work in 64 bits so far-away or huge rectangles cannot overflow.
    const long long x0 = std::max<long long>(0, static_cast<long long>(r.Left) - originX);
    const long long y0 = std::max<long long>(0, static_cast<long long>(r.Top) - originY);
    const long long x1 = std::min<long long>(width, static_cast<long long>(r.Left) - originX + r.Width);
    const long long y1 = std::min<long long>(height, static_cast<long long>(r.Top) - originY + r.Height);
    if (x0 >= x1 || y0 >= y1) continue;
    for (long long y = y0; y < y1; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(bits + y * static_cast<long long>(stride));
      std::fill(row + x0, row + x1, pixel);
    }
  }
}

}  // namespace tovik
