// THostSide: the helped PC's half of a session, as the coordinator of parts with one job each:
//   THostConsent       consent prompt, the unattended password exchange, messages kept until consent;
//   THostCapture       capture scheduling and frame sending, tiles or H.264 (THostVideo);
//   THostInputTracker  the helper's input: bounded rate, our own windows, release at the end;
//   THostSound         the speakers' sound while the helper wants it;
//   TWallpaperKeeper   the desktop background hidden while the helper is in.
// The side dispatches the delivered messages and peer packets to them, runs the named ticks and
// answers NextDeadline/HandleTimeout for all of them.
//
// Ownership: owned by TTovikSession, which also owns the TSessionContext it works on (the context
// outlives the side). The side owns its parts, the input receiver and, through the parts, the screen,
// the injector, the consent prompt (shared with the program), the wallpaper keeper and the sound
// capture.
//
// Threads: GUI thread only; THostCapture says which of its parts run on other threads (the capture
// worker, the screen's change watch).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/TovikTimed.h"
#include "session/TovikHostCapture.h"
#include "session/TovikHostConsent.h"
#include "session/TovikHostInput.h"
#include "session/TovikHostSound.h"
#include "session/TovikSessionContext.h"
#include "session/TovikSessionRate.h"
#include "session/TovikSessionWire.h"
#include "session/TovikWallpaper.h"

namespace tovik {

class THostSide {
 public:
  // Takes the host's parts out of ADeps. AOnHelperInfo and AOnAllowed are the owner's events, read
  // when they fire; both must outlive the side.
  THostSide(TSessionContext& ACtx, THostDeps& ADeps, const std::function<void()>& AOnHelperInfo,
            const std::function<void()>& AOnAllowed);
  ~THostSide();
  THostSide(const THostSide&) = delete;
  THostSide& operator=(const THostSide&) = delete;

  // The host's own screens for the tools; empty when there is no screen.
  std::function<std::vector<TScreenRect>()> ScreenLister() { return FCapture.ScreenLister(); }
  // Sets the tools' host events; called once the tools exist.
  void WireTools();

  // One delivered channel message: handled now, or kept until consent.
  void OnMessage(TChannelMsg AMsg);
  // Any other peer packet (input, frame acknowledgements, requests for a full picture).
  void OnData(TByteView APacket);

  // The host's schedule: CaptureTick every 8 ms, PumpPackets and ChannelTick every 10 ms, from the
  // time the side was made, and the input tick every kInputTickMs while input waits in the queue. A
  // screen that reports its changes is grabbed as soon as it reports one (and the capture pacing of
  // TCaptureBucket and the frame window allow), and only every kPointerPollMs without a report; a
  // capture worker's result is taken as soon as it is ready.
  // HandleTimeout runs what is due at ANow (FCtx.Now is already ANow) and logs what goes wrong in a
  // tick.
  TTick NextDeadline() const;
  void HandleTimeout(TTick ANow);

  // The named ticks, at FCtx.Now; they may raise (the caller logs). CaptureTick and PumpPackets do
  // nothing before consent; ChannelTick also starts consent 2000 ms after creation when the helper's
  // profile has not done it earlier, and asks the person at the PC when a helper asked for its
  // password gives no answer within kPasswordWaitMs.
  void CaptureTick();
  void PumpPackets() { FCapture.PumpPackets(); }
  void ChannelTick();

  // The session's end, first while the tools still exist: the broker is released, the messages kept
  // for consent and the input waiting for its turn are dropped, and the buttons and keys the helper
  // left down are released; then, once the tools are gone, the wallpaper comes back (its worker
  // finishes the job before EndWallpaper returns).
  void BeginDestroy();
  void EndWallpaper();

  bool Allowed() const { return FConsent.Allowed(); }
  std::uint8_t Mode() const { return FConsent.Mode(); }
  bool WallpaperHidden() const { return FWallpaper && FWallpaper->Hidden(); }
  const TRateState& Rate() const { return FCapture.Rate(); }
  std::size_t EarlyCount() const { return FConsent.EarlyCount(); }
  std::int64_t FramesSent() const { return FCapture.FramesSent(); }
  std::size_t InputQueued() const { return FInput.Queued(); }

 private:
  void Dispatch(const TChannelMsg& AMsg);
  // Consent was given: the parts start, the owner hears of it, and the kept messages are handled.
  void ConsentGiven();
  void InputTick();
  void HideWallpaper();
  void RestoreWallpaper();

  TSessionContext& FCtx;
  const std::function<void()>& FOnHelperInfo;
  const std::function<void()>& FOnAllowed;
  std::function<void(bool)> FUseBroker;
  THostConsent FConsent;
  THostCapture FCapture;
  THostInputTracker FInput;
  THostSound FSound;
  std::unique_ptr<TWallpaperKeeper> FWallpaper;
  bool FKeepWallpaper = false;
  TInputReceiver FInputRx;
  TPeriodicTick FCaptureTimer{8};
  TPeriodicTick FPumpTimer{10};
  TPeriodicTick FChannelTimer{10};
  std::uint8_t FViewerCaps = 0;
  bool FTransportSent = false;  // mkTransport posted (the viewer announced kCapsPaced)
  std::int32_t FModeTicks = 0;
  std::int64_t FInputsRx = 0;
};

}  // namespace tovik
