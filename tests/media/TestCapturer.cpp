// Screen capturer over a fake screen: source choice and back-off, sizes, areas, the pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "media/TovikCapture.h"
#include "tests/support/ScreenFakes.h"

using namespace tovik;
using namespace tovik::test;

namespace {

class CapturerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen->Resize(3840, 1080);
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 3840 * 4; ++x) Screen->At(0, y)[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    Screen->Mons = {{"B", {1920, 0, 1920, 1080}, false}, {"A", {0, 0, 1920, 1080}, true}};
    Screen->DupWorks = true;
    Screen->DupThrows = true;  // when told not to work, as the X11 backend without MIT-SHM
    // A 4 x 4 pointer: opaque white with a transparent corner, hot spot (1, 1).
    Screen->Pointer = {100, 50, 1, 1, 4, 4, std::vector<std::uint32_t>(16, 0xFFFFFFFFu)};
    Screen->Pointer.Pixels[15] = 0;
  }
  std::shared_ptr<IScreenBackend> Backend() { return std::make_shared<TFakeBackend>(Screen); }
  // The capturers' clock: the test moves Now.
  std::function<TTick()> Clock() {
    return [this] { return Now; };
  }

  // A byte of the desktop picture.
  std::uint8_t Desk(int x, int y, int byte = 0) const { return Screen->At(x, y)[byte]; }

  TTick Now = 1'000'000;
  std::shared_ptr<TFakeScreenState> Screen = std::make_shared<TFakeScreenState>();
};


}  // namespace

TEST_F(CapturerTest, SweepsThenReportsNoChange) {
  TScreenCapturer cap(Backend(), Clock());
  int updates = 0;
  while (!cap.CaptureUpdate(false).empty()) ++updates;
  EXPECT_EQ(updates, 8);
  EXPECT_EQ(cap.FDiag, "gpu, no change (W=1920 H=1080)");
  Screen->DupWorks = false;
  TScreenCapturer gdi(Backend(), Clock());
  gdi.CaptureUpdate(false);
  EXPECT_EQ(gdi.FDiag, "gdi, sent 64 tiles (W=1920 H=1080)");
  while (!gdi.CaptureUpdate(false).empty()) {
  }
  EXPECT_EQ(gdi.FDiag, "gdi, no change (W=1920 H=1080)");
}

TEST_F(CapturerTest, TooSmallMonitorIsSkipped) {
  Screen->Mons = {{"thin", {0, 0, 1, 768}, true}};
  TScreenCapturer cap(Backend(), Clock());
  EXPECT_TRUE(cap.CaptureUpdate(true).empty());
  EXPECT_EQ(cap.FDiag, "skip: bad size");
  const std::uint8_t* bits = nullptr;
  std::ptrdiff_t stride = 0;
  int w = 0, h = 0;
  EXPECT_FALSE(cap.CaptureVideo(true, bits, stride, w, h));
}

TEST_F(CapturerTest, FailedOrLostDupIsRetriedAfterItsBackOff) {
  Screen->DupWorks = false;
  TScreenCapturer cap(Backend(), Clock());
  cap.CaptureUpdate(false);
  EXPECT_EQ(cap.FSource, "gdi");
  EXPECT_EQ(Screen->DupCreated, 1);
  Now += 4999;
  cap.CaptureUpdate(false);
  EXPECT_EQ(Screen->DupCreated, 1);
  Screen->DupWorks = true;
  Now += 1;
  cap.CaptureUpdate(false);
  EXPECT_EQ(Screen->DupCreated, 2);
  EXPECT_EQ(cap.FSource, "gpu");

  Screen->DupLoses = true;
  cap.CaptureUpdate(false);
  EXPECT_EQ(cap.FSource, "gdi");
  Screen->DupLoses = false;
  Now += 499;
  cap.CaptureUpdate(false);
  EXPECT_EQ(Screen->DupCreated, 2);
  Now += 1;
  cap.CaptureUpdate(false);
  EXPECT_EQ(Screen->DupCreated, 3);
  EXPECT_EQ(cap.FSource, "gpu");
}

TEST_F(CapturerTest, SecondMonitorAreaRestartsTheSweepAndShiftsThePointer) {
  TScreenCapturer cap(Backend(), Clock());
  while (!cap.CaptureUpdate(false).empty()) {
  }
  EXPECT_EQ(cap.Area().Origin(), (TPoint{0, 0}));
  cap.SetArea({1920, 0, 1920, 1080});
  EXPECT_EQ(cap.Area().Get(), (TRect{1920, 0, 1920, 1080}));
  EXPECT_EQ(cap.Area().Origin(), (TPoint{1920, 0}));
  // Another capturer (the broker's, a benchmark's) has an area of its own and leaves this one alone.
  TScreenCapturer other(Backend(), Clock());
  EXPECT_EQ(other.Area().Get(), TRect{});
  EXPECT_EQ(cap.Area().Get(), (TRect{1920, 0, 1920, 1080}));
  Screen->HavePointer = true;
  Screen->Pointer.X = 1920 + 300;
  Screen->Pointer.Y = 200;
  int updates = 0;
  while (!cap.CaptureUpdate(false).empty()) ++updates;
  EXPECT_EQ(updates, 8);
  // The pointer sits at (300 - 1, 200 - 1) of the picture, over the second monitor's pixels.
  EXPECT_EQ(cap.FCur.Row(199)[299 * 4], 0xFF);
  EXPECT_EQ(cap.FCur.Row(202)[302 * 4], Desk(1920 + 302, 202)); // transparent corner
  EXPECT_EQ(cap.FCur.Row(198)[299 * 4], Desk(1920 + 299, 198));
}

TEST_F(CapturerTest, PrimaryMonitorAwayFromTheOrigin) {
  Screen->Mons = {{"A", {0, 0, 1920, 1080}, false}, {"B", {1920, 0, 1920, 1080}, true}};
  TScreenCapturer cap(Backend(), Clock());
  cap.CaptureUpdate(true);
  EXPECT_EQ(cap.Area().Get(), TRect{});
  EXPECT_EQ(cap.Area().Origin(), (TPoint{1920, 0}));
  EXPECT_EQ(cap.FCur.Row(5)[40], Desk(1920 + 10, 5));
}

TEST_F(CapturerTest, DamageAndPointerMovesGiveTheSameUpdatesAsFullComparison) {
  TScreenCapturer withDamage(Backend(), Clock());
  Screen->HavePointer = true;
  // The plain capturer sees the same screen through a second fake whose damage list is not used.
  TFakeScreenState& s = *Screen;
  struct TNoDamage : TFakeBackend {
    using TFakeBackend::TFakeBackend;
    std::unique_ptr<IScreenGrab> CreateDup(const TRect& a) override { return std::make_unique<TFakeGrab>(S, a, false); }
  };
  TScreenCapturer plain(std::make_shared<TNoDamage>(Screen), Clock());
  plain.FUseDamage = false;
  const TRect moves[] = {{0, 0, 0, 0}, {10, 10, 0, 0}, {70, 60, 0, 0}, {70, 60, 0, 0}, {1900, 1070, 0, 0}, {5, 1079, 0, 0}};
  for (int step = 0; step < 40; ++step) {
    const TRect& m = moves[step % 6];
    s.Pointer.X = m.Left + step;
    s.Pointer.Y = m.Top;
    if (step % 5 == 0) s.Fill({step * 37 % 1900, step * 23 % 1000, 90, 30}, static_cast<std::uint8_t>(step));
    const TBytes b = plain.CaptureUpdate(step == 0);
    const TBytes a = withDamage.CaptureUpdate(step == 0);
    ASSERT_EQ(a, b) << "step " << step;
  }
  EXPECT_EQ(withDamage.FSource, "gpu");
}

TEST_F(CapturerTest, VideoPathSendsChangedOrForcedPictures) {
  TScreenCapturer cap(Backend(), Clock());
  const std::uint8_t* bits = nullptr;
  std::ptrdiff_t stride = 0;
  int w = 0, h = 0;
  ASSERT_TRUE(cap.CaptureVideo(false, bits, stride, w, h));
  EXPECT_EQ(cap.FDiag, "gpu, video frame (W=1920 H=1080)");
  EXPECT_EQ(bits, cap.FCur.Row(0));
  EXPECT_EQ(stride, 1920 * 4);
  EXPECT_FALSE(cap.CaptureVideo(false, bits, stride, w, h));
  EXPECT_EQ(cap.FDiag, "gpu, video, no change (W=1920 H=1080)");
  EXPECT_TRUE(cap.CaptureVideo(true, bits, stride, w, h));
  Screen->Fill({5, 5, 1, 1}, 1);
  EXPECT_TRUE(cap.CaptureVideo(false, bits, stride, w, h));
  // The tile path after a video frame has nothing to send.
  EXPECT_TRUE(cap.CaptureUpdate(false).empty());
}

// Our own windows (viewer, stop bar) are blanked in every picture, and what lies under them comes
// back when they go, although X reports no damage there.
TEST_F(CapturerTest, OwnWindowsAreBlankedAndTheDesktopReturnsWhenTheyGo) {
  Screen->Mons = {{"A", {0, 0, 1920, 1080}, true}};
  TScreenCapturer cap(Backend(), Clock());
  const int id = Screen->OwnWindows.Register();
  const TRect win{1800, 1000, 300, 200};  // partly off the monitor
  Screen->OwnWindows.SetWindow(id, {win.Left, win.Top, win.Width, win.Height}, true);
  auto blanked = [&](int x, int y) {
    const std::uint8_t* p = cap.FCur.Row(y) + x * 4;
    return p[0] == 0x30 && p[1] == 0x30 && p[2] == 0x30;
  };
  auto desktop = [&](int x, int y) { return std::memcmp(cap.FCur.Row(y) + x * 4, Screen->At(x, y), 3) == 0; };
  const std::uint8_t* bits = nullptr;
  std::ptrdiff_t stride = 0;
  int w = 0, h = 0;
  ASSERT_TRUE(cap.CaptureVideo(true, bits, stride, w, h));
  EXPECT_TRUE(blanked(1800, 1000));
  EXPECT_TRUE(blanked(1919, 1079));
  EXPECT_TRUE(desktop(1799, 1000));
  EXPECT_TRUE(desktop(1800, 999));
  // The tile path sends the blanked picture too, and then nothing while nothing changes.
  while (!cap.CaptureUpdate(false).empty()) {
  }
  Screen->OwnWindows.SetWindow(id, {win.Left, win.Top, win.Width, win.Height}, false);
  EXPECT_FALSE(cap.CaptureUpdate(false).empty());
  EXPECT_TRUE(desktop(1800, 1000));
  EXPECT_TRUE(desktop(1919, 1079));
}

TEST(DrawPointer, BlendsPremultipliedPixelsAndClips) {
  TBitmap32 b;
  b.SetSize(8, 8);
  for (int y = 0; y < 8; ++y) std::memset(b.Row(y), 200, 32);
  // 2 x 2: opaque red, half-transparent black, fully transparent, half white (premultiplied 0x80).
  TPointerImage p{0, 0, 0, 0, 2, 2, {0xFFFF0000u, 0x80000000u, 0x00000000u, 0x80808080u}};
  p.X = 7;
  p.Y = 6;
  const TRect r = DrawPointer(b, p, {0, 0});
  EXPECT_EQ(r, (TRect{7, 6, 1, 2}));
  EXPECT_EQ(TBytes(b.Row(6) + 28, b.Row(6) + 32), (TBytes{0, 0, 255, 200}));
  EXPECT_EQ(TBytes(b.Row(7) + 28, b.Row(7) + 32), (TBytes{200, 200, 200, 200}));
  p.X = 3;
  p.Y = 3;
  DrawPointer(b, p, {0, 0});
  EXPECT_EQ(b.Row(3)[4 * 4], 100);       // 0 + 200 * 127 / 255
  EXPECT_EQ(b.Row(4)[4 * 4], 128 + 100); // 0x80 + 200 * 127 / 255
  EXPECT_TRUE(DrawPointer(b, p, {100, 100}).Empty());
}
