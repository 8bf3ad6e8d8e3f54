// THostCapture: the host's pictures, from the screen to the frame packets. It decides when to grab
// (at once when the screen reports drawing, paced by TCaptureBucket, otherwise on the capture tick and
// every kPointerPollMs for a screen that reports its changes), grabs and encodes tile updates itself
// or through a TCaptureWorker, or H.264 frames through THostVideo, and sends them through the frame
// window: paced by the viewer's feedback, or unpaced a pump's share at a time. It also sends the host
// status (mode, admin windows, secure desktop) and keeps the frame rate (TRateState).
//
// Nothing is grabbed or sent before Allow; the owner passes the frame acknowledgements, requests for
// a full picture and feedback only after it.
//
// Ownership: owned by THostSide, which also owns the TSessionContext it works on (the context outlives
// the part). Owns the screen (until a worker takes it), the worker, the change watch, the video path
// and the frame sender.
//
// Threads: the session's thread (the GUI thread in the program), with two exceptions. With a worker
// the screen belongs to the TCaptureWorker, which grabs and encodes tile updates on its own threads;
// the part asks it for one update at a time (the rest of a large change comes ahead unasked), takes
// the results in order once the frame window has room (the worker's AWake call brings the owner's
// HandleTimeout there) and reaches the screen otherwise only through the worker's lock. A screen that
// reports its changes (IHostScreen::WatchChanges) calls from its watch thread a callback that only
// sets FScreenChanged (atomic) and calls AWake. FTxLock is held only around calls on the frame sender,
// never while calling out of the part.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/TovikTimed.h"
#include "session/TovikCaptureWorker.h"
#include "session/TovikHostVideo.h"
#include "session/TovikSessionContext.h"
#include "session/TovikSessionRate.h"

namespace tovik {

// A screen that reports its changes is still grabbed at least this often (ms), for what it does not
// report: the pointer, which is drawn into the picture, moved by the person at the PC.
inline constexpr TTick kPointerPollMs = 40;

class THostCapture {
 public:
  // AScreen may be null (nothing to grab). AWorker: grab and encode tile updates on a TCaptureWorker.
  // AWake (any thread): asks the driver to run the owner's HandleTimeout soon. AStopwatch: times grabs
  // and encoding (none = 0 ms). AAdminAvailable: for the status (none = false).
  THostCapture(TSessionContext& ACtx, std::unique_ptr<IHostScreen> AScreen, bool AWorker, std::function<void()> AWake,
               std::function<TTick()> AStopwatch, std::shared_ptr<IVideoCodecs> AVideo,
               std::function<bool()> AAdminAvailable);
  // Ends the change watch first (its thread calls into the part), then the worker.
  ~THostCapture();
  THostCapture(const THostCapture&) = delete;
  THostCapture& operator=(const THostCapture&) = delete;

  // Without the paced transport the host sends at most kPlainChunksPerPump chunks per pump, and frames
  // that start between two pumps share one more kPlainChunksPerPump, so a burst of small updates
  // cannot push more than twice that into one pump period.
  static constexpr int kPlainChunksPerPump = 40;

  bool HasScreen() const { return FCapturer || FWorker; }
  // The screen's monitors (through the worker's lock), for the tools; empty without a screen.
  std::function<std::vector<TScreenRect>()> ScreenLister();

  // The helper's mkViewerCaps: H.264, compact tiles, several frames in flight, paced frames. A full
  // picture follows.
  void SetViewerCaps(std::uint8_t ACaps);
  // Consent was given in AMode (0 view only, 1 control): logs how the screen is grabbed, asks for a
  // full picture and sends the status.
  void Allow(std::uint8_t AMode);
  // The helper chose a screen: the frames in flight go, and a full picture of it follows.
  void PickArea(const TRect& ARect);
  // A frame acknowledgement, negative acknowledgement, feedback or request for a full picture; other
  // packets are ignored.
  void OnData(TByteView APacket);
  // Input was injected: the pointer may have moved, which a change report does not show.
  void InputApplied() {
    if (FChangeWatch) FScreenChanged = true;
  }

  // The schedule, asked by the owner. A worker's result waits and the frame window has room.
  bool ResultWaiting() const { return FWorker && FWorker->Ready() && !FBlocked; }
  // A reported change (or the rest of a large picture) waits to be grabbed, and the window has room.
  bool ChangeWaiting() const { return FAllowed && (FScreenChanged || FMoreWaiting) && !FBlocked; }
  // When the waiting change may be grabbed (not before ANow): at once for the rest of a picture, else
  // as the capture pacing allows; kNoDeadline while nothing waits, the window is full (an
  // acknowledgement then starts the capture) or the worker is busy (its result does).
  TTick ChangeDue(TTick ANow) const;

  // Sends the worker's next finished result, once the frame window has room.
  void TakeCapture();
  // Grabs and sends what is due now (a worker's result first), within the pacing and the window.
  // AFromAck: an acknowledgement made room (it does not count towards the rate statistics).
  void CaptureAndSend(bool AFromAck);
  // The capture tick after consent: rate statistics, the status when AStatusDue or the desktop
  // changed, and a grab unless a watched screen has nothing to show yet.
  void CaptureTick(bool AStatusDue);
  // The pump after consent: the next chunks of the frames in flight.
  void PumpPackets();

  // For the heartbeat, the owner and tests.
  const TRateState& Rate() const { return FRate; }
  std::int64_t FramesSent() const { return FFramesSent; }
  int InFlight();
  // The screen's diagnostics (the worker's as of its last capture).
  std::string Diag() const;

 private:
  // Whether a frame may start now (the frame window has room); first drops the frames in flight when
  // the oldest has waited 2000 ms, and asks for a full picture.
  bool FrameRoom();
  void SendFrame(const TBytes& ABlob);
  // Sends what the frame sender lets go now: the pacer's share, or (unpaced) a pump's chunks, or for a
  // frame that just started what is left of the frame-start share of this pump period.
  void SendQueued(bool AFrameStart);
  TBytes BuildFrame(IHostScreen& AScreen);
  // Runs AWork on the screen (after the worker's capture in flight, if any). Needs HasScreen.
  template <class F>
  decltype(auto) OnScreen(F&& AWork);
  // Whether the screen shows the normal desktop (the worker's answer as of its last capture).
  bool ScreenNormal();
  void RunRateStats();
  void SendStatus();

  TSessionContext& FCtx;
  std::unique_ptr<IHostScreen> FCapturer;  // null once the worker owns it
  std::unique_ptr<TCaptureWorker> FWorker;
  std::function<void()> FWake;  // any thread
  std::function<TTick()> FStopwatch;
  std::function<bool()> FAdminAvailable;
  THostVideo FVideo;
  TFrameWindowSender FFrameTx;
  std::mutex FTxLock;  // held only around calls on FFrameTx
  bool FAllowed = false;
  std::uint8_t FMode = 0;
  bool FWantFull = false;
  bool FWasSecure = false;
  std::int64_t FFramesSent = 0;
  TTick FLastCapture = 0;
  TCaptureBucket FCaptureBucket;  // new changes (not the rest of a picture) within the frame rate
  TRateState FRate;
  // A change reported since the last capture; the last update had no room for every changed tile;
  // the frame window was full at the last try.
  std::atomic<bool> FScreenChanged{false};
  bool FMoreWaiting = false;
  int FFrameStartBudget = kPlainChunksPerPump;  // unpaced: what frames starting before the next pump may send
  bool FBlocked = false;
  bool FNormalDesktop = true;
  std::string FScreenDiag;  // the worker's last Diag
  std::unique_ptr<IChangeWatch> FChangeWatch;  // last: its thread uses the fields above
};

template <class F>
decltype(auto) THostCapture::OnScreen(F&& AWork) {
  if (FWorker) return FWorker->WithScreen(std::forward<F>(AWork));
  return AWork(*FCapturer);
}

}  // namespace tovik
