#include "session/TovikHostVideo.h"

#include <exception>
#include <string>

#include "session/TovikSessionWire.h"

namespace tovik {

namespace {
constexpr const char* kNoH264 = "no H.264 codec in this build";
}  // namespace

THostVideo::THostVideo(std::shared_ptr<IVideoCodecs> ACodecs, TLogFn ALog, std::function<TTick()> AStopwatch)
    : FCodecs(std::move(ACodecs)), FLog(std::move(ALog)), FStopwatch(std::move(AStopwatch)) {}

void THostVideo::SetWanted(bool AOn) {
  FWanted = AOn;
  if (!FWanted) FEncoder.reset();  // tiles from now on
}

bool THostVideo::SetSecureDesktop(bool ASecure) {
  if (ASecure == FOnSecureDesktop) return false;
  FOnSecureDesktop = ASecure;
  if (FLog) FLog(ASecure ? "secure desktop: tiles through the support service" : "normal desktop again: H.264 video");
  return true;
}

void THostVideo::Fail(const std::string& ALine) {
  if (FLog) FLog(ALine);
  FEncoder.reset();
  FFailed = true;
}

TBytes THostVideo::Encode(IHostScreen& AScreen, bool AFull, TRateState& ARate) {
  if (!FCodecs) {
    Fail(std::string("No H.264 encoder, using tiles: ") + kNoH264);
    return {};
  }
  const std::uint8_t* bits = nullptr;
  std::ptrdiff_t stride = 0;
  int w = 0, h = 0;
  const TTick grabStart = FStopwatch ? FStopwatch() : 0;
  if (!AScreen.CaptureVideo(AFull || FPending, bits, stride, w, h)) return {};
  if (FStopwatch) ARate.FStatGrabMs += static_cast<std::uint32_t>(FStopwatch() - grabStart);
  bool key = AFull;
  if (!FEncoder || w != FEncW || h != FEncH) {
    FEncoder.reset();
    try {
      const int fps = ARate.F60 ? 60 : 30;
      FEncoder = FCodecs->CreateEncoder(w, h, fps, static_cast<int>(H264BitrateKbps(w, h, ARate.F60)));
      FEncW = w;
      FEncH = h;
      key = true;
      if (FLog) FLog("H.264 encoder: " + FEncoder->EncoderName());
    } catch (const std::exception& e) {
      Fail(std::string("No H.264 encoder, using tiles: ") + e.what());
      return {};
    }
  }
  TBytes data;
  try {
    data = FEncoder->Encode(bits, stride, key);
  } catch (const std::exception& e) {
    Fail(std::string("H.264 encode failed, using tiles: ") + e.what());
    return {};
  }
  // Nothing came out for this picture (the encoder held it back): the current picture is offered
  // again on the next tick, changed or not, until output comes. A key frame asked for here has
  // already been asked of the encoder.
  FPending = data.empty();
  if (data.empty()) return {};
  return MakeVideoBlob(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), data);
}

}  // namespace tovik
