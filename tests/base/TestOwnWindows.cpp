// The list of our own windows (one instance per test) and the blanking of their areas in a captured
// picture.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/TovikOwnWindows.h"

namespace tovik {
namespace {

TEST(OwnWindows, RegistryShowsOnlyShownWindows) {
  TOwnWindows own;
  const int a = own.Register(), b = own.Register();
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);
  own.SetWindow(a, {10, 20, 300, 200}, true);
  own.SetWindow(b, {0, 0, 50, 50}, false);
  own.SetWindow(9999, {0, 0, 5, 5}, true);  // unknown id: ignored
  auto rects = own.BlankRects();
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0], (TOwnWindowRect{10, 20, 300, 200}));
  own.SetWindow(b, {0, 0, 50, 50}, true);
  EXPECT_EQ(own.BlankRects().size(), 2u);
  own.Unregister(a);
  own.Unregister(b);
  EXPECT_TRUE(own.BlankRects().empty());
  // Another list knows nothing of these.
  TOwnWindows other;
  other.SetWindow(other.Register(), {0, 0, 50, 50}, true);
  EXPECT_TRUE(own.BlankRects().empty());
  EXPECT_FALSE(own.IsOwnPoint(1, 1));
}

// Every shown entry keeps injected input out, blanked or not; only blanked entries are left out of
// captures; window handles are known while registered.
TEST(OwnWindows, InputOnlyEntriesCountForInputButAreNotBlanked) {
  TOwnWindows own;
  const int blank = own.Register(), input = own.Register(TOwnWindowUse::InputOnly),
            far = own.Register(TOwnWindowUse::InputOnly);
  own.SetWindow(blank, {10, 20, 300, 200}, true);
  own.SetWindow(input, {-100, 500, 50, 40}, true);
  own.SetWindow(far, {2147483000, 0, 2000, 10}, true);
  own.SetHandle(input, 0x400007);
  EXPECT_EQ(own.BlankRects(), (std::vector<TOwnWindowRect>{{10, 20, 300, 200}}));
  struct TCase {
    int X, Y;
    bool Own;
  } cases[] = {
      {10, 20, true},   {309, 219, true}, {310, 100, false}, {100, 19, false},  // the blanked one's edges
      {-100, 500, true}, {-51, 539, true}, {-50, 520, false}, {-80, 540, false},  // the input-only one
      {2147483647, 5, true},  // inside the far one, with no overflow
  };
  for (const TCase& c : cases) EXPECT_EQ(own.IsOwnPoint(c.X, c.Y), c.Own) << c.X << "," << c.Y;
  EXPECT_TRUE(own.IsOwnHandle(0x400007));
  EXPECT_FALSE(own.IsOwnHandle(0x400008));
  EXPECT_FALSE(own.IsOwnHandle(0));  // entries without a handle match nothing
  own.SetWindow(input, {-100, 500, 50, 40}, false);
  EXPECT_FALSE(own.IsOwnPoint(-100, 500));  // hidden
  for (int id : {blank, input, far}) own.Unregister(id);
  EXPECT_FALSE(own.IsOwnHandle(0x400007));
  EXPECT_FALSE(own.IsOwnPoint(10, 20));
}

// The GUI thread registers, moves and removes windows while a capture thread and an injector thread
// read: every answer is one the list held at some moment (the tsan preset checks the locking).
TEST(OwnWindows, ReadersOnOtherThreadsSeeWholeEntries) {
  TOwnWindows own;
  const int kept = own.Register(TOwnWindowUse::InputOnly);
  own.SetWindow(kept, {0, 0, 10, 10}, true);
  own.SetHandle(kept, 0x10);
  std::atomic<bool> stop{false};
  std::atomic<int> badBlank{0}, badInput{0};
  std::thread capture([&] {
    while (!stop)
      for (const TOwnWindowRect& r : own.BlankRects())
        if (r != TOwnWindowRect{100, 100, 40, 30} && r != TOwnWindowRect{200, 100, 40, 30}) ++badBlank;
  });
  std::thread injector([&] {
    while (!stop)
      if (!own.IsOwnPoint(5, 5) || own.IsOwnPoint(300, 300) || !own.IsOwnHandle(0x10) || own.IsOwnHandle(0x30))
        ++badInput;
  });
  for (int i = 0; i < 2000; ++i) {
    const int id = own.Register();
    own.SetWindow(id, {100, 100, 40, 30}, true);
    own.SetHandle(id, 0x20);
    own.SetWindow(id, {200, 100, 40, 30}, true);
    own.Unregister(id);
  }
  stop = true;
  capture.join();
  injector.join();
  EXPECT_EQ(badBlank, 0);
  EXPECT_EQ(badInput, 0);
  EXPECT_FALSE(own.IsOwnHandle(0x20));
}

// A capture of a monitor that starts at (1920, 0) holding a viewer window: the window's area is blank,
// so the helper does not see the viewer inside the viewer.
TEST(OwnWindows, BlankingClipsToThePictureAndItsOrigin) {
  const int w = 8, h = 6;
  std::vector<std::uint32_t> pic(w * h, 0x11111111);
  auto* bits = reinterpret_cast<std::uint8_t*>(pic.data());
  const std::vector<TOwnWindowRect> rects = {
      {1920 + 6, 4, 100, 100},     // runs past the right and bottom edges
      {1920 - 50, -10, 51, 12},    // starts left of and above the monitor
      {0, 0, 1000, 1000},          // on another monitor entirely
      {1920 + 3, 1, 0, 5},         // empty
      {2147483000, 0, 2000, 10},   // far away: no overflow
  };
  BlankOwnWindows(bits, w, h, w * 4, 1920, 0, rects, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool blank = (x >= 6 && y >= 4) || (x == 0 && y <= 1);
      EXPECT_EQ(pic[y * w + x], blank ? 0u : 0x11111111u) << x << "," << y;
    }
}

TEST(OwnWindows, BlankingBottomUpPicture) {
  const int w = 4, h = 3;
  std::vector<std::uint32_t> pic(w * h, 7);
  // Row 0 is the last row in memory; the stride is negative.
  auto* row0 = reinterpret_cast<std::uint8_t*>(pic.data() + (h - 1) * w);
  BlankOwnWindows(row0, w, h, -w * 4, 0, 0, {{1, 0, 2, 1}}, 0);
  EXPECT_EQ(pic[(h - 1) * w + 1], 0u);
  EXPECT_EQ(pic[(h - 1) * w + 2], 0u);
  EXPECT_EQ(pic[1], 7u);
}

}  // namespace
}  // namespace tovik
