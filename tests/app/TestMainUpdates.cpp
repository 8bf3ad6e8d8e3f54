// The main window's update decisions: when a ready build may install by itself, and the switches the
// new program gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/TovikMainUpdates.h"

namespace tovik {
namespace {

TEST(MainUpdates, InstallsOnlyWhenIdleAndNotLookedAt) {
  TIdleFacts idle;
  idle.ClientExists = true;
  idle.State = TTovikState::rsRegistered;
  struct Case {
    const char* What;
    std::function<void(TIdleFacts&)> Change;
    bool Handed;
    bool May;
  };
  const Case cases[] = {
      {"idle, window in the background", [](TIdleFacts&) {}, false, true},
      {"the user looks at the window", [](TIdleFacts& f) { f.WindowLookedAt = true; }, false, false},
      {"looked at, but the service has it", [](TIdleFacts& f) { f.WindowLookedAt = true; }, true, true},
      {"no client", [](TIdleFacts& f) { f.ClientExists = false; }, false, false},
      {"punching", [](TIdleFacts& f) { f.State = TTovikState::rsPunching; }, false, false},
      {"connected", [](TIdleFacts& f) { f.State = TTovikState::rsConnected; }, true, false},
      {"offline is idle", [](TIdleFacts& f) { f.State = TTovikState::rsOffline; }, false, true},
      {"a session", [](TIdleFacts& f) { f.Session = true; }, false, false},
      {"an extra session", [](TIdleFacts& f) { f.ExtraLinks = true; }, false, false},
      {"a reconnection pending", [](TIdleFacts& f) { f.ReconnectPending = true; }, false, false},
      {"a dialog open", [](TIdleFacts& f) { f.ModalOpen = true; }, true, false},
  };
  for (const Case& c : cases) {
    TIdleFacts f = idle;
    c.Change(f);
    EXPECT_EQ(UpdateMayInstall(f, c.Handed), c.May) << c.What;
  }
}

// "Install now": nothing ready (or no updater) says the updater's state; any help session, extra ones
// included, comes first; otherwise the installation starts or says it failed.
TEST(MainUpdates, InstallNowWaitsForAReadyBuildAndTheEndOfEverySession) {
  struct TPort final : IUpdaterPort {
    bool IsReady = true, Works = true;
    std::vector<std::string> Installs;
    std::string StatusText() const override { return "This is Tovik build 412."; }
    bool Ready() const override { return IsReady; }
    void CheckNow() override {}
    bool Install(const std::string& AParams) override {
      Installs.push_back(AParams);
      return Works;
    }
  };
  TIdleFacts idle;
  idle.ClientExists = true;
  idle.State = TTovikState::rsRegistered;
  struct Case {
    const char* What;
    std::function<void(TPort&, TIdleFacts&)> Change;
    bool NoPort;
    TInstallNow Want;
    std::string Status;
  };
  const Case cases[] = {
      {"ready and idle", [](TPort&, TIdleFacts&) {}, false, TInstallNow::ioClosing, ""},
      {"the installation does not start", [](TPort& p, TIdleFacts&) { p.Works = false; }, false,
       TInstallNow::ioFailed, ""},
      {"nothing ready", [](TPort& p, TIdleFacts&) { p.IsReady = false; }, false, TInstallNow::ioNothingReady,
       "This is Tovik build 412."},
      {"no updater", [](TPort&, TIdleFacts&) {}, true, TInstallNow::ioNothingReady, "Updates are not available."},
      {"the primary session", [](TPort&, TIdleFacts& f) { f.Session = true; }, false, TInstallNow::ioEndSessionFirst,
       ""},
      {"an extra session", [](TPort&, TIdleFacts& f) { f.ExtraLinks = true; }, false,
       TInstallNow::ioEndSessionFirst, ""},
      {"connecting", [](TPort&, TIdleFacts& f) { f.State = TTovikState::rsPunching; }, false,
       TInstallNow::ioEndSessionFirst, ""},
  };
  for (const Case& c : cases) {
    TPort port;
    TIdleFacts f = idle;
    c.Change(port, f);
    std::string status;
    EXPECT_EQ(DecideInstallNow(c.NoPort ? nullptr : &port, f, "/tray", status), c.Want) << c.What;
    EXPECT_EQ(status, c.Status) << c.What;
    const bool tried = c.Want == TInstallNow::ioClosing || c.Want == TInstallNow::ioFailed;
    EXPECT_EQ(port.Installs, tried ? std::vector<std::string>{"/tray"} : std::vector<std::string>{}) << c.What;
  }
}

TEST(MainUpdates, RestartParametersAndDevelopmentCopies) {
  EXPECT_EQ(RestartParameters(false, true, false), "");
  EXPECT_EQ(RestartParameters(false, true, true), "/min");
  EXPECT_EQ(RestartParameters(true, false, false), "/tray");
  EXPECT_EQ(RestartParameters(true, true, false), "/tray /show");
  EXPECT_EQ(RestartParameters(true, true, true), "/tray /show /min");
  EXPECT_EQ(RestartParameters(false, false, true), "");

  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/tovik-dev-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "a/b/c/d");
  EXPECT_FALSE(IsDevelopmentCopy((dir / "a/b/c/d/tovik").string()));
  std::ofstream(dir / "a/CMakeCache.txt") << "";
  EXPECT_TRUE(IsDevelopmentCopy((dir / "a/b/c/d/tovik").string()));  // three folders above
  EXPECT_TRUE(IsDevelopmentCopy((dir / "a/tovik").string()));
  fs::create_directories(dir / "a/b/c/d/e");
  EXPECT_FALSE(IsDevelopmentCopy((dir / "a/b/c/d/e/tovik").string()));  // four: too far
  fs::remove_all(dir);

  const TEnvLookup env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return std::string("/home/u");
    return std::nullopt;
  };
  EXPECT_EQ(UpdateDownloadFolder(env), "/home/u/.cache/Tovik/TovikUpdate");
}

}  // namespace
}  // namespace tovik
