// The session recorder in virtual time over a fake file: when it starts and why not, the file's name
// and size, which frames it writes at which times, and how it ends (saved, stopped by a failed write
// or a picture of the wrong size, a file that could not be completed).
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "session/TovikRecording.h"
#include "tests/support/RecorderFakes.h"

namespace tovik {

void PrintTo(const TRecordNotice& ANotice, std::ostream* AOut) {
  *AOut << (ANotice.Kind == TRecordNotice::rnNone ? "none" : ANotice.Kind == TRecordNotice::rnInfo ? "info" : "error")
        << " \"" << ANotice.Text << '"';
}

namespace {

constexpr TTick kT0 = 5'000'000;
const TLocalTime kAt{2024, 3, 5, 9, 7, 2};
const std::string kFolder = "/home/ann/Videos/Tovik";
const std::string kFile = kFolder + "/Tovik 2024-03-05 09.07.02.mp4";

// A BGRX picture of one grey level.
struct TFrame {
  TFrame(int AW, int AH, std::uint8_t AGrey = 0x20)
      : W(AW), H(AH), Px(static_cast<std::size_t>(AW) * AH * 4, AGrey) {}
  TPictureView View() const { return {Px.data(), W, H, W * 4}; }
  unsigned Sum() const { return static_cast<unsigned>(W) * H * 3 * Px[0]; }
  int W, H;
  std::vector<std::uint8_t> Px;
};

class Recording : public ::testing::Test {
 protected:
  TRecordNotice Start(int AW = 1280, int AH = 720, TTick ANow = kT0) {
    return FRec.Start(ANow, {AW, AH, kFolder, kAt, true}, Files());
  }
  TRecordFileFactory Files() { return test::FakeRecordFiles(FLog, FFaults); }
  // One call of the window's timer at ANow, with a picture of the frame size.
  TRecordNotice Tick(TTick ANow, std::uint8_t AGrey = 0x20) {
    const TFrame frame(FRec.FrameSize().X, FRec.FrameSize().Y, AGrey);
    return FRec.AddFrame(ANow, frame.View());
  }
  void ExpectStopped() {
    EXPECT_FALSE(FRec.Recording());
    EXPECT_EQ(FRec.NextDeadline(), kNoDeadline);
    EXPECT_EQ(FRec.FrameSize(), (TVPoint{0, 0}));
    EXPECT_FALSE(FRec.FrameDue(kT0 + 100'000));
  }
  test::TFakeRecordingLog FLog;
  test::TFakeRecordingFaults FFaults;
  TSessionRecorder FRec;
};

TEST_F(Recording, DoesNotStartWithoutAPictureASessionOrAFile) {
  const TRecordNotice noPicture{TRecordNotice::rnInfo, "There is no picture to record yet."};
  auto error = [](const std::string& AWhy) {
    return TRecordNotice{TRecordNotice::rnError, "Recording could not start: " + AWhy};
  };
  struct TCase {
    const char* Name;
    int W, H;
    bool Session, Maker;
    std::string OpenError;
    bool OpenNull;
    TRecordNotice Want;
  } const cases[] = {
      {"no picture yet", 0, 0, true, true, "", false, noPicture},
      {"too narrow", 15, 720, true, true, "", false, noPicture},
      {"too low", 1280, 15, true, true, "", false, noPicture},
      {"the session is gone", 1280, 720, false, true, "", false, error("no session")},
      {"no recordings in this build", 1280, 720, true, false, "", false,
       error("video recording is not available in this build")},
      {"the file cannot be made", 1280, 720, true, true, "Cannot open the file", false, error("Cannot open the file")},
      {"no file and no reason", 1280, 720, true, true, "", true, error("no session")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FFaults.OpenError = c.OpenError;
    FFaults.OpenNull = c.OpenNull;
    EXPECT_EQ(FRec.Start(kT0, {c.W, c.H, kFolder, kAt, c.Session}, c.Maker ? Files() : TRecordFileFactory()), c.Want);
    ExpectStopped();
    EXPECT_EQ(Tick(kT0), TRecordNotice{});
    EXPECT_EQ(FRec.Stop(true), TRecordNotice{});  // nothing to stop, nothing to report
  }
  EXPECT_EQ(FLog.Opened, 0);
}

TEST_F(Recording, NamesTheFileAndHoldsTheSizeTo1920Wide) {
  struct TCase {
    int W, H;
    std::string Folder;
    TLocalTime At;
    std::string Path;
    TVPoint Size;
  } const cases[] = {
      {2560, 1440, kFolder, kAt, kFile, {1920, 1080}},
      {1920, 1200, "/tmp/rec/", {2031, 12, 31, 23, 59, 59}, "/tmp/rec/Tovik 2031-12-31 23.59.59.mp4", {1920, 1200}},
      {3000, 1001, "", {2024, 1, 2, 3, 4, 5}, "Tovik 2024-01-02 03.04.05.mp4", {1920, 641}},
      {16, 16, kFolder, kAt, kFile, {16, 16}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(FRec.Start(kT0, {c.W, c.H, c.Folder, c.At, true}, Files()), TRecordNotice{});
    ASSERT_TRUE(FRec.Recording());
    EXPECT_EQ(FLog.AskedPath, c.Path);
    EXPECT_EQ(FRec.Path(), c.Path);
    EXPECT_EQ((TVPoint{FLog.W, FLog.H}), c.Size);
    EXPECT_EQ(FLog.Fps, 15);
    EXPECT_EQ(FRec.FrameSize(), c.Size);
    // A second start while recording changes nothing.
    EXPECT_EQ(FRec.Start(kT0 + 10, {640, 480, "/elsewhere", kAt, true}, Files()), TRecordNotice{});
    EXPECT_EQ(FRec.FrameSize(), c.Size);
    FRec.Stop(false);
  }
  EXPECT_EQ(FLog.Opened, 4);
}

// The timer calls in at the times given (milliseconds after the start); the frames written and their
// times, and when the next one is due.
TEST_F(Recording, WritesFifteenFramesASecondAtTheirSlotTimes) {
  struct TCase {
    const char* Name;
    std::vector<TTick> Calls;
    std::vector<std::int64_t> Times;
    TTick Next;
  } const cases[] = {
      {"the first frame at once", {0}, {0}, 67},
      {"each at its deadline", {0, 67, 134, 200, 267, 334, 400}, {0, 67, 134, 200, 267, 334, 400}, 467},
      {"a whole second: 15 frames, the 16th at 1000",
       {0, 67, 134, 200, 267, 334, 400, 467, 534, 600, 667, 734, 800, 867, 934},
       {0, 67, 134, 200, 267, 334, 400, 467, 534, 600, 667, 734, 800, 867, 934},
       1000},
      {"early calls write nothing", {0, 1, 66, 67, 133}, {0, 67}, 134},
      {"a late call writes one frame, at the time of its slot", {0, 500}, {0, 467}, 534},
      {"very late: still one frame", {0, 60'000}, {0, 60'000}, 60'067},
      {"a timer that fires 5 ms late keeps the rhythm", {0, 72, 139, 205, 272}, {0, 67, 134, 200, 267}, 334},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(Start(320, 180, kT0), TRecordNotice{});
    EXPECT_EQ(FRec.NextDeadline(), kT0);
    EXPECT_FALSE(FRec.FrameDue(kT0 - 1));
    for (const TTick at : c.Calls) EXPECT_EQ(Tick(kT0 + at), TRecordNotice{}) << at;
    EXPECT_EQ(FLog.Times, c.Times);
    EXPECT_EQ(FRec.NextDeadline(), kT0 + c.Next);
    EXPECT_FALSE(FRec.FrameDue(kT0 + c.Next - 1));
    EXPECT_TRUE(FRec.FrameDue(kT0 + c.Next));
    FRec.Stop(false);
  }
}

TEST_F(Recording, WritesThePictureItIsGiven) {
  ASSERT_EQ(Start(640, 480), TRecordNotice{});
  const TFrame first(640, 480, 0x40), second(640, 480, 0x11);
  EXPECT_EQ(FRec.AddFrame(kT0, first.View()), TRecordNotice{});
  EXPECT_EQ(FLog.LastSum, first.Sum());
  EXPECT_EQ(FRec.AddFrame(kT0 + 67, second.View()), TRecordNotice{});
  EXPECT_EQ(FLog.LastSum, second.Sum());
  // A larger picture with a wider row step is read within its rows.
  TFrame wide(700, 500, 0x05);
  EXPECT_EQ(FRec.AddFrame(kT0 + 134, {wide.Px.data(), 700, 500, 700 * 4}), TRecordNotice{});
  EXPECT_EQ(FLog.LastSum, 640u * 480 * 3 * 0x05);
}

// A picture the file cannot take whole, or a write that fails, ends the recording: the file is
// finished as far as it goes, and the window says why.
TEST_F(Recording, AFailedFrameEndsTheRecording) {
  const TFrame good(1280, 720);
  const TFrame narrow(1279, 720), low(1280, 719);
  struct TCase {
    const char* Name;
    TPictureView Picture;
    int FailAt;
    std::string Why;
  } const cases[] = {
      {"no picture", {nullptr, 1280, 720, 1280 * 4}, -1, "the picture to record has the wrong size"},
      {"too narrow", narrow.View(), -1, "the picture to record has the wrong size"},
      {"too low", low.View(), -1, "the picture to record has the wrong size"},
      {"rows too short", {good.Px.data(), 1280, 720, 1279 * 4}, -1, "the picture to record has the wrong size"},
      {"the disk is full", good.View(), 1, "write: No space left on device"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FFaults.FailAtFrame = c.FailAt;
    FFaults.WrittenSuffix = " (2)";
    ASSERT_EQ(Start(1280, 720), TRecordNotice{});
    ASSERT_EQ(FRec.AddFrame(kT0, good.View()), TRecordNotice{});
    EXPECT_EQ(FRec.AddFrame(kT0 + 67, c.Picture), (TRecordNotice{TRecordNotice::rnError, "Recording stopped: " + c.Why}));
    ExpectStopped();
    EXPECT_EQ(FLog.Finishes, 1);
    EXPECT_EQ(FRec.Path(), kFile + " (2)");
    // Later ticks and a Stop find nothing to do.
    EXPECT_EQ(FRec.AddFrame(kT0 + 134, good.View()), TRecordNotice{});
    EXPECT_EQ(FRec.Stop(true), TRecordNotice{});
    EXPECT_EQ(FLog.Finishes, 1);
  }
}

TEST_F(Recording, StopReportsTheFileWrittenOrWhyItIsIncomplete) {
  struct TCase {
    const char* Name;
    std::string Suffix, FinishError;
    bool Report;
    TRecordNotice Want;
  } const cases[] = {
      {"saved", "", "", true, {TRecordNotice::rnInfo, "Recording saved:\r\n" + kFile}},
      {"saved under another name", " (2)", "", true, {TRecordNotice::rnInfo, "Recording saved:\r\n" + kFile + " (2)"}},
      {"not completed", "", "write: No space left on device", true,
       {TRecordNotice::rnError, "Recording stopped: write: No space left on device"}},
      {"silently", " (3)", "write: No space left on device", false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FFaults.WrittenSuffix = c.Suffix;
    FFaults.FinishError = c.FinishError;
    ASSERT_EQ(Start(), TRecordNotice{});
    Tick(kT0);
    EXPECT_EQ(FRec.Stop(c.Report), c.Want);
    ExpectStopped();
    EXPECT_EQ(FLog.Finishes, 1);
    EXPECT_EQ(FRec.Path(), kFile + c.Suffix);
  }
}

TEST_F(Recording, ANewRecordingStartsItsOwnClock) {
  ASSERT_EQ(Start(1280, 720, kT0), TRecordNotice{});
  Tick(kT0);
  Tick(kT0 + 67);
  FRec.Stop(false);
  ASSERT_EQ(Start(800, 600, kT0 + 10'000), TRecordNotice{});
  EXPECT_EQ(FRec.FrameSize(), (TVPoint{800, 600}));
  Tick(kT0 + 10'000);
  Tick(kT0 + 10'067);
  EXPECT_EQ(FLog.Times, (std::vector<std::int64_t>{0, 67}));
  EXPECT_EQ(FLog.Frames, 4);
}

TEST_F(Recording, GoingAwayFinishesTheFileSilently) {
  {
    TSessionRecorder rec;
    ASSERT_EQ(rec.Start(kT0, {1280, 720, kFolder, kAt, true}, Files()), TRecordNotice{});
  }
  EXPECT_EQ(FLog.Finishes, 1);
}

}  // namespace
}  // namespace tovik
