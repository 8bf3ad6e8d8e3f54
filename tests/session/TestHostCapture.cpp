// The host's capture part and its video path on their own: nothing before consent, what brings a
// complete picture, the capture pacing of reported changes, captures started by acknowledgements, the
// unpaced sending shares, and the H.264 encoder's life and fallbacks.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <tuple>

#include "session/TovikHostCapture.h"
#include "session/TovikHostVideo.h"
#include "tests/session/HostPartsFixture.h"

namespace tovik::test {
namespace {

// A screen whose tile updates are filler bytes of a chosen size; it records each capture's full flag.
// Watched, it reports changes when the test calls OnChange.
struct TScriptedScreenState {
  std::size_t UpdateBytes = 100;  // 0: nothing changed
  std::vector<bool> Fulls;        // of each CaptureUpdate
  bool Normal = true;
  std::vector<TRect> Areas;
  bool Watch = false;
  std::function<void()> OnChange;  // while a watch lives
  // Video: a picture of W x H that changed (or not) since the last grab.
  int W = 64, H = 48;
  bool VideoChanged = true;
  std::vector<bool> VideoFulls;  // of each CaptureVideo
  TBytes Pixels;
};

struct TScriptedWatch : IChangeWatch {
  explicit TScriptedWatch(std::shared_ptr<TScriptedScreenState> s) : S(std::move(s)) {}
  ~TScriptedWatch() override { S->OnChange = nullptr; }
  void Rearm() override {}
  std::shared_ptr<TScriptedScreenState> S;
};

struct TScriptedScreen : IHostScreen {
  explicit TScriptedScreen(std::shared_ptr<TScriptedScreenState> s) : S(std::move(s)) {}
  TBytes CaptureUpdate(bool AFull) override {
    S->Fulls.push_back(AFull);
    return TBytes(S->UpdateBytes, 0x42);
  }
  bool CaptureVideo(bool AFull, const std::uint8_t*& ABits, std::ptrdiff_t& AStride, int& AW, int& AH) override {
    S->VideoFulls.push_back(AFull);
    if (!AFull && !S->VideoChanged) return false;
    S->Pixels.assign(static_cast<std::size_t>(S->W) * S->H * 4, 0x80);
    ABits = S->Pixels.data();
    AStride = S->W * 4;
    AW = S->W;
    AH = S->H;
    return true;
  }
  void SetArea(const TRect& ARect) override { S->Areas.push_back(ARect); }
  std::string Diag() const override { return "scripted"; }
  std::unique_ptr<IChangeWatch> WatchChanges(std::function<void()> AOnChange) override {
    if (!S->Watch) return nullptr;
    S->OnChange = std::move(AOnChange);
    return std::make_unique<TScriptedWatch>(S);
  }
  bool IsNormalDesktop() const override { return S->Normal; }
  std::shared_ptr<TScriptedScreenState> S;
};

struct TCaptureFixture {
  THostPartContext C;
  std::shared_ptr<TScriptedScreenState> S = std::make_shared<TScriptedScreenState>();
  std::unique_ptr<THostCapture> Capture;
  TFrameReceiver Single;        // the viewer's receivers, for acknowledgements
  TFrameWindowReceiver Window;
  std::size_t Acked = 0;        // packets sent that the viewer has seen

  explicit TCaptureFixture(bool AWatch = false, std::uint8_t ACaps = kCapsWindowed) {
    S->Watch = AWatch;
    Capture = std::make_unique<THostCapture>(*C, std::make_unique<TScriptedScreen>(S), false, nullptr, nullptr,
                                             nullptr, nullptr);
    Capture->SetViewerCaps(ACaps);
  }
  std::size_t Chunks() const { return C.SentOf(pkFrameChunk).size() + C.SentOf(pkWindowChunk).size(); }
  // The viewer receives everything sent so far and acknowledges the frames it completed.
  void Ack() {
    std::vector<TBytes> replies;
    for (; Acked < C.Link.Sent.size(); ++Acked) {
      const TBytes p = C.Link.Sent[Acked];
      TBytes blob, reply;
      if (p[0] == pkFrameChunk) Single.HandleChunk(p, blob, reply, C.Now());
      if (p[0] == pkWindowChunk) Window.HandleChunk(p, reply, C.Now());
      if (!reply.empty()) replies.push_back(reply);
    }
    for (const TBytes& r : replies) Capture->OnData(r);
  }
};

// Before consent nothing is grabbed and nothing leaves, whatever the screen reports. Consent brings
// the status, a line on how the screen is grabbed, and a complete first picture.
TEST(HostCapture, NothingBeforeConsentThenStatusAndACompletePicture) {
  struct TCase {
    bool Watch;
    const char* Line;
  } const cases[] = {
      {false, "screen: grabbed every 8 ms"},
      {true, "screen: grabbed when the display reports drawing"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TCaptureFixture f(c.Watch);
    if (c.Watch) f.S->OnChange();
    EXPECT_FALSE(f.Capture->ChangeWaiting());
    EXPECT_EQ(f.Capture->ChangeDue(f.C.Now()), kNoDeadline);
    f.Capture->PumpPackets();
    EXPECT_TRUE(f.C.Link.Sent.empty());

    f.Capture->Allow(1);
    EXPECT_TRUE(f.C.Logged(c.Line));
    ASSERT_EQ(f.C.Link.Sent.size(), 1u);
    EXPECT_EQ(f.C.Link.Sent[0], MakeHostStatus(1, false, false));
    f.Capture->CaptureTick(false);
    EXPECT_EQ(f.S->Fulls, std::vector<bool>{true});
    EXPECT_EQ(f.Capture->FramesSent(), 1);
  }
}

// Each of these makes the next capture a complete picture; without any of them it is not.
TEST(HostCapture, WhatBringsACompletePicture) {
  struct TCase {
    const char* Name;
    std::function<void(TCaptureFixture&)> Event;
    bool Full;
    bool Cancelled;  // the frames in flight were dropped by the capture after the event
  } const cases[] = {
      {"nothing", [](TCaptureFixture&) {}, false, false},
      {"the viewer asks", [](TCaptureFixture& f) { f.Capture->OnData(TBytes{pkFullPicture}); }, true, false},
      {"the helper picks a screen",
       [](TCaptureFixture& f) {
         f.Capture->PickArea(TRect{1920, 0, 1280, 1024});
         EXPECT_EQ(f.S->Areas, (std::vector<TRect>{TRect{1920, 0, 1280, 1024}}));
       },
       true, true},
      {"the viewer announces itself again", [](TCaptureFixture& f) { f.Capture->SetViewerCaps(kCapsWindowed); }, true,
       false},
      // The oldest frame in flight started 20 ms before the event, the capture comes 20 ms after it.
      {"a frame waited more than 2000 ms", [](TCaptureFixture& f) { f.C.Advance(2001 - 40); }, true, true},
      {"a frame waited 2000 ms", [](TCaptureFixture& f) { f.C.Advance(2000 - 40); }, false, false},
      {"back from the secure desktop",
       [](TCaptureFixture& f) {
         f.S->Normal = false;
         f.C.Advance(20);
         f.Capture->CaptureTick(false);
         EXPECT_EQ(f.C.SentOf(pkHostStatus).back(), MakeHostStatus(1, false, true));
         f.S->Normal = true;
       },
       true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCaptureFixture f;
    f.Capture->Allow(1);
    f.Capture->CaptureTick(false);  // the first picture, complete; unacknowledged
    ASSERT_EQ(f.Capture->InFlight(), 1);
    f.C.Advance(20);
    f.Capture->CaptureTick(false);
    ASSERT_FALSE(f.S->Fulls.back());
    c.Event(f);
    const int inFlight = f.Capture->InFlight();
    f.C.Advance(20);
    const std::size_t before = f.S->Fulls.size();
    f.Capture->CaptureTick(false);
    ASSERT_GT(f.S->Fulls.size(), before);
    EXPECT_EQ(f.S->Fulls.back(), c.Full);
    EXPECT_EQ(f.Capture->InFlight(), c.Cancelled ? 1 : inFlight + 1);
  }
}

// Reported changes are grabbed at once after a quiet spell, two in a row, and then at most one per
// frame gap (14 ms at 60 a second) on average.
TEST(HostCapture, ReportedChangesArePacedWithinTheFrameRate) {
  struct TStep {
    TTick ReportAt;  // ms after the first report
    TTick Due;       // when the change may be grabbed
  } const steps[] = {
      {0, 0},     {1, 1},     {2, 14},   // a burst of two, then the gap
      {15, 28},   {29, 42},              // a stream: one per gap
      {100, 100}, {101, 101}, {102, 114},  // after a quiet spell, a burst again
  };
  TCaptureFixture f(true);
  f.Capture->Allow(1);
  f.S->Fulls.clear();
  const TTick t0 = f.C.Now();
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.ReportAt);
    f.C.Advance(t0 + s.ReportAt - f.C.Now());
    f.S->OnChange();
    ASSERT_TRUE(f.Capture->ChangeWaiting());
    EXPECT_EQ(f.Capture->ChangeDue(f.C.Now()), t0 + s.Due);
    f.C.Advance(t0 + s.Due - f.C.Now());
    const std::size_t grabs = f.S->Fulls.size();
    f.Capture->CaptureAndSend(false);  // what the owner's HandleTimeout does at the due time
    EXPECT_EQ(f.S->Fulls.size(), grabs + 1);
    EXPECT_FALSE(f.Capture->ChangeWaiting());
    f.Ack();
  }
}

// A full frame window holds a capture back; the viewer's acknowledgement then starts it at once, but
// only when there is something to show: a watched screen without a change waits for its report.
TEST(HostCapture, AnAcknowledgementStartsTheCaptureThatWaited) {
  struct TCase {
    const char* Name;
    bool Watch;
    bool Changed;  // the screen reported a change while the window was full
    bool Captured;
  } const cases[] = {
      {"a reported change", true, true, true},
      {"a watched screen without a change", true, false, false},
      {"a screen that reports nothing", false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCaptureFixture f(c.Watch, 0);  // one frame at a time
    f.Capture->Allow(1);
    f.Capture->CaptureTick(false);
    ASSERT_EQ(f.Capture->InFlight(), 1);
    f.C.Advance(50);
    if (c.Changed) f.S->OnChange();
    f.Capture->CaptureTick(false);  // finds the window full
    EXPECT_EQ(f.S->Fulls.size(), 1u);
    EXPECT_FALSE(f.Capture->ChangeWaiting());
    EXPECT_EQ(f.Capture->ChangeDue(f.C.Now()), kNoDeadline) << "the acknowledgement starts it, not the clock";
    f.Ack();
    EXPECT_EQ(f.S->Fulls.size(), c.Captured ? 2u : 1u);
  }
}

// Unpaced, a pump sends at most kPlainChunksPerPump chunks, and the frames that start between two
// pumps share one more kPlainChunksPerPump.
TEST(HostCapture, UnpacedFramesGoOutAPumpsShareAtATime) {
  constexpr int kShare = THostCapture::kPlainChunksPerPump;
  struct TCase {
    const char* Name;
    std::vector<int> Frames;  // chunks of each frame, started together
    std::vector<std::size_t> Sent;  // chunks sent in all: as the frames start, after one pump, after two
  } const cases[] = {
      {"one small frame", {10}, {10, 10, 10}},
      {"one large frame", {100}, {kShare, 2 * kShare, 100}},
      {"small frames share the start", {30, 30}, {kShare, 60, 60}},
      {"three frames", {20, 20, 20}, {kShare, 60, 60}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCaptureFixture f;
    f.Capture->Allow(1);
    f.Capture->PumpPackets();  // a fresh pump period
    for (int chunks : c.Frames) {
      if (f.Capture->FramesSent() > 0) f.C.Advance(14);  // within the capture pacing; no pump between
      f.S->UpdateBytes = static_cast<std::size_t>(chunks) * kChunkData - 1;  // with the blob's kind byte
      f.Capture->CaptureAndSend(true);  // room made by an acknowledgement: no pacing in between
    }
    ASSERT_EQ(f.Capture->FramesSent(), static_cast<std::int64_t>(c.Frames.size()));
    EXPECT_EQ(f.Chunks(), c.Sent[0]);
    f.Capture->PumpPackets();
    EXPECT_EQ(f.Chunks(), c.Sent[1]);
    f.Capture->PumpPackets();
    EXPECT_EQ(f.Chunks(), c.Sent[2]);
  }
}

// ---- the video path -------------------------------------------------------------------------------

// Codecs whose encoder answers from a script: each picture's output in turn (empty: held back), or a
// failure.
struct TScriptedCodecs final : IVideoCodecs {
  bool NoEncoder = false;
  bool FailEncode = false;
  std::deque<TBytes> Outputs;  // the last one repeats
  std::vector<bool> Keys;      // asked of the engine, per picture
  std::vector<std::tuple<int, int, int, int>> Made;  // width, height, fps, kbps of each encoder

  struct TEngine final : IH264Engine {
    TEngine(TScriptedCodecs& AOwner, const TEncoderParams& AParams)
        : Owner(AOwner), Buf(static_cast<std::size_t>(AParams.PadW) * AParams.PadH * 3 / 2), W(AParams.PadW),
          H(AParams.PadH) {}
    TNV12Target Input() override { return {Buf.data(), W, Buf.data() + static_cast<std::ptrdiff_t>(W) * H, W}; }
    TBytes Encode(bool AKey) override {
      Owner.Keys.push_back(AKey);
      if (Owner.FailEncode) throw ETovikMF("test: the engine broke");
      TBytes out = Owner.Outputs.front();
      if (Owner.Outputs.size() > 1) Owner.Outputs.pop_front();
      return out;
    }
    TScriptedCodecs& Owner;
    TBytes Buf;
    int W, H;
  };

  bool CanDecode() override { return true; }
  std::unique_ptr<TH264Encoder> CreateEncoder(int AW, int AH, int AFps, int AKbps) override {
    if (NoEncoder) throw ETovikMF("test: no encoder here");
    Made.emplace_back(AW, AH, AFps, AKbps);
    TEngineList list;
    list.Software.push_back(
        {"scripted", false, [this](const TEncoderParams& p) { return std::make_unique<TEngine>(*this, p); }});
    return std::make_unique<TH264Encoder>(AW, AH, AFps, AKbps, list);
  }
  std::unique_ptr<IH264Decoder> CreateDecoder(int, int, std::int64_t) override { return nullptr; }
};

const TBytes kSlice = {0, 0, 0, 1, 0x41, 0x9A};

struct TVideoFixture {
  std::shared_ptr<TScriptedCodecs> Codecs = std::make_shared<TScriptedCodecs>();
  std::shared_ptr<TScriptedScreenState> S = std::make_shared<TScriptedScreenState>();
  TScriptedScreen Screen{S};
  std::vector<std::string> Log;
  TRateState Rate = InitialRate(0);
  THostVideo Video;
  explicit TVideoFixture(bool ACodecs = true)
      : Video(ACodecs ? Codecs : nullptr, [this](const std::string& l) { Log.push_back(l); }, {}) {
    Codecs->Outputs = {kSlice};
    Video.SetWanted(true);
  }
  TBytes Encode(bool AFull = false) { return Video.Encode(Screen, AFull, Rate); }
};

// Without a codec, without an encoder, or when encoding fails, the video path ends for good with the
// reason in the log; the caller sends tiles.
TEST(HostVideo, FailuresEndTheVideoPathForGood) {
  struct TCase {
    const char* Name;
    bool Codecs, NoEncoder, FailEncode;
    const char* Line;
  } const cases[] = {
      {"no codecs in this build", false, false, false, "No H.264 encoder, using tiles: no H.264 codec in this build"},
      {"no encoder", true, true, false, "No H.264 encoder, using tiles: test: no encoder here"},
      {"encoding fails", true, false, true, "H.264 encode failed, using tiles: test: the engine broke"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVideoFixture f(c.Codecs);
    f.Codecs->NoEncoder = c.NoEncoder;
    f.Codecs->FailEncode = c.FailEncode;
    EXPECT_TRUE(f.Encode().empty());
    EXPECT_TRUE(f.Video.Failed());
    EXPECT_FALSE(f.Video.Wanted());
    EXPECT_FALSE(f.Video.Active());
    EXPECT_EQ(f.Log.back(), c.Line);
    f.Video.SetWanted(true);  // the helper asking again changes nothing
    EXPECT_FALSE(f.Video.Active());
  }
}

// The encoder is made for the picture's size at the current frame rate, and made again (starting with
// a key frame) when the size or the rate changes or the helper turns video off and on again.
TEST(HostVideo, TheEncoderFollowsSizeAndRate) {
  TVideoFixture f;
  struct TStep {
    const char* Name;
    std::function<void(TVideoFixture&)> Before;
    bool Full;
    std::size_t Made;  // encoders made so far
    bool Key;          // this picture is a key frame
  } const steps[] = {
      {"the first picture", [](TVideoFixture&) {}, false, 1, true},
      {"the next one", [](TVideoFixture&) {}, false, 1, false},
      {"a complete picture asked for", [](TVideoFixture&) {}, true, 1, true},
      {"a new size", [](TVideoFixture& v) { v.S->W = 80; }, false, 2, true},
      {"30 a second", [](TVideoFixture& v) {
         v.Rate.F60 = false;
         v.Video.RateChanged();
       },
       false, 3, true},
      {"video off and on", [](TVideoFixture& v) {
         v.Video.SetWanted(false);
         v.Video.SetWanted(true);
       },
       false, 4, true},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Name);
    s.Before(f);
    const TBytes blob = f.Encode(s.Full);
    EXPECT_FALSE(blob.empty());
    EXPECT_EQ(f.Codecs->Made.size(), s.Made);
    EXPECT_EQ(f.Codecs->Keys.back(), s.Key);
  }
  using TMade = std::tuple<int, int, int, int>;
  EXPECT_EQ(f.Codecs->Made[0], TMade(64, 48, 60, static_cast<int>(H264BitrateKbps(64, 48, true))));
  EXPECT_EQ(f.Codecs->Made[1], TMade(80, 48, 60, static_cast<int>(H264BitrateKbps(80, 48, true))));
  EXPECT_EQ(f.Codecs->Made[2], TMade(80, 48, 30, static_cast<int>(H264BitrateKbps(80, 48, false))));
  EXPECT_EQ(f.Log.front(), "H.264 encoder: scripted");
}

// A picture the encoder holds back is grabbed and offered again, changed or not, until output comes;
// then an unchanged screen gives nothing.
TEST(HostVideo, APictureHeldBackIsOfferedAgain) {
  TVideoFixture f;
  f.Codecs->Outputs = {{}, {}, kSlice};
  f.S->VideoChanged = false;
  struct TStep {
    bool Frame;      // a video frame came out
    bool GrabFull;   // the grab asked for the picture even without a change
  } const steps[] = {{false, true}, {true, true}, {false, false}};
  f.Encode(true);  // a complete picture asked for: held back
  EXPECT_EQ(f.S->VideoFulls.back(), true);
  for (const TStep& s : steps) {
    EXPECT_EQ(!f.Encode().empty(), s.Frame);
    EXPECT_EQ(f.S->VideoFulls.back(), s.GrabFull);
  }
  EXPECT_EQ(f.Codecs->Keys, (std::vector<bool>{true, false, false})) << "the key frame was asked for once";
}

// The secure desktop (pictures through the support service) interrupts video; each change is logged once.
TEST(HostVideo, TheSecureDesktopInterruptsVideo) {
  TVideoFixture f;
  struct TStep {
    bool Secure, Changed, Active;
    const char* Line;
  } const steps[] = {
      {false, false, true, nullptr},
      {true, true, false, "secure desktop: tiles through the support service"},
      {true, false, false, nullptr},
      {false, true, true, "normal desktop again: H.264 video"},
  };
  for (const TStep& s : steps) {
    const std::size_t lines = f.Log.size();
    EXPECT_EQ(f.Video.SetSecureDesktop(s.Secure), s.Changed);
    EXPECT_EQ(f.Video.Active(), s.Active);
    EXPECT_TRUE(f.Video.Wanted());
    if (s.Line) {
      EXPECT_EQ(f.Log.back(), s.Line);
    } else {
      EXPECT_EQ(f.Log.size(), lines);
    }
  }
}

}  // namespace
}  // namespace tovik::test
