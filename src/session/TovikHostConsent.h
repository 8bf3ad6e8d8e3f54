// THostConsent: whether, and how, the helper may use this PC. It starts the question 2000 ms after the
// session was made (or as soon as the helper's profile is complete), asks the person at the PC
// through the consent prompt or, for unattended access, checks the helper's password
// (session/TovikUnattended.h), and keeps the messages that arrive before the answer.
//
// The unattended exchange: a challenge goes to a helper that announced kCapsPassword while the
// program-wide throttle allows checks; a right proof allows control at once, a wrong one ends the
// session kVerdictGraceMs after the verdict was posted, and an empty proof, no answer within
// kPasswordWaitMs, paused checks, a helper that cannot answer or no password set all lead to the
// person at the PC, exactly as without unattended access.
//
// Ownership: owned by THostSide, which also owns the TSessionContext it works on. Shares the consent
// prompt with the program. AOnAllowed is the owner's; it must outlive the part.
//
// Threads: GUI thread only. The prompt's answer and the deferred start hold the session's alive token
// and do nothing once the session is gone.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "session/TovikSessionContext.h"
#include "session/TovikSessionEarly.h"
#include "session/TovikUnattended.h"

namespace tovik {

class THostConsent {
 public:
  // After a wrong password: how long the verdict has to reach the helper before the session ends.
  static constexpr TTick kVerdictGraceMs = 1000;
  // When the question starts at the latest, from the part's creation (ACtx.Now).
  static constexpr TTick kConsentStartMs = 2000;

  // APrompt: none = every request is denied. APassword: what an unattended session checks; none =
  // the person at the PC is asked. AOnAllowed runs once, when access is allowed (Allowed() and Mode()
  // already tell it); it may end the session.
  THostConsent(TSessionContext& ACtx, std::shared_ptr<IConsentPrompt> APrompt,
               std::optional<TUnattendedPassword> APassword, bool AUnattended, std::function<void()> AOnAllowed);
  THostConsent(const THostConsent&) = delete;
  THostConsent& operator=(const THostConsent&) = delete;

  // The helper's mkViewerCaps (whether it can answer a password).
  void SetViewerCaps(std::uint8_t ACaps) { FViewerCaps = ACaps; }
  // Starts the question once (later calls do nothing): deferred through the context's Post.
  void Start();
  // The channel tick's part: starts the question kConsentStartMs after creation, ends the session
  // once a wrong password's verdict has had its time, and asks the person at the PC when the helper
  // gives no answer to the challenge within kPasswordWaitMs.
  void Tick();
  // The helper's mkPasswordProof. Only the answer to this session's open challenge counts, once.
  void PasswordProof(const TBytes& AProof);

  // A message delivered before the answer: kept, up to the bounds of TEarlyBuffer; past them the
  // session ends and nothing more is kept.
  void KeepEarly(TChannelMsg AMsg);
  // The kept messages in arrival order; the buffer is empty afterwards.
  std::deque<TChannelMsg> TakeEarly() { return FEarly.Take(); }
  void DropEarly() { FEarly.Clear(); }
  std::size_t EarlyCount() const { return FEarly.Count(); }

  bool Allowed() const { return FAllowed; }
  // 0 view only, 1 control; meaningful once Allowed.
  std::uint8_t Mode() const { return FMode; }
  // Messages may leave before consent: those of the password exchange.
  bool ChannelOpen() const { return FChannelOpen; }

 private:
  void RunConsent();
  void AskPerson();
  bool StartPasswordCheck();
  void PostPasswordResult(TPasswordVerdict AVerdict, TTick AWaitMs);
  void Answered(TConsentAnswer AAnswer);

  TSessionContext& FCtx;
  std::shared_ptr<IConsentPrompt> FPrompt;
  std::optional<TUnattendedPassword> FPassword;
  const bool FUnattended;
  std::function<void()> FOnAllowed;
  const TTick FCreated;
  std::uint8_t FViewerCaps = 0;
  bool FStarted = false;
  bool FAllowed = false;
  std::uint8_t FMode = 0;
  // The challenge sent and not yet answered.
  std::optional<TPasswordChallenge> FChallenge;
  TTick FChallengeSent = 0;
  bool FChannelOpen = false;
  bool FPasswordPassed = false;
  TTick FEndAt = 0;  // after a wrong password: when the session ends
  TEarlyBuffer<TChannelMsg> FEarly;
  bool FEarlyOverflow = false;
};

}  // namespace tovik
