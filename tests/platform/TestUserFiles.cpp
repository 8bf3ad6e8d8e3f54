// The per-user files of the Linux backends: the XDG autostart entry and the settings key that protects
// the saved PCs' sync secret.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "book/TovikBookSettings.h"
#include "platform/linux/Autostart_xdg.h"
#include "platform/linux/Protector_keyfile.h"
#include "tests/base/TestTempDir.h"

namespace tovik {
namespace {

using test::ReadFile;
using test::WriteFile;

TEST(Autostart, TheEntryStartsTheProgramInTrayModeAndCountsAsOnWhileItExists) {
  test::TTempDir dir;
  TXdgAutostart a(TXdgAutostart::FolderFor(dir.Path() + "/config/Tovik"), "/opt/my tovik/tovik");
  EXPECT_EQ(a.EntryPath(), dir.Path() + "/config/autostart/tovik.desktop");
  EXPECT_FALSE(a.Enabled());
  EXPECT_EQ(a.SetEnabled(true), "");
  EXPECT_TRUE(a.Enabled());
  const std::string text = ReadFile(a.EntryPath());
  EXPECT_NE(text.find("\nExec=\"/opt/my tovik/tovik\" /tray\n"), std::string::npos) << text;
  EXPECT_EQ(a.SetEnabled(false), "");
  EXPECT_FALSE(a.Enabled());
  EXPECT_EQ(a.SetEnabled(false), "") << "removing a missing entry succeeds";
  // The platform's choice for a per-user folder is this entry.
  EXPECT_TRUE(IAutostart::Create(dir.Path() + "/config/Tovik", "/opt/my tovik/tovik")->SetEnabled(true).empty());
  EXPECT_TRUE(a.Enabled());
}

TEST(Autostart, ExecQuotesThePathAsDesktopEntriesAsk) {
  struct TCase {
    std::string Path, Exec;
  } cases[] = {
      {"/usr/bin/tovik", "\"/usr/bin/tovik\" /tray"},
      {"/a\"b", "\"/a\\\\\"b\" /tray"},
      {"/a$b`c", "\"/a\\\\$b\\\\`c\" /tray"},
      {"/a\\b", "\"/a\\\\\\\\b\" /tray"},
      {"/a\nb", ""},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(AutostartExec(c.Path), c.Exec) << c.Path;
}

TEST(KeyFileProtector, TheKeyIsTheUsersOwnAndAnotherKeyReadsNothing) {
  test::TTempDir dir;
  const std::string ini = dir / "config/Tovik.ini";
  const std::string keyFile = dir / "data/Tovik/SettingsKey";
  const std::string secret(64, 'a');
  WriteFile(ini, "[Book]\r\n");
  TKeyFileProtector protector(keyFile);
  TBookSettingsFile settings(ini, protector, nullptr);

  // Nothing to read yet: reading makes no key.
  EXPECT_FALSE(protector.Unprotect(TBytes(40, 1)).has_value());
  EXPECT_FALSE(test::Exists(keyFile));

  settings.SaveSecret(secret);
  const std::string text = ReadFile(ini);
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_NE(text.find("Secret=dpapi:"), std::string::npos);
  EXPECT_EQ(settings.ReadSecret(), secret);
  struct stat st{};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // A value made under another key (another user) reads as empty.
  TKeyFileProtector other(dir / "other/SettingsKey");
  TBookSettingsFile otherSettings(ini, other, nullptr);
  EXPECT_EQ(otherSettings.ReadSecret(), "");
}

TEST(KeyFileProtector, TheKeyLivesInTheUsersDataFolder) {
  struct TCase {
    const char* Data;
    const char* Home;
    std::string Key;
  } cases[] = {
      {"/d", "/h", "/d/Tovik/SettingsKey"},
      {"relative", "/h", "/h/.local/share/Tovik/SettingsKey"},  // relative values are ignored
      {nullptr, "/h", "/h/.local/share/Tovik/SettingsKey"},
      {nullptr, nullptr, ""},
  };
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string savedData = data ? data : "", savedHome = home ? home : "";
  for (const TCase& c : cases) {
    c.Data ? ::setenv("XDG_DATA_HOME", c.Data, 1) : ::unsetenv("XDG_DATA_HOME");
    c.Home ? ::setenv("HOME", c.Home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(TKeyFileProtector::DefaultKeyFile(), c.Key);
  }
  data ? ::setenv("XDG_DATA_HOME", savedData.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  home ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace tovik
