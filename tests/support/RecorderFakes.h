// The one fake of a session recording's file (IMP4Recorder, media/TovikMF.h) and its maker, shared by
// the recorder's own tests and the viewer window's: it writes nothing, logs what it gets, reads every
// pixel of each picture as an encoder would (so the asan preset catches a picture smaller than the
// file's size) and fails where it is told to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/TovikMF.h"
#include "session/TovikRecording.h"

namespace tovik::test {

// What the recordings of one maker saw. Owned by the test, so it outlives every recorder.
struct TFakeRecordingLog {
  int Opened = 0;  // files made, over all recordings
  int Frames = 0;  // pictures taken, over all recordings
  // Of the last recording:
  std::string AskedPath;
  int W = 0, H = 0, Fps = 0;
  std::vector<std::int64_t> Times;  // of each picture taken
  unsigned LastSum = 0;             // blue, green and red bytes of the last picture
  int Finishes = 0;
};

// How the next files fail.
struct TFakeRecordingFaults {
  std::string OpenError;      // the maker raises ETovikMF with this text
  bool OpenNull = false;      // the maker returns no file and no reason
  std::string WrittenSuffix;  // the file written is the name asked for plus this (" (2)")
  int FailAtFrame = -1;       // AddFrame of this picture (0 = the first) answers FrameError
  std::string FrameError = "write: No space left on device";
  std::string FinishError;    // what Finish answers
};

class TFakeMP4Recorder final : public IMP4Recorder {
 public:
  TFakeMP4Recorder(TFakeRecordingLog& ALog, const TFakeRecordingFaults& AFaults, const std::string& APath, int AW,
                   int AH)
      : FLog(ALog), FFaults(AFaults), FPath(APath + AFaults.WrittenSuffix), FW(AW), FH(AH) {}
  std::string AddFrame(const std::uint8_t* ABgra, std::ptrdiff_t AStride, std::int64_t ATimeMs) override {
    if (FFinished) return "";
    // Frame times start at 0 and only grow, or the file would show pictures out of order.
    if (ATimeMs < 0 || (!FLog.Times.empty() && ATimeMs <= FLog.Times.back())) return "time out of order";
    unsigned sum = 0;
    for (int y = 0; y < FH; ++y)
      for (int x = 0; x < FW * 4; ++x)
        if (x % 4 != 3) sum += ABgra[y * AStride + x];
    FLog.LastSum = sum;
    FLog.Times.push_back(ATimeMs);
    ++FLog.Frames;
    return static_cast<int>(FLog.Times.size()) - 1 == FFaults.FailAtFrame ? FFaults.FrameError : std::string();
  }
  std::string Finish() override {
    if (FFinished) return "";
    FFinished = true;
    ++FLog.Finishes;
    return FFaults.FinishError;
  }
  void Drain() override {}
  std::string Path() const override { return FPath; }
  int Width() const override { return FW; }
  int Height() const override { return FH; }

 private:
  TFakeRecordingLog& FLog;
  TFakeRecordingFaults FFaults;
  std::string FPath;
  int FW, FH;
  bool FFinished = false;
};

// A recording file maker (TRecordFileFactory) over TFakeMP4Recorder; Log and Faults must outlive it.
inline TRecordFileFactory FakeRecordFiles(TFakeRecordingLog& ALog, const TFakeRecordingFaults& AFaults) {
  return [&ALog, &AFaults](const std::string& APath, int AW, int AH, int AFps) -> std::unique_ptr<IMP4Recorder> {
    if (!AFaults.OpenError.empty()) throw ETovikMF(AFaults.OpenError);
    if (AFaults.OpenNull) return nullptr;
    ++ALog.Opened;
    ALog.AskedPath = APath;
    ALog.W = AW;
    ALog.H = AH;
    ALog.Fps = AFps;
    ALog.Times.clear();
    ALog.Finishes = 0;
    return std::make_unique<TFakeMP4Recorder>(ALog, AFaults, APath, AW, AH);
  };
}

}  // namespace tovik::test
