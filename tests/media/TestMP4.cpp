// Session recordings: the files are opened with libavformat and checked (frame count, duration, size,
// decodable pictures).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "media/TovikCapture.h"
#include "media/ffmpeg/TovikMF_ffmpeg.h"
#include "media/ffmpeg/TovikMP4_ffmpeg.h"
#include "RecorderChecks.h"

namespace fs = std::filesystem;

namespace tovik {
namespace {

using test::Inspect;
using test::TFileFacts;
using test::TRecorderFixture;

// Holds a recorder's worker before it takes a picture until Open(), so that pictures wait and give way
// exactly as they do when the machine is busy.
class TWorkerGate {
 public:
  std::function<void()> Hook() {
    return [this] {
      std::unique_lock<std::mutex> l(FLock);
      // Bounded: a test that forgets to open the gate fails on its counts instead of hanging.
      FWake.wait_for(l, std::chrono::seconds(60), [&] { return FOpen; });
    };
  }
  void Open() {
    {
      std::lock_guard<std::mutex> l(FLock);
      FOpen = true;
    }
    FWake.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FOpen = false;
};

// Frame times follow the wall clock: a steady timer, one that stalls and bursts, and one slower than
// the frame rate all give 15 pictures a second for as long as the recording lasted. A pause over two
// seconds is repeated for two seconds, then its last frame lasts until the next picture; so is the time
// of pictures that gave way while the worker was behind (held here, so that the queue fills and the
// newest waiting picture gives way on purpose). Either way the file has no time without a picture.
TEST_F(TRecorderFixture, FramesFollowTheClock) {
  std::vector<std::int64_t> steady, bursty, slow;
  for (int k = 0; k < 60; ++k) steady.push_back(k * 1000 / 15);
  for (std::int64_t t = 0; t < 3950; t += (t / 500) % 2 ? 10 : 450) bursty.push_back(t);
  bursty.push_back(3950);
  for (std::int64_t t = 0; t < 4000; t += 180) slow.push_back(t);
  slow.push_back(3950);
  const std::vector<std::int64_t> pause = {0, 66, 133, 6000, 6066};
  struct TCase {
    const char* Name;
    const std::vector<std::int64_t>& Times;
    int W, H, WantW, WantH;  // sizes are rounded down to even
    double Seconds;
    int Packets;      // the worker keeping up
    int HeldPackets;  // the worker held: the first three pictures wait, the last one takes the fourth place
  } const cases[] = {
      // 0 1 2, 30 repeated, 59
      {"steady 66 ms", steady, 1366, 769, 1366, 768, 4.0, 60, 3 + 30 + 1},
      // 0, 6 repeated, 7, 6 repeated, 14, 30 repeated, 59
      {"stalls and bursts", bursty, 641, 360, 640, 360, 4.0, 60, 1 + 6 + 1 + 6 + 1 + 30 + 1},
      // 0, 2 repeated, 3, 1 repeated, 5, 30 repeated, 59
      {"slower than the rate", slow, 640, 360, 640, 360, 4.0, 60, 1 + 2 + 1 + 1 + 1 + 30 + 1},
      // 0 1 2, 30 repeated, 90 91 (held: 91 takes 90's place)
      {"a pause of 5.8 s", pause, 320, 240, 320, 240, 92.0 / 15, 3 + 30 + 2, 3 + 30 + 1}};
  int i = 0;
  for (const bool held : {false, true})
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      SCOPED_TRACE(held ? "worker held" : "worker keeping up");
      const std::string path = (Dir / ("clock" + std::to_string(i++) + ".mp4")).string();
      TWorkerGate gate;
      std::string actual;
      auto rec = held ? CreateMP4Recorder(CreateFileSink(path, actual), path, c.W, c.H, 15, gate.Hook())
                      : Codecs->CreateRecorder(path, c.W, c.H, 15);
      EXPECT_EQ(rec->Width(), c.WantW);
      EXPECT_EQ(rec->Height(), c.WantH);
      const std::string fed = Feed(*rec, c.Times, !held);
      gate.Open();
      ASSERT_EQ(fed, "");
      ASSERT_EQ(rec->Finish(), "");
      EXPECT_EQ(rec->Finish(), "") << "a second Finish does nothing";
      EXPECT_EQ(rec->AddFrame(Pic.Row(0), Pic.Stride(), 5000), "") << "nothing is added after Finish";
      const TFileFacts f = Inspect(rec->Path());
      ASSERT_TRUE(f.Opened);
      EXPECT_EQ(f.W, c.WantW);
      EXPECT_EQ(f.H, c.WantH);
      const int packets = held ? c.HeldPackets : c.Packets;
      EXPECT_EQ(f.Packets, packets);
      EXPECT_EQ(f.Decoded, packets);
      EXPECT_NEAR(f.Seconds, c.Seconds, 0.04);
      EXPECT_EQ(f.Holes, 0);
    }
}

// Two recordings started in the same second never overwrite each other; the second gets " (2)".
TEST_F(TRecorderFixture, AnExistingFileIsNeverOverwritten) {
  const std::string path = (Dir / "Tovik 2026-12-10 17.00.00.mp4").string();
  auto first = Codecs->CreateRecorder(path, 320, 240, 15);
  auto second = Codecs->CreateRecorder(path, 320, 240, 15);
  EXPECT_EQ(first->Path(), path);
  EXPECT_EQ(second->Path(), (Dir / "Tovik 2026-12-10 17.00.00 (2).mp4").string());
  ASSERT_EQ(Feed(*first, {0, 66, 133}), "");
  ASSERT_EQ(Feed(*second, {0, 66}), "");
  ASSERT_EQ(first->Finish(), "");
  ASSERT_EQ(second->Finish(), "");
  EXPECT_EQ(Inspect(first->Path()).Packets, 3);
  EXPECT_EQ(Inspect(second->Path()).Packets, 2);
  try {
    Codecs->CreateRecorder((Dir / "small.mp4").string(), 15, 600, 15);
    ADD_FAILURE();
  } catch (const ETovikMF& e) {
    EXPECT_STREQ(e.what(), "Picture too small to record");
  }
  EXPECT_FALSE(fs::exists(Dir / "small.mp4")) << "no empty file is left behind";
}

// A sink that stops taking bytes: the recording reports the failure, and Finish never says all went
// well.
class TFailingSink final : public IByteSink {
 public:
  TFailingSink(std::size_t AWriteLimit, bool ACloseFails) : FLimit(AWriteLimit), FCloseFails(ACloseFails) {}
  bool Write(const std::uint8_t*, std::size_t ALen) override {
    if (FWritten + ALen > FLimit) {
      FError = "write: No space left on device";
      return false;
    }
    FWritten += ALen;
    return true;
  }
  bool Seek(std::int64_t) override { return true; }
  bool Close() override {
    if (FCloseFails) FError = "close: Input/output error";
    return !FCloseFails;
  }
  std::string Error() const override { return FError; }

 private:
  std::size_t FLimit, FWritten = 0;
  bool FCloseFails;
  std::string FError;
};

TEST_F(TRecorderFixture, AFailedFinishIsReported) {
  struct TCase {
    const char* Name;
    std::size_t Limit;
    bool CloseFails;
    const char* Reason;
  } const cases[] = {{"disk full while writing", 20000, false, "write: No space left on device"},
                     {"close fails", SIZE_MAX, true, "close: Input/output error"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto rec = CreateMP4Recorder(std::make_unique<TFailingSink>(c.Limit, c.CloseFails), "x.mp4", 640, 360, 15);
    std::vector<std::int64_t> times;
    for (int k = 0; k < 45; ++k) times.push_back(k * 1000 / 15);
    std::string during = Feed(*rec, times);
    rec->Drain();
    if (during.empty()) during = rec->AddFrame(Pic.Row(0), Pic.Stride(), 3100);
    const std::string finish = rec->Finish();
    EXPECT_EQ(finish.empty() ? during : finish, c.Reason);
    EXPECT_FALSE(finish.empty() && during.empty());
  }
}


}  // namespace
}  // namespace tovik
