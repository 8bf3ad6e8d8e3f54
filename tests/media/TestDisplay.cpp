// The choice of the display backend from the session's environment, with and without a Wayland
// backend built in.
#include <gtest/gtest.h>

#include <vector>

#include "media/TovikDisplay.h"

using namespace tovik;

namespace {

constexpr TDisplayKind kX11Only[] = {TDisplayKind::dkX11};
constexpr TDisplayKind kBoth[] = {TDisplayKind::dkX11, TDisplayKind::dkWayland};

const char* const kX11 = "Display: X11";
const char* const kWayland = "Display: Wayland";
const char* const kXWaylandNoBackend =
    "Display: X11 through XWayland (a Wayland session; no Wayland backend is built in)";
const char* const kXWaylandNoSocket = "Display: X11 through XWayland (a Wayland session without WAYLAND_DISPLAY)";
const char* const kNoX = "Display: none (no DISPLAY): no screen or input for a helper";
const char* const kNoXWayland =
    "Display: none (a Wayland session without XWayland): no screen or input for a helper";

TEST(DisplayChoice, SessionTypeAndDisplaysDecide) {
  struct TCase {
    const char* Name;
    TDisplayEnv Env;
    TDisplayChoice X11Only;  // with the X11 backend alone (today's program)
    TDisplayChoice Both;     // once a Wayland backend is built in
  } cases[] = {
      {"an X11 session", {"x11", "", ":0"}, {TDisplayKind::dkX11, kX11}, {TDisplayKind::dkX11, kX11}},
      {"an X11 session with a nested compositor",
       {"x11", "wayland-1", ":0"},
       {TDisplayKind::dkX11, kX11},
       {TDisplayKind::dkX11, kX11}},
      {"an X11 session without DISPLAY",
       {"x11", "wayland-1", ""},
       {TDisplayKind::dkNone, kNoX},
       {TDisplayKind::dkNone, kNoX}},
      {"a Wayland session with XWayland",
       {"wayland", "wayland-0", ":0"},
       {TDisplayKind::dkX11, kXWaylandNoBackend},
       {TDisplayKind::dkWayland, kWayland}},
      {"a Wayland session without XWayland",
       {"wayland", "wayland-0", ""},
       {TDisplayKind::dkNone, kNoXWayland},
       {TDisplayKind::dkWayland, kWayland}},
      {"a Wayland session type without WAYLAND_DISPLAY",
       {"wayland", "", ":0"},
       {TDisplayKind::dkX11, kXWaylandNoBackend},
       {TDisplayKind::dkX11, kXWaylandNoSocket}},
      {"a Wayland session type with neither display",
       {"wayland", "", ""},
       {TDisplayKind::dkNone, kNoXWayland},
       {TDisplayKind::dkNone, kNoXWayland}},
      {"no session type, WAYLAND_DISPLAY and DISPLAY",
       {"", "wayland-0", ":0"},
       {TDisplayKind::dkX11, kXWaylandNoBackend},
       {TDisplayKind::dkWayland, kWayland}},
      {"the session type in capitals",
       {"WAYLAND", "wayland-0", ""},
       {TDisplayKind::dkNone, kNoXWayland},
       {TDisplayKind::dkWayland, kWayland}},
      {"a text session with a forwarded or private X display",
       {"tty", "", ":10"},
       {TDisplayKind::dkX11, kX11},
       {TDisplayKind::dkX11, kX11}},
      {"a text session", {"tty", "", ""}, {TDisplayKind::dkNone, kNoX}, {TDisplayKind::dkNone, kNoX}},
      {"nothing set", {"", "", ""}, {TDisplayKind::dkNone, kNoX}, {TDisplayKind::dkNone, kNoX}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ChooseDisplay(c.Env, kX11Only), c.X11Only);
    EXPECT_EQ(ChooseDisplay(c.Env, kBoth), c.Both);
  }
}

// A program with no display backend built in (or only one that cannot serve the session) never picks
// a kind it does not have.
TEST(DisplayChoice, OnlyBuiltBackendsArePicked) {
  const TDisplayEnv x11{"x11", "", ":0"}, wayland{"wayland", "wayland-0", ""};
  EXPECT_EQ(ChooseDisplay(x11, {}).Kind, TDisplayKind::dkNone);
  EXPECT_EQ(ChooseDisplay(wayland, {}).Kind, TDisplayKind::dkNone);
  constexpr TDisplayKind waylandOnly[] = {TDisplayKind::dkWayland};
  EXPECT_EQ(ChooseDisplay(x11, waylandOnly).Kind, TDisplayKind::dkNone);
  EXPECT_EQ(ChooseDisplay(wayland, waylandOnly).Kind, TDisplayKind::dkWayland);
}

}  // namespace
