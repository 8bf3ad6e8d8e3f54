// The pairing of a second PC with an 8-character code (book/TovikBookPairing.h): the code's format,
// an offer and a join through the engine, and every way a join fails.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/BookFakes.h"
#include "BookSyncFixture.h"
#include "book/TovikBook.h"
#include "book/TovikBookPairing.h"

using namespace tovik;
using namespace tovik::test;

namespace {

class BookPairing : public BookSync {};

}  // namespace

TEST(BookPairingCode, TypedCodesAreNormalisedAndCodesComeFromTheAlphabet) {
  struct Case {
    const char* In;
    std::optional<std::string> Want;
  };
  const Case cases[] = {
      {"ABCD-EFGH", "ABCDEFGH"}, {"abcd efgh", "ABCDEFGH"}, {" ab-cd\tef gh ", "ABCDEFGH"},
      {"ABCD-EFG1", std::nullopt},  // 1 is not in the alphabet
      {"ABCD-EFG0", std::nullopt}, {"ABCD-EFGI", std::nullopt}, {"ABCD-EFGO", std::nullopt},
      {"ABCD-EFGHJ", std::nullopt},  // 9 characters
      {"ABC", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalisePairCode(c.In), c.Want) << c.In;
  EXPECT_EQ(PairCodeFromBytes(TBytes{0, 31, 32, 63, 8, 9, 24, 255}), "A9A9JK29");
}

TEST_F(BookPairing, OfferJoinAndTheirFailures) {
  TFakeBookRelay relayB;
  TMemBookSettings settingsB;
  TBookSync joiner(relayB, Clock, settingsB, "");
  std::string code;
  ASSERT_TRUE(Sync->StartPairing(code));
  EXPECT_TRUE(Sync->IsOn());
  EXPECT_EQ(Sync->PairState(), bpOffering);
  EXPECT_EQ(Sync->PairSecondsLeft(), 600);
  ASSERT_EQ(code.size(), 9u);
  const auto put = Relay.SentStarting("BOOKPAIR PUT ");
  ASSERT_EQ(put.size(), 1u);
  const std::string pairID = put[0].substr(13, 32);
  Sync->HandleLine("BOOKPAIR OK " + AsciiLower(pairID));
  EXPECT_EQ(Sync->PairState(), bpOffered);
  Clock.Advance(100'000);
  EXPECT_EQ(Sync->PairSecondsLeft(), 500);

  // The other PC types the code in lower case with a blank.
  std::string typed = AsciiLower(code);
  typed[4] = ' ';
  int paired = 0;
  joiner.OnPaired = [&] { ++paired; };
  joiner.JoinWithCode(typed);
  EXPECT_EQ(joiner.PairState(), bpJoining);
  EXPECT_EQ(joiner.PairSecondsLeft(), 0);
  ASSERT_EQ(relayB.SentStarting("BOOKPAIR GET "), (std::vector<std::string>{"BOOKPAIR GET " + pairID}));
  const std::string blob = put[0].substr(13 + 33);
  joiner.HandleLine("BOOKPAIR DATA " + std::string(32, 'F') + " " + blob);  // another pair ID: ignored
  EXPECT_EQ(joiner.PairState(), bpJoining);
  joiner.HandleLine("BOOKPAIR DATA " + pairID + " " + blob);
  EXPECT_EQ(joiner.PairState(), bpJoined);
  EXPECT_EQ(joiner.Secret(), Sync->Secret());
  EXPECT_EQ(paired, 1);

  struct Case {
    const char* What;
    std::string Code;
    std::vector<std::string> Answers;  // "%ID%" stands for the pair ID
    TTick Wait;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"invalid code", "ABCD-EFG", {}, 0, "That is not a valid code. A code has 8 letters and digits, like ABCD-EFGH."},
      {"nobody offers it", "ABCD-EFGH", {"BOOKPAIR NONE %ID%"}, 0,
       "No PC is offering this code right now. Check the code: it works for 10 minutes after \"Add another PC\" was "
       "clicked on your other PC, and only once."},
      {"the wrong blob", "ABCD-EFGH", {"BOOKPAIR DATA %ID% " + blob}, 0,
       "The code did not unlock the sync data. Check the code and try again."},
      {"rate", "ABCD-EFGH", {"ERR BOOKPAIR_RATE"}, 0, "Too many tries. Wait a minute and try again."},
      {"full", "ABCD-EFGH", {"ERR BOOKPAIR_FULL"}, 0, "The server is busy. Try again in a few minutes."},
      {"other error", "ABCD-EFGH", {"ERR BOOKPAIR_BAD\x1b[31m"}, 0, "The server refused the request (BOOKPAIR_BAD?[31m)."},
      {"no answer", "ABCD-EFGH", {}, 30'000,
       "The server did not answer. It may be an older version without pairing; use the long sync code instead."},
  };
  for (const auto& c : cases) {
    relayB.Sent.clear();
    joiner.JoinWithCode(c.Code);
    const std::string id = relayB.Sent.empty() ? "" : relayB.Sent[0].substr(13);
    for (auto a : c.Answers) {
      if (auto p = a.find("%ID%"); p != std::string::npos) a.replace(p, 4, id);
      joiner.HandleLine(a);
    }
    for (TTick t = 0; t < c.Wait; t += 1000) {
      Clock.Advance(1000);
      joiner.Tick(Clock.T);
    }
    EXPECT_EQ(joiner.PairState(), bpFailed) << c.What;
    EXPECT_EQ(joiner.PairMessage(), c.Message) << c.What;
  }
  // The offer runs out.
  Clock.Advance(500'000);
  Sync->Tick(Clock.T);
  EXPECT_EQ(Sync->PairState(), bpNone);
  EXPECT_EQ(Sync->PairMessage(), "The code has expired. Click Add another PC for a new one.");
  // Without the relay there is no code.
  Relay.Up = false;
  EXPECT_FALSE(Sync->StartPairing(code));
  EXPECT_EQ(Sync->PairMessage(), "Tovik is not connected to the server right now. Try again in a moment.");
}
