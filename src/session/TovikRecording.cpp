#include "session/TovikRecording.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tovik {

std::string RecordingPath(const std::string& AFolder, const TLocalTime& AAt) {
  char name[128];
  std::snprintf(name, sizeof name, "Tovik %04d-%02d-%02d %02d.%02d.%02d.mp4", AAt.Year, AAt.Month, AAt.Day, AAt.Hour,
                AAt.Minute, AAt.Second);
  if (AFolder.empty()) return name;
  return AFolder + (AFolder.back() == '/' ? "" : "/") + name;
}

TSessionRecorder::~TSessionRecorder() { Stop(false); }

TTick TSessionRecorder::SlotTime(std::int64_t AIndex) {
  return (static_cast<TTick>(AIndex) * 1000 + kFps - 1) / kFps;
}

TTick TSessionRecorder::NextDeadline() const { return Recording() ? FStart + SlotTime(FNextSlot) : kNoDeadline; }

TRecordNotice TSessionRecorder::Start(TTick ANow, const TRecordStart& AStart, const TRecordFileFactory& AMake) {
  if (Recording()) return {};
  if (AStart.PictureW < kMinPictureSide || AStart.PictureH < kMinPictureSide)
    return {TRecordNotice::rnInfo, "There is no picture to record yet."};
  const TVPoint size = RecordSize(AStart.PictureW, AStart.PictureH);
  FPath = RecordingPath(AStart.Folder, AStart.At);
  std::string error;
  std::unique_ptr<IMP4Recorder> file;
  if (!AStart.HasSession) {
    error = "no session";
  } else if (!AMake) {
    error = "video recording is not available in this build";
  } else {
    try {
      file = AMake(FPath, size.X, size.Y, kFps);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!file) return {TRecordNotice::rnError, "Recording could not start: " + (error.empty() ? "no session" : error)};
  FFile = std::move(file);
  FSize = size;
  FStart = ANow;
  FNextSlot = 0;
  return {};
}

TRecordNotice TSessionRecorder::AddFrame(TTick ANow, const TPictureView& APicture) {
  if (!FrameDue(ANow)) return {};
  // The file reads Width() x Height() pixels of the picture: anything smaller would be read past.
  const bool fits = APicture.Bits && APicture.Width >= FFile->Width() && APicture.Height >= FFile->Height() &&
                    std::abs(APicture.Stride) >= FFile->Width() * 4;
  std::string error = fits ? std::string() : std::string("the picture to record has the wrong size");
  const auto slot = static_cast<std::int64_t>((ANow - FStart) * kFps / 1000);
  FNextSlot = slot + 1;
  if (error.empty())
    error = FFile->AddFrame(APicture.Bits, APicture.Stride, static_cast<std::int64_t>(SlotTime(slot)));
  if (error.empty()) return {};
  Stop(false);
  return {TRecordNotice::rnError, "Recording stopped: " + error};
}

TRecordNotice TSessionRecorder::Stop(bool AReport) {
  if (!Recording()) return {};
  const std::string error = FFile->Finish();
  FPath = FFile->Path();
  FFile.reset();
  if (!AReport) return {};
  if (!error.empty()) return {TRecordNotice::rnError, "Recording stopped: " + error};
  return {TRecordNotice::rnInfo, "Recording saved:\r\n" + FPath};
}

}  // namespace tovik
