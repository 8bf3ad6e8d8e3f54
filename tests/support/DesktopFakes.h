// Fakes of the desktop integration the main window is given: the start-with-the-desktop entry.
#pragma once

#include <memory>
#include <string>

#include "app/TovikAutostart.h"

namespace tovik::test {

// An autostart entry held in memory: what the window switched, for which per-user folder and program.
struct TFakeAutostart final : IAutostart {
  struct TState {
    bool On = false;
    std::string UserFolder, Program;
    std::string Error;  // SetEnabled answers this
  };
  std::shared_ptr<TState> S;
  explicit TFakeAutostart(std::shared_ptr<TState> AS) : S(std::move(AS)) {}
  bool Enabled() const override { return S->On; }
  std::string SetEnabled(bool AOn) override {
    if (!S->Error.empty()) return S->Error;
    S->On = AOn;
    return {};
  }
};

}  // namespace tovik::test
