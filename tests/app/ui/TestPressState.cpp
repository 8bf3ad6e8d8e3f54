// The one press, hover and click state of the owner-drawn buttons: its rules step by step, and the
// buttons that use it (the viewer's bar button, the pill button, the switch) all following them.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "app/ui/TovikButtons.h"
#include "app/ui/TovikPressState.h"
#include "app/ui/TovikUi.h"
#include "tests/app/UiTestApp.h"

namespace tovik {
namespace {

enum TStep { sEnter, sLeave, sPress, sPressOther, sReleaseIn, sReleaseOut, sReleaseOtherIn, sCancel, sGoDead };

struct TStateCase {
  const char* Name;
  std::vector<TStep> Steps;
  int Clicks;
  bool Hovered, Pressed;
};

TEST(PressState, FollowsTheRulesStepByStep) {
  const TStateCase cases[] = {
      {"a click", {sEnter, sPress, sReleaseIn}, 1, true, false},
      {"released outside", {sEnter, sPress, sReleaseOut}, 0, true, false},
      {"dragged out and back in", {sEnter, sPress, sLeave, sEnter, sReleaseIn}, 1, true, false},
      {"left while pressed", {sEnter, sPress, sLeave}, 0, false, true},
      {"another mouse button", {sEnter, sPressOther, sReleaseOtherIn}, 0, true, false},
      {"another button's release keeps the press", {sPress, sReleaseOtherIn}, 0, false, true},
      {"then the main button's release clicks", {sPress, sReleaseOtherIn, sReleaseIn}, 1, false, false},
      {"a release without a press", {sEnter, sReleaseIn}, 0, true, false},
      {"a double click is two clicks", {sPress, sReleaseIn, sPress, sReleaseIn}, 2, false, false},
      {"cancelled while pressed", {sPress, sCancel, sReleaseIn}, 0, false, false},
      {"disabled while pressed", {sPress, sGoDead, sReleaseIn}, 0, false, false},
      {"no press while not live", {sGoDead, sEnter, sPress}, 0, true, false},
  };
  for (const TStateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPressState s;
    bool live = true;
    int clicks = 0;
    for (const TStep step : c.Steps) switch (step) {
        case sEnter: s.Enter(); break;
        case sLeave: s.Leave(); break;
        case sPress: s.Press(true, live); break;
        case sPressOther: s.Press(false, live); break;
        case sReleaseIn: clicks += s.Release(true, true, live); break;
        case sReleaseOut: clicks += s.Release(true, false, live); break;
        case sReleaseOtherIn: clicks += s.Release(false, true, live); break;
        case sCancel: s.Cancel(); break;
        case sGoDead: live = false; break;
      }
    EXPECT_EQ(clicks, c.Clicks);
    EXPECT_EQ(s.Hovered(), c.Hovered);
    EXPECT_EQ(s.Pressed(), c.Pressed);
    // What is shown: only a live control lights up or looks pressed.
    EXPECT_EQ(s.ShowsHover(live), live && c.Hovered);
    EXPECT_EQ(s.ShowsDown(live), live && c.Pressed);
    EXPECT_FALSE(s.ShowsHover(false));
    EXPECT_FALSE(s.ShowsDown(false));
  }
}

// A parent that counts the mouse presses that reach it.
class TParent : public QWidget {
 public:
  int Presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++Presses; }
};

// One of the program's owner-drawn buttons, with what the test needs to see of it.
struct TControl {
  const char* Name;
  QWidget* Widget;
  int* Clicks;
  std::function<bool()> LooksPressed;  // null: the control has no pressed look
};

class OwnerDrawnButtons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureApp(); }
  void SetUp() override {
    FParent.resize(400, 100);
    auto* bar = new TBarButton("Record", 0, &FParent);
    bar->OnClick = [this] { ++FClicks[0]; };
    // The bar button's pressed fill (hover alone is lighter).
    FControls.push_back({"bar button", bar, &FClicks[0], [bar] { return bar->BackColor() == QColor(0xC4CDD8); }});
    auto* pill = new TUiButton("Connect", &FParent);
    pill->OnClick = [this] { ++FClicks[1]; };
    FControls.push_back({"pill button", pill, &FClicks[1], [pill] { return pill->Down(); }});
    auto* toggle = new TUiToggle("Unattended access", &FParent);
    toggle->OnClick = [this] { ++FClicks[2]; };
    FControls.push_back({"switch", toggle, &FClicks[2], nullptr});
    for (std::size_t i = 0; i < FControls.size(); ++i) FControls[i].Widget->setGeometry(10 + 130 * i, 10, 120, 34);
    FParent.show();
  }
  TParent FParent;
  int FClicks[3] = {};
  std::vector<TControl> FControls;
};

TEST_F(OwnerDrawnButtons, PressAndClickAlike) {
  const QPoint in(20, 17), out(300, 17);
  struct TGesture {
    const char* Name;
    std::function<void(QWidget&)> Do;
    int Clicks;
    bool Enabled = true;  // the control takes the gesture's presses (they do not reach its parent)
  } const gestures[] = {
      {"a click", [&](QWidget& w) { QTest::mouseClick(&w, Qt::LeftButton, {}, in); }, 1},
      {"a double click (press, release, double click, release)",
       [&](QWidget& w) {
         QTest::mouseClick(&w, Qt::LeftButton, {}, in);
         QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(in), w.mapToGlobal(QPointF(in)), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(&w, &twice);
         QTest::mouseRelease(&w, Qt::LeftButton, {}, in);
       },
       2},
      {"released outside",
       [&](QWidget& w) {
         QTest::mousePress(&w, Qt::LeftButton, {}, in);
         QTest::mouseRelease(&w, Qt::LeftButton, {}, out);
       },
       0},
      {"the right button", [&](QWidget& w) { QTest::mouseClick(&w, Qt::RightButton, {}, in); }, 0},
      {"disabled while pressed",
       [&](QWidget& w) {
         QTest::mousePress(&w, Qt::LeftButton, {}, in);
         w.setEnabled(false);
         w.setEnabled(true);
         QTest::mouseRelease(&w, Qt::LeftButton, {}, in);
       },
       0},
      {"hidden while pressed",
       [&](QWidget& w) {
         QTest::mousePress(&w, Qt::LeftButton, {}, in);
         w.hide();
         w.show();
         QTest::mouseRelease(&w, Qt::LeftButton, {}, in);
       },
       0},
      {"disabled", [&](QWidget& w) {
         w.setEnabled(false);
         QTest::mouseClick(&w, Qt::LeftButton, {}, in);
         w.setEnabled(true);
       },
       0, false},
  };
  for (const TControl& c : FControls)
    for (const TGesture& g : gestures) {
      SCOPED_TRACE(std::string(c.Name) + ": " + g.Name);
      *c.Clicks = 0;
      const int parentPresses = FParent.Presses;
      g.Do(*c.Widget);
      EXPECT_EQ(*c.Clicks, g.Clicks);
      if (c.LooksPressed) {
        EXPECT_FALSE(c.LooksPressed());
      }
      // Presses on an enabled button are its own: none reaches the parent (in the viewer window a
      // click on a tool-bar button would go to the other PC).
      if (g.Enabled) {
        EXPECT_EQ(FParent.Presses, parentPresses);
      }
    }
}

// A button hidden while pressed (the full-screen bar hides itself, a panel closes) does not come back
// looking pressed.
TEST_F(OwnerDrawnButtons, ComeBackUnpressedAfterBeingHidden) {
  for (const TControl& c : FControls) {
    if (!c.LooksPressed) continue;
    SCOPED_TRACE(c.Name);
    QTest::mousePress(c.Widget, Qt::LeftButton, {}, QPoint(20, 17));
    EXPECT_TRUE(c.LooksPressed());
    c.Widget->hide();
    c.Widget->show();
    EXPECT_FALSE(c.LooksPressed());
  }
}

}  // namespace
}  // namespace tovik
