// THostVideo: the host's H.264 path. While the viewer can show H.264 it grabs the screen's picture and
// encodes it as video frames, with an encoder made for the picture's size and the current frame rate
// (and made again when either changes, starting with a key frame). Without a codec, or when the
// encoder cannot be made or fails, it falls back to tiles for the rest of the session; on the secure
// desktop (pictures through the support service) it gives way to tiles until the normal desktop is
// back. A picture the encoder holds back is offered again, changed or not, until output comes.
//
// Ownership: owned by THostCapture; owns the encoder; shares the codecs with the program's sessions.
//
// Threads: the session's thread only (the capture part calls it inside its screen access, so that a
// capture worker's grab never runs at the same time).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "media/TovikMF.h"
#include "session/TovikSessionIntf.h"
#include "session/TovikSessionRate.h"

namespace tovik {

class THostVideo {
 public:
  // ACodecs: none = tiles only (the first try says so in the log). AStopwatch: times the grab for the
  // rate statistics; none = 0 ms.
  THostVideo(std::shared_ptr<IVideoCodecs> ACodecs, TLogFn ALog, std::function<TTick()> AStopwatch);

  // The viewer's wish (kCapsH264). Without it the encoder goes: tiles from now on.
  void SetWanted(bool AOn);
  // Video is to be tried: wanted, and not failed for good.
  bool Wanted() const { return FWanted && !FFailed; }
  // The frames are video now: wanted, not failed, and not on the secure desktop.
  bool Active() const { return Wanted() && !FOnSecureDesktop; }
  bool Failed() const { return FFailed; }
  // Whether the screen shows the secure desktop; true when that changed (and logged): a full picture
  // is then due.
  bool SetSecureDesktop(bool ASecure);
  bool OnSecureDesktop() const { return FOnSecureDesktop; }
  // The frame rate changed: the encoder is made again with the next frame, starting with a key frame.
  void RateChanged() { FEncoder.reset(); }

  // Grabs and encodes one picture of AScreen: a video frame blob, or nothing when nothing changed,
  // the encoder held the picture back, or the video path failed (Failed() then tells; the caller
  // sends tiles and a full picture). AFull asks for a complete picture, as a key frame. ARate gives
  // the frame rate and bit rate, and takes the grab's time. Raises what the screen raises.
  TBytes Encode(IHostScreen& AScreen, bool AFull, TRateState& ARate);

 private:
  void Fail(const std::string& ALine);

  std::shared_ptr<IVideoCodecs> FCodecs;
  TLogFn FLog;
  std::function<TTick()> FStopwatch;
  bool FWanted = false;
  bool FFailed = false;
  bool FOnSecureDesktop = false;
  std::unique_ptr<TH264Encoder> FEncoder;  // for FEncW x FEncH at the current rate
  int FEncW = 0, FEncH = 0;
  // The encoder held the last picture back: offer the current picture again on the next tick even
  // when the screen has not changed, so that the viewer never stays on an old one.
  bool FPending = false;
};

}  // namespace tovik
