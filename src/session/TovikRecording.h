// A session recording: the helper's viewer window records what it shows into an MP4 file.
//
// TSessionRecorder decides all of it but the pictures: the file's name, the frame size, when a frame
// is due and which time it carries, when the recording ends, and what the window tells the person
// (no picture yet, could not start, saved, stopped with an error). It reads no clock (the window
// passes the time, from its owner's clock) and does no I/O of its own (the file is an IMP4Recorder's,
// media/TovikMF.h). The window only paints its picture at the frame size when a frame is due and
// shows the notices.
//
// Threads: one thread (the viewer window's GUI thread); not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/TovikTimed.h"
#include "media/TovikMF.h"
#include "session/TovikViewerMath.h"

namespace tovik {

// A 32-bit BGRA picture lent for the duration of one call.
struct TPictureView {
  const std::uint8_t* Bits = nullptr;
  int Width = 0, Height = 0;
  int Stride = 0;  // bytes from row 0 to row 1
};

// Makes the MP4 file of a recording: AW x AH at AFps frames a second into APath, never over an existing
// file (it may write " (2)", " (3)"... instead; IMP4Recorder::Path says). Raises (ETovikMF or another
// std::exception) or returns null when none can be made; IVideoCodecs::CreateRecorder is one.
using TRecordFileFactory =
    std::function<std::unique_ptr<IMP4Recorder>(const std::string& APath, int AW, int AH, int AFps)>;

// What the window shows the person after a step of the recording.
struct TRecordNotice {
  enum TKind { rnNone, rnInfo, rnError };
  TKind Kind = rnNone;
  std::string Text;
  bool operator==(const TRecordNotice&) const = default;
};

// A local date and time of the wall clock, for the file's name.
struct TLocalTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// The file of a recording started at AAt: "Tovik yyyy-MM-dd hh.mm.ss.mp4" in AFolder.
std::string RecordingPath(const std::string& AFolder, const TLocalTime& AAt);

// What the window knows when the person asks for a recording.
struct TRecordStart {
  int PictureW = 0, PictureH = 0;  // the picture shown now
  std::string Folder;              // where the file goes
  TLocalTime At;                   // now, for the file's name
  bool HasSession = true;          // false once the window has no session any more
};

class TSessionRecorder {
 public:
  static constexpr int kFps = 15;
  // Pictures narrower or lower than this are not recorded (nothing shown yet).
  static constexpr int kMinPictureSide = 16;

  TSessionRecorder() = default;
  // Finishes a running recording without a notice.
  ~TSessionRecorder();
  TSessionRecorder(const TSessionRecorder&) = delete;
  TSessionRecorder& operator=(const TSessionRecorder&) = delete;

  // Starts a recording at ANow into a file from AMake (none: this build cannot record); its first
  // frame is due at once. Returns rnNone when it started, else why not. Does nothing while recording.
  TRecordNotice Start(TTick ANow, const TRecordStart& AStart, const TRecordFileFactory& AMake);
  bool Recording() const { return FFile != nullptr; }
  // The size of the frames AddFrame takes (the picture's at the start, held to 1920 wide); {0, 0}
  // when not recording.
  TVPoint FrameSize() const { return Recording() ? FSize : TVPoint{}; }
  // When the next frame is due (kFps a second from the start); kNoDeadline when not recording.
  TTick NextDeadline() const;
  bool FrameDue(TTick ANow) const { return Recording() && ANow >= NextDeadline(); }
  // Writes APicture (FrameSize(), lent for this call) as the frame of ANow when one is due, and does
  // nothing when none is. Its time is that of the last frame slot up to ANow, so a late call neither
  // writes a burst nor two frames for one slot. A picture of the wrong size or a failed write ends
  // the recording (the file is finished as far as it goes) and returns why.
  TRecordNotice AddFrame(TTick ANow, const TPictureView& APicture);
  // Ends the recording and completes the file. AReport: returns where it was saved, or why it could
  // not be completed (a file that was not completed is never reported as saved). Nothing when not
  // recording.
  TRecordNotice Stop(bool AReport);
  // The file of the last recording: the name asked for at the start, then, once it ended, the one
  // really written.
  const std::string& Path() const { return FPath; }

 private:
  // Milliseconds from the start to frame slot AIndex.
  static TTick SlotTime(std::int64_t AIndex);

  std::unique_ptr<IMP4Recorder> FFile;
  TVPoint FSize;
  TTick FStart = 0;
  std::int64_t FNextSlot = 0;
  std::string FPath;
};

}  // namespace tovik
