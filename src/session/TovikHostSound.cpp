#include "session/TovikHostSound.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/TovikSessionWire.h"

namespace tovik {

namespace {
constexpr const char* kNoSound = "no sound device support in this build";
}  // namespace

THostSound::THostSound(TSessionContext& ACtx, std::function<std::unique_ptr<ILoopbackCapture>()> AMakeCapture)
    : FCtx(ACtx), FMakeCapture(std::move(AMakeCapture)) {}

void THostSound::SetWanted(bool AOn) {
  FOn = AOn;
  if (!FOn) FCapture.reset();
}

void THostSound::Pump() {
  if (!FOn || FFailed) return;
  if (!FCapture) {
    try {
      if (FMakeCapture) FCapture = FMakeCapture();
      if (!FCapture) throw std::runtime_error(kNoSound);
    } catch (const std::exception& e) {
      FCtx.Log(std::string("no sound to send: ") + e.what());
      FFailed = true;
      return;
    }
    FCtx.Log("sound: recording the speakers");
  }
  std::vector<TBytes> packets;
  try {
    packets = FCapture->Poll();
  } catch (const std::exception& e) {
    FCtx.Log(std::string("sound stopped: ") + e.what());
    FCapture.reset();
    return;
  }
  for (const TBytes& p : packets) FCtx.Send(MakeSoundPacket(++FSeq, p));
}

}  // namespace tovik
