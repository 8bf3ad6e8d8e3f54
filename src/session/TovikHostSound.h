// THostSound: what this PC's speakers play, recorded while the helper wants it (mkSoundSwitch) and
// sent as numbered sound packets. A capture that cannot be made is logged once and not tried again
// in this session; one that stops is made again with the next pump.
//
// Ownership: owned by THostSide, which also owns the TSessionContext it works on. Owns the capture
// while sound is wanted.
//
// Threads: GUI thread only; AMakeCapture is called on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "media/TovikAudio.h"
#include "session/TovikSessionContext.h"

namespace tovik {

class THostSound {
 public:
  // AMakeCapture may raise with the reason; none = no sound to send.
  THostSound(TSessionContext& ACtx, std::function<std::unique_ptr<ILoopbackCapture>()> AMakeCapture);

  // The helper's wish; off ends the recording.
  void SetWanted(bool AOn);
  // Every channel tick after consent: the packets recorded since the last one.
  void Pump();

 private:
  TSessionContext& FCtx;
  std::function<std::unique_ptr<ILoopbackCapture>()> FMakeCapture;
  bool FOn = false;
  bool FFailed = false;
  std::unique_ptr<ILoopbackCapture> FCapture;  // while sound is wanted after consent
  std::uint32_t FSeq = 0;                      // of the last sound packet sent
};

}  // namespace tovik
