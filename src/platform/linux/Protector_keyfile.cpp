#include "platform/linux/Protector_keyfile.h"

#include <cerrno>
#include <cstdlib>

#include "base/TovikFiles.h"
#include "crypto/TovikCrypto.h"

namespace tovik {

namespace {
constexpr std::string_view kEntropy = "Tovik saved PCs secret";  // 22 characters
}  // namespace

std::string TKeyFileProtector::DefaultKeyFile() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return std::string(data) + "/Tovik/SettingsKey";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.local/share/Tovik/SettingsKey";
  return {};
}

std::optional<TBytes> TKeyFileProtector::LoadKey(bool ACreate) {
  if (FKeyFile.empty()) return std::nullopt;
  std::string text;
  const TFileResult r = ReadWholeFile(FKeyFile, text, 64);
  if (r && text.size() == kGcmKeySize) return BytesOf(text);
  if (!ACreate || (r.Errno != ENOENT && r)) return std::nullopt;
  if (r.Errno != 0 && r.Errno != ENOENT) return std::nullopt;
  const auto slash = FKeyFile.rfind('/');
  if (slash != std::string::npos && !MakeFolders(FKeyFile.substr(0, slash))) return std::nullopt;
  TBytes key = RandomBytes(static_cast<int>(kGcmKeySize));
  if (!WritePrivateFile(FKeyFile, StringOf(key))) return std::nullopt;
  return key;
}

std::optional<TBytes> TKeyFileProtector::Protect(TByteView APlain) {
  try {
    const auto key = LoadKey(true);
    if (!key) return std::nullopt;
    const TBytes nonce = RandomBytes(kGcmNonceSize);
    TBytes tag;
    const TBytes ct = TGcmKey(*key).Encrypt(nonce, Utf8Bytes(kEntropy), APlain, tag);
    return JoinBytes({nonce, tag, ct});
  } catch (const ETovikCrypto&) {
    return std::nullopt;
  }
}

std::optional<TBytes> TKeyFileProtector::Unprotect(TByteView AProtected) {
  if (AProtected.size() < kGcmNonceSize + kGcmTagSize) return std::nullopt;
  const auto key = LoadKey(false);
  if (!key) return std::nullopt;
  TBytes plain;
  if (!TGcmKey(*key).Decrypt(AProtected.subspan(0, 12), Utf8Bytes(kEntropy), AProtected.subspan(28),
                             AProtected.subspan(12, 16), plain))
    return std::nullopt;
  return plain;
}

std::unique_ptr<ISecretProtector> ISecretProtector::Create() {
  return std::make_unique<TKeyFileProtector>(TKeyFileProtector::DefaultKeyFile());
}

}  // namespace tovik
