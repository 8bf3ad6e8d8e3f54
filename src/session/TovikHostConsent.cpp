#include "session/TovikHostConsent.h"

#include <cstdio>

#include "session/TovikSessionWire.h"

namespace tovik {

THostConsent::THostConsent(TSessionContext& ACtx, std::shared_ptr<IConsentPrompt> APrompt,
                           std::optional<TUnattendedPassword> APassword, bool AUnattended,
                           std::function<void()> AOnAllowed)
    : FCtx(ACtx),
      FPrompt(std::move(APrompt)),
      FPassword(std::move(APassword)),
      FUnattended(AUnattended),
      FOnAllowed(std::move(AOnAllowed)),
      FCreated(ACtx.Now) {}

void THostConsent::KeepEarly(TChannelMsg AMsg) {
  if (FEarlyOverflow) return;
  if (FEarly.Push(std::move(AMsg))) return;
  // The partner sends more than any person waiting for the dialog needs: end the session.
  FEarlyOverflow = true;
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "too many messages before consent (%zu messages, %zu bytes buffered); ending the session",
                FEarly.Count(), FEarly.Bytes());
  FCtx.Log(buf);
  FEarly.Clear();
  FCtx.DisconnectLater();
}

void THostConsent::Tick() {
  if (!FStarted && FCtx.Now - FCreated >= kConsentStartMs) Start();
  if (FEndAt != 0 && FCtx.Now >= FEndAt) {
    FEndAt = 0;
    FCtx.DisconnectLater();
  }
  if (FChallenge && FCtx.Now - FChallengeSent >= kPasswordWaitMs) {
    FChallenge.reset();
    FCtx.Log("Unattended access: no password from " + FormatID(FCtx.Link->PartnerID()) +
             " in time; asking the person at this PC");
    AskPerson();
  }
}

void THostConsent::Start() {
  if (FStarted) return;
  FStarted = true;
  FCtx.Post(Guarded(FCtx.Guard, [this] { RunConsent(); }));
}

void THostConsent::RunConsent() {
  // Unattended access needs the password; whenever it cannot be checked, the person at the PC
  // decides, exactly as without unattended access.
  if (FUnattended && StartPasswordCheck()) return;
  AskPerson();
}

bool THostConsent::StartPasswordCheck() {
  const std::string from = FormatID(FCtx.Link->PartnerID());
  const TBytes binding = FCtx.Link->KeyBinding();
  if (!FPassword || !FPassword->Throttle || binding.empty()) {
    FCtx.Log("Unattended access: no password is set; asking the person at this PC");
    return false;
  }
  if ((FViewerCaps & kCapsPassword) == 0) {
    FCtx.Log("Unattended access: the helper's program at " + from +
             " cannot answer a password; asking the person at this PC");
    return false;
  }
  TPasswordThrottle& throttle = *FPassword->Throttle;
  if (throttle.Paused(FCtx.Now)) {
    const TTick left = throttle.PauseLeft(FCtx.Now);
    FCtx.Log("Unattended access: passwords are refused for " + std::to_string((left + 999) / 1000) +
             " more seconds after wrong ones; asking the person at this PC");
    PostPasswordResult(pvPaused, left);
    return false;
  }
  FChallenge = MakePasswordChallenge(FPassword->Verifier);
  FChallengeSent = FCtx.Now;
  FChannelOpen = true;
  FCtx.Channel.Post(mkPasswordChallenge, EncodePasswordChallenge(*FChallenge), false);
  FCtx.Log("Unattended access: asking " + from + " for the password");
  return true;
}

void THostConsent::PasswordProof(const TBytes& AProof) {
  // Only the answer to a challenge of this session counts, and only once.
  if (!FChallenge || FAllowed) return;
  const TPasswordChallenge challenge = std::move(*FChallenge);
  FChallenge.reset();
  const std::string from = FormatID(FCtx.Link->PartnerID());
  if (AProof.empty()) {
    FCtx.Log("Unattended access: " + from + " gave no password; asking the person at this PC");
    AskPerson();
    return;
  }
  TPasswordThrottle& throttle = *FPassword->Throttle;
  if (CheckPasswordProof(FPassword->Verifier, challenge, FCtx.Link->KeyBinding(), AProof)) {
    throttle.Passed();
    PostPasswordResult(pvAccepted, 0);
    FCtx.Log("Unattended access: password accepted from " + from);
    FPasswordPassed = true;
    Answered(caControl);
    return;
  }
  throttle.Failed(FCtx.Now);
  FCtx.Log("Unattended access: wrong password from " + from);
  PostPasswordResult(pvWrong, throttle.PauseLeft(FCtx.Now));
  // The session ends once the verdict has had time to reach the helper (resent if lost); no further
  // answer is taken meanwhile.
  FEarly.Clear();
  FEndAt = FCtx.Now + kVerdictGraceMs;
}

void THostConsent::PostPasswordResult(TPasswordVerdict AVerdict, TTick AWaitMs) {
  FChannelOpen = true;
  FCtx.Channel.Post(mkPasswordResult, MakePasswordResult(AVerdict, static_cast<std::uint32_t>((AWaitMs + 999) / 1000)),
                    false);
}

void THostConsent::AskPerson() {
  if (!FPrompt) {
    Answered(caDeny);
    return;
  }
  TConsentRequest req;
  const std::string name = FCtx.Tools->HelperName(), company = FCtx.Tools->HelperCompany();
  if (!name.empty())
    req.Helper = company.empty() ? name : name + ", " + company;
  else
    req.Helper = FCtx.Link->PartnerName();
  if (!FCtx.Link->ViaRelay()) req.Address = FCtx.Link->PeerAddress();
  req.CheckNumber = FCtx.Link->CheckNumber();
  req.Picture = FCtx.Tools->HelperPicture();
  // The prompt may answer long after this returns; its answer holds only the token.
  FPrompt->Ask(req, [g = FCtx.Guard, this](TConsentAnswer a) {
    if (g->IsAlive()) Answered(a);
  });
}

void THostConsent::Answered(TConsentAnswer AAnswer) {
  if (FAllowed) return;
  switch (AAnswer) {
    case caViewOnly:
      FMode = 0;
      FCtx.Log("consent: view only");
      break;
    case caControl:
      FMode = 1;
      FCtx.Log(FPasswordPassed ? "consent: unattended access, control" : "consent: control allowed");
      break;
    default:
      FCtx.Log("consent: denied");
      FEarly.Clear();
      FCtx.DisconnectLater();
      return;
  }
  FAllowed = true;
  if (FOnAllowed) FOnAllowed();
}

}  // namespace tovik
