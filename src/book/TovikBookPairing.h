// TovikBookPairing: how a second PC joins a person's saved-PC sync with an 8-character code.
//
// The PC that offers (the sync is on there) makes a random code, derives from it a key and a pair ID
// (PBKDF2-SHA256, 100,000 rounds, a fixed salt) and stores its sync secret, sealed with that key
// (AES-256-GCM), on the relay under the pair ID: "BOOKPAIR PUT <id> <blob>". The PC that joins derives
// the same from the typed code, asks "BOOKPAIR GET <id>" and opens the blob. The relay never sees the
// code or the secret. An offer holds for 10 minutes, a join waits 30 s for its answer; requests that
// could not be sent are tried again, and a relay that does not answer ends the attempt.
//
// Everything from the relay is hostile until checked: answers for another pair ID are ignored, a blob
// is at most 1 KiB and must open with the code's key into a valid secret, and an error word is shown
// only escaped and cut.
//
// TBookSync (TovikBook.h) owns one TBookPairing and installs the secret it brings; the relay and the
// clock are the engine's (they must outlive the pairing). No Qt, no sockets, no clock of its own.
// Threads: the engine's thread; events run inside the call that caused them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/TovikBytes.h"
#include "base/TovikClock.h"

namespace tovik {

class IBookClock;
class IBookRelay;

enum TBookPairState { bpNone, bpOffering, bpOffered, bpJoining, bpJoined, bpFailed };

inline constexpr TTick kPairOfferMs = 600'000;
inline constexpr TTick kPairJoinMs = 30'000;
inline constexpr std::size_t kPairMaxBlobBytes = 1024;

// Upper case, blanks, tabs and "-" skipped, exactly 8 characters of the code alphabet; else nullopt.
std::optional<std::string> NormalisePairCode(std::string_view ACode);
// The 8 code characters made from 8 random bytes (each byte AND 31 picks from the alphabet).
std::string PairCodeFromBytes(TByteView ARandom);

class TBookPairing {
 public:
  TBookPairing(IBookRelay& ARelay, const IBookClock& AClock) : FRelay(ARelay), FClock(AClock) {}
  ~TBookPairing();
  TBookPairing(const TBookPairing&) = delete;
  TBookPairing& operator=(const TBookPairing&) = delete;

  // The relay is up; otherwise the pairing fails with "not connected" (OnFailed) and false.
  bool RelayUp();
  // Offers ASecret under a new code, shown as "ABCD-EFGH" (ACode). False (OnFailed) when no code can be
  // made. The relay must be up.
  bool Offer(std::string_view ASecret, std::string& ACode);
  // Joins with a typed code: fails at once for a malformed code or without the relay.
  void Join(std::string_view ACode);
  // Ends an offer or a join without a message.
  void Cancel();
  // A "BOOKPAIR ..." or "ERR BOOKPAIR..." line, split into its words.
  void HandleLine(const std::vector<std::string_view>& AFields);
  // Resends and time-outs (the engine's one-second tick).
  void Tick(TTick ANow);
  // Fails with AText: state bpFailed, the code and key forgotten, OnChanged then OnFailed.
  void Fail(const std::string& AText);

  TBookPairState State() const { return FState; }
  // Offering or offered: the other PC may join and upload at any moment.
  bool Offering() const { return FState == bpOffering || FState == bpOffered; }
  const std::string& Code() const { return FCode; }
  const std::string& Message() const { return FMessage; }
  // When the offer or the join runs out.
  TTick Until() const { return FUntil; }
  int SecondsLeft() const;

  // The state or the message changed.
  std::function<void()> OnChanged;
  std::function<void(const std::string& AText)> OnFailed;
  // A join opened the offer: ASecret is the other PC's secret (valid); the state is bpJoined.
  std::function<void(const std::string& ASecret)> OnJoined;

 private:
  void Send();
  void Forget();

  IBookRelay& FRelay;
  const IBookClock& FClock;
  TBookPairState FState = bpNone;
  std::string FCode, FID, FBlob, FMessage;
  TBytes FKey;
  TTick FUntil = 0, FNext = 0;
  int FTries = 0;
};

}  // namespace tovik
