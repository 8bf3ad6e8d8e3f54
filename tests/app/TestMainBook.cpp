// The main window's saved PCs as the window wires them (app/TovikMainBook.h).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/TovikMainBook.h"
#include "book/TovikBookSettings.h"
#include "tests/app/TempSettingsPaths.h"
#include "tests/base/TestTempDir.h"
#include "tests/support/NullNetBackend.h"
#include "tests/support/SecretFakes.h"
#include "tests/support/VirtualTimeDriver.h"

namespace tovik {
namespace {

// The client's book lines reach the sync engine, the engine and the list's save retry run on the
// driver, and the book gives all of that up when it goes: a line or a round that comes later reaches
// nothing of it.
TEST(MainBook, TakesTheClientsLinesAndTheDriverOnlyWhileItLives) {
  TManualClock clock;
  TVirtualTimeDriver driver(clock);
  test::TTempDir dir;
  TIniText builtIn;
  TSettingsStore store(test::TempSettingsPaths(dir.Path()), builtIn);
  store.EnsureUserFolder();
  TNullBackend backend;
  TTovikClient client(backend, "127.0.0.1", 9, "");
  {
    TMainBook book(client, store, nullptr, driver, [&clock] { return clock.Stamp(); },
                   std::make_unique<test::TFakeProtector>());
    ASSERT_TRUE(client.OnBook);
    EXPECT_EQ(driver.NextDeadline(), clock.Now() + 1000);
    // Turned on, the engine fetches; the relay's "nothing stored" answer through the client is taken.
    book.Sync().TurnOn();
    ASSERT_TRUE(book.Sync().FetchInFlight());
    client.OnBook("BOOK 0 0 1 -");
    EXPECT_FALSE(book.Sync().FetchInFlight());
    EXPECT_EQ(book.Sync().LastSync(), clock.Stamp()) << "stamped by the wall clock handed in";
    driver.RunFor(5000);
  }
  EXPECT_FALSE(client.OnBook);
  EXPECT_EQ(driver.NextDeadline(), kNoDeadline);
}

}  // namespace
}  // namespace tovik
