// The host's consent part on its own: when the question starts, the request the person sees, their
// answers, and every path of the unattended password exchange.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "session/TovikHostConsent.h"
#include "tests/session/HostPartsFixture.h"

namespace tovik::test {
namespace {

// One verifier per password for the whole test program: PBKDF2 at the real work factor is slow.
const TPasswordVerifier& Verifier(const std::string& APassword) {
  static std::map<std::string, TPasswordVerifier> made;
  auto it = made.find(APassword);
  if (it == made.end()) it = made.emplace(APassword, MakePasswordVerifier(APassword, kPasswordMinIterations)).first;
  return it->second;
}

const std::string kPassword = "correct horse";

struct TConsentFixture {
  THostPartContext C;
  std::shared_ptr<TFakeConsent> Prompt = std::make_shared<TFakeConsent>();
  std::shared_ptr<TPasswordThrottle> Throttle = std::make_shared<TPasswordThrottle>();
  int AllowedCalls = 0;
  std::unique_ptr<THostConsent> Consent;
  std::vector<TChannelMsg> Posted;  // everything the helper received so far

  explicit TConsentFixture(bool AUnattended = false, bool APasswordSet = false, bool AHasPrompt = true) {
    std::optional<TUnattendedPassword> password;
    if (APasswordSet) password = TUnattendedPassword{Verifier(kPassword), Throttle};
    Consent = std::make_unique<THostConsent>(*C, AHasPrompt ? Prompt : nullptr, password, AUnattended,
                                             [this] { ++AllowedCalls; });
  }
  // Runs the channel tick at the context's time, then the deferred work, and collects what was posted.
  void Tick() {
    Consent->Tick();
    C.RunQueue();
    Collect();
  }
  void Collect() {
    for (TChannelMsg& m : C.Posted()) Posted.push_back(std::move(m));
  }
  std::vector<TChannelMsg> Of(std::uint8_t AKind) const {
    std::vector<TChannelMsg> out;
    for (const TChannelMsg& m : Posted)
      if (m.Kind == AKind) out.push_back(m);
    return out;
  }
};

// The question starts 2000 ms after the part was made, or earlier when the helper's profile is
// complete, and only once.
TEST(HostConsent, TheQuestionStartsOnceAtTwoSecondsOrWithTheProfile) {
  struct TCase {
    const char* Name;
    std::optional<TTick> ProfileAt;  // ms after creation
    TTick AskedAt;
  } const cases[] = {
      {"no profile", std::nullopt, THostConsent::kConsentStartMs},
      {"a profile at 300 ms", 300, 300},
      {"a profile after the start", 2500, THostConsent::kConsentStartMs},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConsentFixture f;
    const TTick t0 = f.C.Now();
    std::optional<TTick> asked;
    for (TTick t = 10; t <= 3000; t += 10) {
      f.C.Advance(10);
      if (c.ProfileAt && t == *c.ProfileAt) f.Consent->Start();
      f.Tick();
      if (!asked && !f.Prompt->Requests.empty()) asked = f.C.Now() - t0;
    }
    EXPECT_EQ(asked, c.AskedAt);
    EXPECT_EQ(f.Prompt->Requests.size(), 1u);
    EXPECT_FALSE(f.Consent->Allowed());
  }
}

// What the person at the PC is shown: the helper's name and company from the profile the tools hold
// (the partner's name without one), the helper's address only for a direct link, the check number
// and the helper's picture.
TEST(HostConsent, TheRequestNamesTheHelper) {
  struct TCase {
    const char* Name;
    std::string HelperName, HelperCompany;
    bool Relayed;
    bool Picture;
    std::string Helper, Address;
  } const cases[] = {
      {"name and company", "Ann", "Acme", false, true, "Ann, Acme", "192.0.2.7:5000"},
      {"a name only", "Ann", "", false, false, "Ann", "192.0.2.7:5000"},
      {"no profile", "", "Acme", false, false, "Partner PC", "192.0.2.7:5000"},
      {"through the server", "Ann", "", true, false, "Ann", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConsentFixture f;
    f.C.Tools->HelperName = c.HelperName;
    f.C.Tools->HelperCompany = c.HelperCompany;
    if (c.Picture) f.C.Tools->HelperPicture = TPicture24{2, 1, TBytes(6, 9)};
    f.C.Link.Relayed = c.Relayed;
    f.Consent->Start();
    f.C.RunQueue();
    ASSERT_EQ(f.Prompt->Requests.size(), 1u);
    const TConsentRequest& r = f.Prompt->Requests[0];
    EXPECT_EQ(r.Helper, c.Helper);
    EXPECT_EQ(r.Address, c.Address);
    EXPECT_EQ(r.CheckNumber, "123 456");
    EXPECT_EQ(r.Picture.has_value(), c.Picture);
  }
}

// The person's answer: view only or control lets the helper in (once); a refusal, or no prompt at
// all, ends the session and drops what was kept. An answer after the session is gone does nothing.
TEST(HostConsent, ThePersonsAnswer) {
  struct TCase {
    const char* Name;
    bool HasPrompt;
    std::optional<TConsentAnswer> Answer;  // none: no prompt to answer
    bool Allowed;
    std::uint8_t Mode;
    const char* Line;
  } const cases[] = {
      {"view only", true, caViewOnly, true, 0, "consent: view only"},
      {"control", true, caControl, true, 1, "consent: control allowed"},
      {"denied", true, caDeny, false, 0, "consent: denied"},
      {"no prompt", false, std::nullopt, false, 0, "consent: denied"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConsentFixture f(false, false, c.HasPrompt);
    f.Consent->KeepEarly({mkChat, false, BytesOf("early")});
    f.Consent->Start();
    f.C.RunQueue();
    auto answer = f.Prompt->Pending;
    if (c.Answer) {
      ASSERT_TRUE(answer);
      answer(*c.Answer);
      if (c.Allowed) answer(caControl);  // a second answer changes nothing
    }
    f.C.RunQueue();
    EXPECT_EQ(f.Consent->Allowed(), c.Allowed);
    EXPECT_EQ(f.AllowedCalls, c.Allowed ? 1 : 0);
    if (c.Allowed) {
      EXPECT_EQ(f.Consent->Mode(), c.Mode);
    }
    EXPECT_TRUE(f.C.Logged(c.Line));
    EXPECT_EQ(f.C.Link.Disconnects, c.Allowed ? 0 : 1);
    EXPECT_EQ(f.Consent->EarlyCount(), c.Allowed ? 1u : 0u);
  }

  TConsentFixture late;
  late.Consent->Start();
  late.C.RunQueue();
  late.C.Ctx->Guard->Kill();  // the session is gone
  late.Prompt->Answer(caControl);
  EXPECT_FALSE(late.Consent->Allowed());
  EXPECT_EQ(late.AllowedCalls, 0);
}

// Unattended access: each way through the password exchange. Only the right password lets the
// helper in without the person at the PC; a wrong one ends the session once its verdict has had
// time to arrive; every other way leads to the person at the PC.
TEST(HostConsent, EachPathOfTheUnattendedExchange) {
  enum TAnswer { aNone, aRight, aWrong, aEmpty, aLate };
  struct TCase {
    const char* Name;
    bool Unattended, PasswordSet;
    std::uint8_t Caps;
    int WrongBefore;  // wrong answers from earlier sessions
    TAnswer Answer;
    const char* Line;  // logged by the host; empty: no line of the exchange
    bool Challenged;
    std::optional<TPasswordVerdict> Verdict;
    std::uint32_t WaitSeconds;
    bool Asked, Allowed, Ends;
  } const cases[] = {
      {"attended: the person is asked", false, true, kCapsPassword, 0, aNone, "", false, std::nullopt, 0, true, false,
       false},
      {"no password set", true, false, kCapsPassword, 0, aNone,
       "Unattended access: no password is set; asking the person at this PC", false, std::nullopt, 0, true, false,
       false},
      {"a helper that cannot answer", true, true, 0, 0, aNone,
       "Unattended access: the helper's program at 111 222 333 cannot answer a password; asking the person at this PC",
       false, std::nullopt, 0, true, false, false},
      {"checks paused after wrong answers", true, true, kCapsPassword, 3, aNone,
       "Unattended access: passwords are refused for 30 more seconds after wrong ones; asking the person at this PC",
       false, pvPaused, 30, true, false, false},
      {"the right password", true, true, kCapsPassword, 2, aRight,
       "Unattended access: password accepted from 111 222 333", true, pvAccepted, 0, false, true, false},
      {"a wrong password", true, true, kCapsPassword, 0, aWrong, "Unattended access: wrong password from 111 222 333",
       true, pvWrong, 0, false, false, true},
      {"the third wrong password in a row", true, true, kCapsPassword, 2, aWrong,
       "Unattended access: wrong password from 111 222 333", true, pvWrong, 30, false, false, true},
      {"no password given", true, true, kCapsPassword, 0, aEmpty,
       "Unattended access: 111 222 333 gave no password; asking the person at this PC", true, std::nullopt, 0, true,
       false, false},
      {"no answer in time", true, true, kCapsPassword, 0, aLate,
       "Unattended access: no password from 111 222 333 in time; asking the person at this PC", true, std::nullopt, 0,
       true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConsentFixture f(c.Unattended, c.PasswordSet);
    for (int i = 0; i < c.WrongBefore; ++i) f.Throttle->Failed(f.C.Now());
    f.Consent->SetViewerCaps(c.Caps);
    f.Consent->KeepEarly({mkChat, false, BytesOf("early")});
    f.Consent->Start();
    f.Tick();
    const auto challenges = f.Of(mkPasswordChallenge);
    ASSERT_EQ(challenges.size(), c.Challenged ? 1u : 0u);
    EXPECT_EQ(f.Consent->ChannelOpen(), c.Challenged || c.Verdict.has_value());
    std::optional<TPasswordChallenge> challenge;
    if (c.Challenged) challenge = DecodePasswordChallenge(challenges[0].Data);
    auto proof = [&](const std::string& APassword) {
      return MakePasswordProof(APassword, *challenge, f.C.Link.Binding);
    };
    switch (c.Answer) {
      case aNone:
        break;
      case aRight:
        f.Consent->PasswordProof(proof(kPassword));
        break;
      case aWrong:
        f.Consent->PasswordProof(proof("correct horsE"));
        break;
      case aEmpty:
        f.Consent->PasswordProof({});
        break;
      case aLate:
        f.C.Advance(kPasswordWaitMs - 1);
        f.Tick();
        EXPECT_TRUE(f.Prompt->Requests.empty()) << "the helper's user is still typing";
        f.C.Advance(1);
        f.Tick();
        break;
    }
    if (challenge) f.Consent->PasswordProof(proof(kPassword));  // a further answer never counts
    f.Collect();

    if (*c.Line) {
      EXPECT_TRUE(f.C.Logged(c.Line));
    } else {
      for (const std::string& l : f.C.Log) EXPECT_NE(l.rfind("Unattended access", 0), 0u) << l;
    }
    const auto results = f.Of(mkPasswordResult);
    ASSERT_EQ(results.size(), c.Verdict ? 1u : 0u);
    if (c.Verdict) {
      const auto r = ParsePasswordResult(results[0].Data);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Verdict, *c.Verdict);
      EXPECT_EQ(r->WaitSeconds, c.WaitSeconds);
    }
    EXPECT_EQ(f.Prompt->Requests.size(), c.Asked ? 1u : 0u);
    EXPECT_EQ(f.Consent->Allowed(), c.Allowed);
    EXPECT_EQ(f.AllowedCalls, c.Allowed ? 1 : 0);
    if (c.Allowed) {
      EXPECT_EQ(f.Consent->Mode(), 1);
      EXPECT_TRUE(f.C.Logged("consent: unattended access, control"));
      EXPECT_EQ(f.Throttle->Fails(), 0);
    }
    EXPECT_EQ(f.Consent->EarlyCount(), c.Ends ? 0u : 1u);
    // A wrong password's verdict has kVerdictGraceMs to reach the helper; then the session ends.
    f.C.Advance(THostConsent::kVerdictGraceMs - 1);
    f.Tick();
    EXPECT_EQ(f.C.Link.Disconnects, 0);
    f.C.Advance(1);
    f.Tick();
    EXPECT_EQ(f.C.Link.Disconnects, c.Ends ? 1 : 0);
  }
}

}  // namespace
}  // namespace tovik::test
