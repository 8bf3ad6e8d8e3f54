// The pairing of a second PC with an 8-character code (TovikBookPairing.h).
#include "book/TovikBookPairing.h"

#include <exception>

#include "book/TovikBook.h"
#include "crypto/TovikCrypto.h"

namespace tovik {

namespace {

constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// The same on every PC: it ties a pairing code to its key and relay ID.
constexpr std::string_view kPairSalt = "Tovik pair v1 s";  // 15 characters
constexpr int kPairIterations = 100'000;
// Sends of an offer and of a join request before the relay counts as not answering.
constexpr int kOfferTries = 4, kJoinTries = 2;
constexpr TTick kOfferResendMs = 4000, kJoinResendMs = 6000;

const std::string kNotConnected = "Tovik is not connected to the server right now. Try again in a moment.";

struct TPairKeys {
  TBytes Key;
  std::string ID;
};

TPairKeys DerivePair(const std::string& ACode) {
  const TBytes k = Pbkdf2Sha256(ACode, Utf8Bytes(kPairSalt), kPairIterations, 48);
  return {TBytes(k.begin(), k.begin() + 32), BytesToHex(TByteView(k).subspan(32, 16))};
}

}  // namespace

std::optional<std::string> NormalisePairCode(std::string_view ACode) {
  std::string out;
  for (char c : ACode) {
    if (c == ' ' || c == '\t' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    if (out.size() >= 8) return std::nullopt;
    out += c;
  }
  if (out.size() != 8) return std::nullopt;
  return out;
}

std::string PairCodeFromBytes(TByteView ARandom) {
  std::string code;
  for (std::size_t i = 0; i < 8 && i < ARandom.size(); ++i) code += kCodeAlphabet[ARandom[i] & 31];
  return code;
}

TBookPairing::~TBookPairing() { WipeBytes(FKey); }

bool TBookPairing::RelayUp() {
  if (FRelay.Available()) return true;
  Fail(kNotConnected);
  return false;
}

bool TBookPairing::Offer(std::string_view ASecret, std::string& ACode) {
  std::string code;
  try {
    code = PairCodeFromBytes(RandomBytes(8));
    TPairKeys k = DerivePair(code);
    const TBytes nonce = RandomBytes(kGcmNonceSize);
    TBytes tag;
    const TBytes ct = TGcmKey(k.Key).Encrypt(nonce, {}, Utf8Bytes(ASecret), tag);
    FBlob = Base64Encode(JoinBytes({nonce, ct, tag}));
    FKey = std::move(k.Key);
    FID = k.ID;
  } catch (const std::exception& e) {
    Fail(std::string("The code could not be made: ") + e.what());
    return false;
  }
  FCode = code.substr(0, 4) + "-" + code.substr(4);
  FState = bpOffering;
  FMessage = "Getting the code ready...";
  FUntil = FClock.Tick() + kPairOfferMs;
  FTries = 0;
  Send();
  ACode = FCode;
  if (OnChanged) OnChanged();
  return true;
}

void TBookPairing::Join(std::string_view ACode) {
  const auto code = NormalisePairCode(ACode);
  if (!code) return Fail("That is not a valid code. A code has 8 letters and digits, like ABCD-EFGH.");
  if (!FRelay.Available()) return Fail(kNotConnected);
  try {
    TPairKeys k = DerivePair(*code);
    FKey = std::move(k.Key);
    FID = k.ID;
  } catch (const std::exception& e) {
    return Fail(std::string("The code could not be used: ") + e.what());
  }
  FCode.clear();
  FBlob.clear();
  FState = bpJoining;
  FMessage = "Looking up the code...";
  FUntil = FClock.Tick() + kPairJoinMs;
  FTries = 0;
  Send();
  if (OnChanged) OnChanged();
}

void TBookPairing::Send() {
  const TTick now = FClock.Tick();
  const bool offering = FState == bpOffering;
  const std::string line = offering ? "BOOKPAIR PUT " + FID + " " + FBlob : "BOOKPAIR GET " + FID;
  if (FRelay.Available() && FRelay.Send(line)) {
    ++FTries;
    FNext = now + (offering ? kOfferResendMs : kJoinResendMs);
  } else {
    FNext = now + kBookNotSentRetryMs;
  }
}

void TBookPairing::HandleLine(const std::vector<std::string_view>& f) {
  if (f.size() < 2) return;
  if (f[0] == "ERR") {
    if (FState != bpOffering && FState != bpJoining) return;
    if (f[1] == "BOOKPAIR_RATE") return Fail("Too many tries. Wait a minute and try again.");
    if (f[1] == "BOOKPAIR_FULL") return Fail("The server is busy. Try again in a few minutes.");
    return Fail("The server refused the request (" + EscapeForLog(f[1], 40) + ").");
  }
  if (f.size() < 3 || !SameTextAscii(f[2], FID) || FID.empty()) return;
  if (f[1] == "OK" && FState == bpOffering) {
    FState = bpOffered;
    FMessage = "Ready. Type this code on your other PC.";
    if (OnChanged) OnChanged();
  } else if (f[1] == "NONE" && FState == bpJoining) {
    Fail(
        "No PC is offering this code right now. Check the code: it works for 10 minutes after \"Add another PC\" was "
        "clicked on your other PC, and only once.");
  } else if (f[1] == "DATA" && FState == bpJoining && f.size() >= 4) {
    const auto blob = Base64Decode(f[3]);
    TBytes plain;
    const bool ok = blob && blob->size() > kGcmNonceSize + kGcmTagSize && blob->size() <= kPairMaxBlobBytes &&
                    TGcmKey(FKey).Decrypt(TByteView(*blob).subspan(0, 12), {},
                                          TByteView(*blob).subspan(12, blob->size() - 28),
                                          TByteView(*blob).subspan(blob->size() - 16), plain);
    const std::string secret = ok ? AsciiLower(Trim(StringOf(plain))) : std::string();
    if (!IsValidSecret(secret)) return Fail("The code did not unlock the sync data. Check the code and try again.");
    WipeBytes(FKey);
    FState = bpJoined;
    FMessage = "Done. This PC now keeps its saved PCs in sync with your other PC.";
    if (OnJoined) OnJoined(secret);
  }
}

void TBookPairing::Forget() {
  FCode.clear();
  FBlob.clear();
  WipeBytes(FKey);
}

void TBookPairing::Fail(const std::string& AText) {
  FState = bpFailed;
  Forget();
  FMessage = AText;
  if (OnChanged) OnChanged();
  if (OnFailed) OnFailed(AText);
}

void TBookPairing::Cancel() {
  FState = bpNone;
  Forget();
  FMessage.clear();
  if (OnChanged) OnChanged();
}

void TBookPairing::Tick(TTick ANow) {
  if (FState == bpOffering || FState == bpJoining) {
    const bool offering = FState == bpOffering;
    if (ANow >= FUntil) {
      Fail(offering ? "The code has expired before the server confirmed it. Click Add another PC to try again."
                    : "The server did not answer. Check the connection and try again.");
    } else if (ANow >= FNext) {
      if (FTries > (offering ? kOfferTries : kJoinTries))
        Fail("The server did not answer. It may be an older version without pairing; use the long sync code "
             "instead.");
      else
        Send();
    }
  } else if (FState == bpOffered && ANow >= FUntil) {
    FState = bpNone;
    Forget();
    FMessage = "The code has expired. Click Add another PC for a new one.";
    if (OnChanged) OnChanged();
  }
}

int TBookPairing::SecondsLeft() const {
  if (!Offering()) return 0;
  const TTick now = FClock.Tick();
  return now >= FUntil ? 0 : static_cast<int>((FUntil - now) / 1000);
}

}  // namespace tovik
