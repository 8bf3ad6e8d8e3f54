// A stand-in for the platform's secret protection: the bytes are XORed with a key byte behind a check
// byte, so a value protected under another key (another user) does not unprotect, and Fail makes
// every protection fail (no key can be made).
#pragma once

#include <cstdint>
#include <optional>

#include "book/TovikProtect.h"

namespace tovik::test {

struct TFakeProtector final : ISecretProtector {
  std::uint8_t Key = 0x5a;
  bool Fail = false;
  std::optional<TBytes> Protect(TByteView APlain) override {
    if (Fail) return std::nullopt;
    TBytes out{Key};
    for (std::uint8_t b : APlain) out.push_back(static_cast<std::uint8_t>(b ^ Key));
    return out;
  }
  std::optional<TBytes> Unprotect(TByteView AProtected) override {
    if (Fail || AProtected.empty() || AProtected[0] != Key) return std::nullopt;
    TBytes out;
    for (std::uint8_t b : AProtected.subspan(1)) out.push_back(static_cast<std::uint8_t>(b ^ Key));
    return out;
  }
};

}  // namespace tovik::test
