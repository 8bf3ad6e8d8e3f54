// The fixture of the sync engine's tests: an engine on a fake relay, clock and settings, with its
// state file in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/BookFakes.h"
#include "book/TovikBook.h"
#include "tests/base/TestTempDir.h"

namespace tovik::test {

inline const std::string kSecret(64, 'a');
inline constexpr std::int64_t kDay = 86'400'000;

inline std::string Id(int n) { return std::to_string(100'000'000 + n); }

class BookSync : public ::testing::Test {
 protected:
  TFakeBookClock Clock;
  TFakeBookRelay Relay;
  TMemBookSettings Settings;
  TTempDir Dir;
  std::unique_ptr<TBookSync> Sync;
  std::vector<std::vector<std::string>> Books;
  int Empties = 0;

  void SetUp() override { Make(); }
  void TearDown() override {
    // The secret itself never goes to the relay.
    for (const auto& s : Relay.Sent) EXPECT_EQ(AsciiLower(s).find(kSecret), std::string::npos) << s;
  }
  void Make() {
    Sync = std::make_unique<TBookSync>(Relay, Clock, Settings, Dir / "BookSync.txt");
    Sync->OnBook = [this](const std::vector<std::string>& l, std::int64_t) { Books.push_back(l); };
    Sync->OnEmpty = [this] { ++Empties; };
  }
  // Sync on with kSecret and the local list, past the quiet time, nothing in flight.
  void On(std::vector<std::string> ALocal, std::int64_t AStamp = 0) {
    Sync->SetLocal(std::move(ALocal));
    Sync->SetSecret(kSecret, AStamp);
    Clock.Advance(2000);
  }
  void Deliver(const std::vector<std::string>& ALines) {
    for (const auto& l : ALines) Sync->HandleLine(l);
  }
  // Fetches and answers with the list text at relay stamp AStamp.
  void FetchAnswer(const std::string& AText, std::int64_t AStamp) {
    Sync->Fetch();
    Deliver(BookLinesFor(kSecret, AText, AStamp));
  }
  void Run(TTick AMs) {
    for (TTick t = 0; t < AMs; t += 1000) {
      Clock.Advance(1000);
      Sync->Tick(Clock.T);
    }
  }
  const TBookEntry& E(int n) { return Sync->Merged().Known.at(Id(n)); }
};

}  // namespace tovik::test
