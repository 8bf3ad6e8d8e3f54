// Protected setting values: the "dpapi:" form in which the sync secret is kept in the settings file.
//
// A protected value is "dpapi:" + Base64 of what the platform's protection (ISecretProtector, picked
// by the composition root) made of the UTF-8 text. On Linux the protection is AES-256-GCM under a
// random 32-byte key that belongs to the user and lives outside the settings folder (TKeyFileProtector,
// platform/linux/Protector_keyfile.h: $XDG_DATA_HOME/Tovik/SettingsKey, mode 0600), so a copied
// settings file alone does not give the secret away. A value without the prefix is read as it is
// (once, to migrate it); a value that cannot be unprotected reads as empty.
//
// Threads: a protector is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/TovikBytes.h"

namespace tovik {

class ISecretProtector {
 public:
  virtual ~ISecretProtector() = default;
  // nullopt when the value cannot be protected (then it must not be stored at all).
  virtual std::optional<TBytes> Protect(TByteView APlain) = 0;
  virtual std::optional<TBytes> Unprotect(TByteView AProtected) = 0;
  // The protection of the system this program was built for, for the user who runs it. Defined by the
  // platform library.
  static std::unique_ptr<ISecretProtector> Create();
};

// No protection at all: nothing can be protected, so a secret is never stored (where the system
// offers none).
class TNoSecretProtector final : public ISecretProtector {
 public:
  std::optional<TBytes> Protect(TByteView) override { return std::nullopt; }
  std::optional<TBytes> Unprotect(TByteView) override { return std::nullopt; }
};

// "" for "", else "dpapi:" + Base64, or nullopt when protection failed.
std::optional<std::string> ProtectText(ISecretProtector& AProtector, std::string_view AText);
// The stored value (trimmed) read back; prefixed values that do not unprotect give "".
std::string UnprotectText(ISecretProtector& AProtector, std::string_view AStored);
// Whether a stored value is in the protected form.
bool IsProtectedText(std::string_view AStored);

}  // namespace tovik
