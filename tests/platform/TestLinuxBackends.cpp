// The Linux backends of the run modes, the Remote Desktop default, the wallpaper and the service's
// program check (the process waiter and the quit requests: TestLinuxProcesses.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/TovikRunModes.h"
#include "app/TovikSettings.h"
#include "platform/linux/TovikServiceLinux.h"
#include "session/TovikWallpaper.h"
#include "tests/base/TestTempDir.h"

using namespace tovik;
using namespace tovik::test;

// Without systemd and without a test seat the service refuses to run (exit code 1) and an agent
// without its session ends at once, each saying why in the service log. (/install and /uninstall
// change the system's units: they are not run here.)
TEST(LinuxBackends, ServiceAndAgentModesWithoutSystemd) {
  test::TTempDir dir;
  const std::string log = dir / "TovikService.log";
  ::setenv("TOVIK_SERVICE_LOG", log.c_str(), 1);
  for (const char* name : {"NOTIFY_SOCKET", "INVOCATION_ID", "TOVIK_TEST_LOGIND", "TOVIK_AGENT_SESSION"})
    ::unsetenv(name);
  auto services = IServiceModes::Create();
  std::vector<std::string> errors;
  TRunContext ctx;
  ctx.Services = services.get();
  ctx.Error = [&](std::string_view l) { errors.emplace_back(l); };
  ctx.RunInteractive = [](const TRunSwitches&) { return 5; };
  EXPECT_EQ(RunMainSequence({"/service"}, ctx), 1);
  EXPECT_EQ(RunMainSequence({"/agent"}, ctx), 0);
  EXPECT_TRUE(errors.empty());  // both modes exist in this build
  const std::string text = test::ReadFile(log);
  EXPECT_NE(text.find("  The service runs under systemd only (tovik-service.service)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Agent could not read its session id\r\n"), std::string::npos) << text;
  ::unsetenv("TOVIK_SERVICE_LOG");
}

TEST(LinuxBackends, NoRelaunchAsRootOnX11) {
  std::vector<std::string> lines;
  auto elevation = IElevation::Create([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(elevation->IsElevated(), ::geteuid() == 0);
  EXPECT_EQ(elevation->RelaunchElevated("/noadmin"), TRelaunchResult::rrNotNeeded);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("not needed on this desktop"), std::string::npos);
}

TEST(LinuxBackends, RemoteDesktopDefaultIsNotApplicable) {
  TTempDir dir;
  TSettingsPaths p;
  p.UserFolder = dir.Path();
  p.UserIni = dir / "Tovik.ini";
  TIniText builtIn;
  TSettingsStore store(p, builtIn);
  auto backend = IRemoteDesktopDefault::Create();
  std::vector<std::string> lines;
  ApplyRemoteDesktopDefaultOnce(store, *backend, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(Exists(p.UserIni));
}

TEST(SessionWallpaper, UnknownDesktopOnlyLogs) {
  const char* old = std::getenv("XDG_CURRENT_DESKTOP");
  std::string saved = old ? old : "";
  setenv("XDG_CURRENT_DESKTOP", "NoSuchDesktop", 1);
  std::vector<std::string> lines;
  auto b = IWallpaperBackend::Create([&](const std::string& s) { lines.push_back(s); });
  EXPECT_FALSE(b->Hide());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Wallpaper: cannot hide the background on this desktop (NoSuchDesktop)");
  if (old)
    setenv("XDG_CURRENT_DESKTOP", saved.c_str(), 1);
  else
    unsetenv("XDG_CURRENT_DESKTOP");
}

TEST(ServiceProgramCheck, OnlyARootOwnedProgramInRootOnlyFolders) {
  std::string why;
  // The shell is root's own in root-only folders on any Debian system.
  EXPECT_TRUE(ProgramFitForService("/bin/sh", why)) << why;
  // A copy in a private folder under /tmp: /tmp itself may be written by everyone.
  test::TTempDir dir;
  const std::string copy = dir.Path() + "/tovik";
  test::WriteFile(copy, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  EXPECT_FALSE(ProgramFitForService(copy, why));
  EXPECT_NE(why.find("the folder"), std::string::npos) << why;
  EXPECT_FALSE(ProgramFitForService("relative/tovik", why));
}
