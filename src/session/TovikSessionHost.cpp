#include "session/TovikSessionHost.h"

#include <algorithm>
#include <cstdio>

namespace tovik {

namespace {
const char* TF(bool b) { return b ? "True" : "False"; }
}  // namespace

THostSide::THostSide(TSessionContext& ACtx, THostDeps& ADeps, const std::function<void()>& AOnHelperInfo,
                     const std::function<void()>& AOnAllowed)
    : FCtx(ACtx),
      FOnHelperInfo(AOnHelperInfo),
      FOnAllowed(AOnAllowed),
      FUseBroker(std::move(ADeps.UseBroker)),
      FConsent(ACtx, std::move(ADeps.Consent), std::move(ADeps.UnattendedPassword), ADeps.Unattended,
               [this] { ConsentGiven(); }),
      FCapture(ACtx, std::move(ADeps.Screen), ADeps.CaptureWorker, std::move(ADeps.Wake), std::move(ADeps.Stopwatch),
               std::move(ADeps.Video), std::move(ADeps.AdminAvailable)),
      FInput(std::move(ADeps.Injector), [&ACtx](const std::string& ALine) { ACtx.Log(ALine); }, ACtx.Now),
      FSound(ACtx, std::move(ADeps.MakeSoundCapture)) {
  if (ADeps.Wallpaper) FWallpaper = std::make_unique<TWallpaperKeeper>(std::move(ADeps.Wallpaper));
  FCaptureTimer.Start(ACtx.Now);
  FPumpTimer.Start(ACtx.Now);
  FChannelTimer.Start(ACtx.Now);
}

THostSide::~THostSide() = default;

void THostSide::BeginDestroy() {
  if (Allowed() && FUseBroker) FUseBroker(false);
  FConsent.DropEarly();
  FInput.ReleaseAll();
}

void THostSide::EndWallpaper() {
  RestoreWallpaper();
  FWallpaper.reset();  // finishes the restore on its worker
}

void THostSide::WireTools() {
  FCtx.Tools->OnPickMonitor = [this](const TRect& r) { FCapture.PickArea(r); };
  FCtx.Tools->OnProfile = [this] {
    FConsent.Start();
    if (FOnHelperInfo) FOnHelperInfo();
  };
}

// ---- time ---------------------------------------------------------------------------------------

TTick THostSide::NextDeadline() const {
  // A finished result goes as soon as the frame window has room (an acknowledgement makes it).
  if (FCapture.ResultWaiting()) return FCtx.Now;
  // A reported change (or the rest of a large picture) is grabbed at once, as far as the capture
  // pacing allows (THostCapture::ChangeDue).
  return std::min({FCaptureTimer.Due(), FPumpTimer.Due(), FChannelTimer.Due(), FInput.NextDeadline(),
                   FCapture.ChangeDue(FCtx.Now)});
}

void THostSide::HandleTimeout(TTick ANow) {
  // Input first, so that the frame shows it; a frame is captured before the packets go out.
  if (FInput.NextDeadline() <= ANow) FCtx.RunLogged("InputTick", [this] { InputTick(); });
  if (FCapture.ResultWaiting()) FCtx.RunLogged("CaptureTick", [this] { FCapture.TakeCapture(); });
  if (FCaptureTimer.Fire(ANow))
    FCtx.RunLogged("CaptureTick", [this] { CaptureTick(); });
  else if (FCapture.ChangeWaiting())
    FCtx.RunLogged("CaptureTick", [this] { FCapture.CaptureAndSend(false); });
  if (FPumpTimer.Fire(ANow)) FCtx.RunLogged("PumpPackets", [this] { PumpPackets(); });
  if (FChannelTimer.Fire(ANow)) FCtx.RunLogged("ChannelTick", [this] { ChannelTick(); });
}

void THostSide::InputTick() {
  if (FInput.HandleTimeout(FCtx.Now)) FCapture.InputApplied();
}

void THostSide::CaptureTick() {
  if (!Allowed()) return;
  ++FModeTicks;
  if (FModeTicks % 250 == 0) {
    const int inflight = FCapture.InFlight();
    const TRateState& rate = FCapture.Rate();
    char buf[200];
    std::snprintf(buf, sizeof buf, "host heartbeat tick=%d sent=%lld inputs=%lld inflight=%d fps=%d mode=%d [",
                  FModeTicks, static_cast<long long>(FCapture.FramesSent()), static_cast<long long>(FInputsRx),
                  inflight, rate.F60 ? 60 : 30, Mode());
    FCtx.Log(buf + FCapture.Diag() + "] (" + rate.FRateWhy + ")");
  }
  FCapture.CaptureTick(FModeTicks % 200 == 0);
}

void THostSide::ChannelTick() {
  FConsent.Tick();
  // Before consent a host lets only acknowledgements out, and the messages of the password exchange:
  // nothing else it has reaches the viewer until access is allowed. Held messages go out with the
  // next resend after consent.
  const bool messagesOut = Allowed() || FConsent.ChannelOpen();
  if ((FViewerCaps & kCapsPaced) && !FTransportSent && messagesOut) {
    // Selective from the first message the viewer can get; it answers in kind once it has this one.
    FTransportSent = true;
    FCtx.Channel.SetSelective(true);
    FCtx.Channel.Post(mkTransport, {}, false);
  }
  FCtx.PollChannel(Allowed(), messagesOut);
  if (Allowed()) FSound.Pump();
}

// ---- messages -----------------------------------------------------------------------------------

void THostSide::OnMessage(TChannelMsg AMsg) {
  if (Allowed() || HandledBeforeConsent(AMsg.Kind))
    Dispatch(AMsg);
  else
    FConsent.KeepEarly(std::move(AMsg));
}

void THostSide::Dispatch(const TChannelMsg& AMsg) {
  switch (AMsg.Kind) {
    case mkViewerCaps: {
      if (AMsg.Data.empty()) return;
      const std::uint8_t f = AMsg.Data[0];
      FViewerCaps = f;
      FConsent.SetViewerCaps(f);
      FCapture.SetViewerCaps(f);
      FCtx.Log(std::string("helper can show H.264: ") + TF(f & kCapsH264) +
               ", several frames in flight: " + TF(f & kCapsWindowed));
      if (f & kCapsCompact) FCtx.Log("helper reads compact tiles");
      if (f & kCapsPaced) FCtx.Log("helper paces frames by feedback");
      return;
    }
    case mkWallpaper:
      if (AMsg.Data.empty()) return;
      FKeepWallpaper = AMsg.Data[0] == 0;
      if (Allowed()) {
        if (FKeepWallpaper)
          RestoreWallpaper();
        else
          HideWallpaper();
      }
      return;
    case mkSoundSwitch:
      if (AMsg.Data.empty()) return;
      FSound.SetWanted(AMsg.Data[0] != 0);
      return;
    case mkPasswordProof:
      FConsent.PasswordProof(AMsg.Data);
      return;
    default:
      break;
  }
  if (!HostReceives(AMsg.Kind) || (NeedsControl(AMsg.Kind) && Mode() != 1)) return;
  FCtx.Tools->HandleMessage(AMsg);
}

void THostSide::ConsentGiven() {
  if (FUseBroker) FUseBroker(true);
  FCapture.Allow(Mode());
  if (FOnAllowed) FOnAllowed();
  if (!FCtx.Guard->IsAlive()) return;
  FCtx.Tools->Announce();
  for (auto& m : FConsent.TakeEarly()) {
    if (!FCtx.Guard->IsAlive()) return;
    Dispatch(m);
  }
  if (!FKeepWallpaper) HideWallpaper();
}

// ---- packets ------------------------------------------------------------------------------------

void THostSide::OnData(TByteView APacket) {
  if (APacket[0] == pkInput) {
    // Input is acknowledged in every state, so the viewer stops resending it, but injected only
    // after consent to control.
    ++FInputsRx;
    TBytes ack;
    if (Allowed() && Mode() == 1) {
      ack = FInputRx.HandleInput(APacket, [this](const TInputEvent& e) { return FInput.Take(e, FCtx.Now); });
      if (FInput.EndBatch()) FCapture.InputApplied();
    } else {
      ack = FInputRx.HandleInput(APacket, [](const TInputEvent&) { return true; });
    }
    FCtx.Send(ack);
    return;
  }
  if (!Allowed()) return;
  FCapture.OnData(APacket);
}

// ---- wallpaper ----------------------------------------------------------------------------------

void THostSide::HideWallpaper() {
  if (FWallpaper) FWallpaper->Hide();
}

void THostSide::RestoreWallpaper() {
  if (FWallpaper) FWallpaper->Restore();
}

}  // namespace tovik
