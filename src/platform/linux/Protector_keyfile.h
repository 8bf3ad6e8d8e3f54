// Protected setting values on Linux: AES-256-GCM under a random 32-byte key that belongs to the user
// and lives outside the settings folder ($XDG_DATA_HOME/Tovik/SettingsKey, mode 0600), so a copied
// settings file alone does not give the secret away. ISecretProtector::Create picks it.
//
// Threads: one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "book/TovikProtect.h"

namespace tovik {

// nonce (12) || tag (16) || ciphertext, with a fixed 22-byte additional text. The key is made
// (WritePrivateFile, 0600) on the first Protect; Unprotect never makes one.
class TKeyFileProtector final : public ISecretProtector {
 public:
  explicit TKeyFileProtector(std::string AKeyFile) : FKeyFile(std::move(AKeyFile)) {}
  // $XDG_DATA_HOME/Tovik/SettingsKey, else $HOME/.local/share/Tovik/SettingsKey; empty when neither is set.
  static std::string DefaultKeyFile();
  std::optional<TBytes> Protect(TByteView APlain) override;
  std::optional<TBytes> Unprotect(TByteView AProtected) override;

 private:
  std::optional<TBytes> LoadKey(bool ACreate);
  std::string FKeyFile;
};

}  // namespace tovik
