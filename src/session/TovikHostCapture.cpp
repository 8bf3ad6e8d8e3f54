#include "session/TovikHostCapture.h"

#include <algorithm>

#include "session/TovikSessionWire.h"

namespace tovik {

THostCapture::THostCapture(TSessionContext& ACtx, std::unique_ptr<IHostScreen> AScreen, bool AWorker,
                           std::function<void()> AWake, std::function<TTick()> AStopwatch,
                           std::shared_ptr<IVideoCodecs> AVideo, std::function<bool()> AAdminAvailable)
    : FCtx(ACtx),
      FCapturer(std::move(AScreen)),
      FWake(std::move(AWake)),
      FStopwatch(std::move(AStopwatch)),
      FAdminAvailable(std::move(AAdminAvailable)),
      FVideo(std::move(AVideo), [&ACtx](const std::string& ALine) { ACtx.Log(ALine); }, FStopwatch),
      FRate(InitialRate(ACtx.Now)) {
  FFrameTx.SetMaxInFlight(4);
  if (FCapturer) {
    FChangeWatch = FCapturer->WatchChanges([this] {
      FScreenChanged = true;
      if (FWake) FWake();
    });
    FNormalDesktop = FCapturer->IsNormalDesktop();
    if (AWorker) FWorker = std::make_unique<TCaptureWorker>(std::move(FCapturer), FWake, FStopwatch);
  }
}

THostCapture::~THostCapture() {
  FChangeWatch.reset();  // its thread calls into this part
}

std::function<std::vector<TScreenRect>()> THostCapture::ScreenLister() {
  if (!HasScreen()) return {};
  return [this] { return OnScreen([](IHostScreen& s) { return s.Screens(); }); };
}

bool THostCapture::ScreenNormal() {
  if (FWorker) return FNormalDesktop;  // as of the last capture
  return FNormalDesktop = !FCapturer || FCapturer->IsNormalDesktop();
}

std::string THostCapture::Diag() const {
  return FWorker ? FScreenDiag : FCapturer ? FCapturer->Diag() : std::string();
}

int THostCapture::InFlight() {
  std::lock_guard<std::mutex> l(FTxLock);
  return FFrameTx.Count();
}

// ---- the helper's wishes and consent ------------------------------------------------------------

void THostCapture::SetViewerCaps(std::uint8_t ACaps) {
  FVideo.SetWanted((ACaps & kCapsH264) != 0);
  if (HasScreen()) OnScreen([ACaps](IHostScreen& s) { s.SetCompact((ACaps & kCapsCompact) != 0); });
  {
    std::lock_guard<std::mutex> l(FTxLock);
    FFrameTx.SetLegacy((ACaps & kCapsWindowed) == 0);
    FFrameTx.SetPaced((ACaps & kCapsPaced) != 0);
  }
  FWantFull = true;
}

void THostCapture::Allow(std::uint8_t AMode) {
  FAllowed = true;
  FMode = AMode;
  if (HasScreen())
    FCtx.Log(std::string(FChangeWatch ? "screen: grabbed when the display reports drawing"
                                      : "screen: grabbed every 8 ms") +
             (FWorker ? ", encoded on a worker thread" : ""));
  FWantFull = true;
  SendStatus();
}

void THostCapture::PickArea(const TRect& ARect) {
  {
    std::lock_guard<std::mutex> l(FTxLock);
    FFrameTx.Cancel();
  }
  if (HasScreen()) OnScreen([&ARect](IHostScreen& s) { s.SetArea(ARect); });
  FWantFull = true;
}

void THostCapture::OnData(TByteView APacket) {
  switch (APacket[0]) {
    case pkFrameAck: {
      std::uint32_t ms = 0;
      bool acked, can;
      {
        std::lock_guard<std::mutex> l(FTxLock);
        acked = FFrameTx.HandleAck(APacket, ms, FCtx.Now);
        can = FFrameTx.CanStart();
      }
      if (acked) ++FRate.FStatAcked;
      if (can) FBlocked = false;
      if (can) CaptureAndSend(true);
      break;
    }
    case pkFrameNack: {
      std::lock_guard<std::mutex> l(FTxLock);
      FFrameTx.HandleNack(APacket);
      break;
    }
    case pkFrameFeedback: {
      bool paced;
      {
        std::lock_guard<std::mutex> l(FTxLock);
        FFrameTx.HandleFeedback(APacket, FCtx.Now);
        paced = FFrameTx.Paced();
      }
      // What arrived opened the window: the next chunks leave now, not at the next pump, so that a
      // short round trip is not held to one window per pump period.
      if (paced) SendQueued(false);
      break;
    }
    case pkFullPicture:
      FWantFull = true;
      break;
    default:
      break;
  }
}

// ---- schedule -----------------------------------------------------------------------------------

TTick THostCapture::ChangeDue(TTick ANow) const {
  if (!ChangeWaiting() || (FWorker && !FWorker->Idle())) return kNoDeadline;
  const TTick at = FMoreWaiting ? ANow : CaptureAllowedAt(FCaptureBucket, FRate.FFrameGapMs);
  return std::max(at, ANow);
}

void THostCapture::CaptureTick(bool AStatusDue) {
  RunRateStats();
  const bool normal = ScreenNormal();
  if (FWasSecure && normal) {
    FWantFull = true;
    std::lock_guard<std::mutex> l(FTxLock);
    FFrameTx.Cancel();
  }
  if (AStatusDue || FWasSecure == normal) SendStatus();
  // A screen that reports its changes is grabbed when it reports one (ChangeDue); the tick still
  // grabs now and then for what it does not report (the pointer moved by the person at this PC).
  // Off the normal desktop the pictures come from elsewhere: the report says nothing about them.
  if (FChangeWatch && normal && !FScreenChanged && !FMoreWaiting && FCtx.Now - FLastCapture < kPointerPollMs) return;
  CaptureAndSend(false);
}

void THostCapture::RunRateStats() {
  TRateStep r = RateStats(FRate, FCtx.Now);
  FRate = std::move(r.Next);
  if (!r.Changed) return;
  FCtx.Log(r.Log);
  FVideo.RateChanged();  // rebuilt for the new rate with the next video frame, starting with a key frame
}

void THostCapture::SendStatus() {
  const bool secure = !ScreenNormal();
  const bool admin = FAdminAvailable && FAdminAvailable();
  FCtx.Send(MakeHostStatus(FMode, admin, secure));
  FWasSecure = secure;
}

// ---- capture ------------------------------------------------------------------------------------

bool THostCapture::FrameRoom() {
  const TTick now = FCtx.Now;
  std::lock_guard<std::mutex> l(FTxLock);
  // Frames are stamped with this session's time, which never moves back; the guard keeps the
  // unsigned difference safe all the same.
  const TTick oldest = FFrameTx.InFlight() ? FFrameTx.OldestStarted() : now;
  if (FFrameTx.InFlight() && now > oldest && now - oldest > 2000) {
    FFrameTx.Cancel();
    FWantFull = true;
    return true;
  }
  return FFrameTx.CanStart();
}

void THostCapture::CaptureAndSend(bool AFromAck) {
  const TTick now = FCtx.Now;
  // The worker's next result (of a change it captures ahead) goes before anything new is grabbed.
  if (FWorker && FWorker->Ready()) {
    TakeCapture();
    return;
  }
  // The rest of a picture too large for one update follows at once; a new change waits for its turn
  // in the capture pacing.
  if (!FMoreWaiting && now < CaptureAllowedAt(FCaptureBucket, FRate.FFrameGapMs)) return;
  // One capture at a time: the worker's result asks for the next.
  if (FWorker && !FWorker->Idle()) return;
  // An acknowledgement makes room for a frame; a watched screen has one only after a change.
  if (AFromAck && FChangeWatch && FNormalDesktop && !FScreenChanged && !FMoreWaiting) return;
  const bool can = FrameRoom();
  if (!AFromAck) {
    ++FRate.FStatWanted;
    if (!can) ++FRate.FStatBlocked;
  }
  FBlocked = !can;
  if (!can) return;
  if (!FMoreWaiting) CaptureStarted(FCaptureBucket, now, FRate.FFrameGapMs);
  FLastCapture = now;
  FScreenChanged = false;  // what changes from here on is seen by a later capture
  if (FChangeWatch) FChangeWatch->Rearm();
  FMoreWaiting = false;
  if (FWorker && !FVideo.Active()) {
    FWorker->Request(FWantFull);
    FWantFull = false;
    return;
  }
  const TTick started = FStopwatch ? FStopwatch() : 0;
  TBytes blob = FWorker ? FWorker->WithScreen([this](IHostScreen& s) { return BuildFrame(s); })
                        : FCapturer ? BuildFrame(*FCapturer) : TBytes{};
  FWantFull = false;
  if (FCapturer) FMoreWaiting = FCapturer->MoreWaiting();
  if (blob.empty()) return;
  ++FRate.FStatCaptures;
  if (FStopwatch) FRate.FStatEncodeMs += static_cast<std::uint32_t>(FStopwatch() - started);
  SendFrame(blob);
}

void THostCapture::TakeCapture() {
  if (!FWorker->Ready()) return;
  // A result captured ahead may find the frame window full: it waits there, as a capture would.
  FBlocked = !FrameRoom();
  if (FBlocked) return;
  std::optional<TCaptureWorker::TResult> r = FWorker->Take();
  if (!r) return;
  FNormalDesktop = r->NormalDesktop;
  FScreenDiag = std::move(r->Diag);
  FMoreWaiting = r->More;
  if (!r->Error.empty()) FCtx.Log("CaptureTick failed: " + r->Error);
  if (r->Update.empty()) {
    if (r->Full) FWantFull = true;  // the full picture asked for did not come
    return;
  }
  if (!FAllowed) return;
  ++FRate.FStatCaptures;
  FRate.FStatEncodeMs += static_cast<std::uint32_t>(r->EncodeMs);
  SendFrame(MakeTileBlob(r->Update));
}

TBytes THostCapture::BuildFrame(IHostScreen& AScreen) {
  if (FVideo.Wanted()) {
    if (FVideo.SetSecureDesktop(!AScreen.IsNormalDesktop())) FWantFull = true;
    if (!FVideo.OnSecureDesktop()) {
      TBytes blob = FVideo.Encode(AScreen, FWantFull, FRate);
      if (!FVideo.Failed()) return blob;
      // The encoder failed: tiles within the same call, and for the rest of the session.
      FWantFull = true;
    }
  }
  TBytes update = AScreen.CaptureUpdate(FWantFull);
  if (update.empty()) return {};
  return MakeTileBlob(update);
}

// ---- sending ------------------------------------------------------------------------------------

void THostCapture::SendFrame(const TBytes& ABlob) {
  bool queued;
  {
    std::lock_guard<std::mutex> l(FTxLock);
    queued = FFrameTx.Start(ABlob, FCtx.Now);
  }
  if (queued) {
    ++FFramesSent;
    SendQueued(true);
  } else {
    FCtx.Log("frame too large for the frame transport, dropped");
    FWantFull = true;
  }
}

void THostCapture::PumpPackets() {
  if (!FAllowed) return;
  FFrameStartBudget = kPlainChunksPerPump;
  SendQueued(false);
}

void THostCapture::SendQueued(bool AFrameStart) {
  if (!FAllowed) return;
  std::vector<TBytes> packets;
  {
    std::lock_guard<std::mutex> l(FTxLock);
    if (FFrameTx.Paced()) {
      packets = FFrameTx.NextPacedPackets(FCtx.Now);
    } else if (!AFrameStart) {
      packets = FFrameTx.NextPackets(kPlainChunksPerPump, FCtx.Now);
    } else if (FFrameStartBudget > 0) {
      packets = FFrameTx.NextPackets(FFrameStartBudget, FCtx.Now);
      FFrameStartBudget -= static_cast<int>(packets.size());
    }
  }
  FCtx.SendBatch(packets);
}

}  // namespace tovik
