// Files and folders: whole-file reads, crash-safe replacement, one open file, facts about a path, and
// files only this user may touch. The API is the same on every system; base/posix/TovikFiles_posix.cpp
// implements it over POSIX (a Windows build adds its own beside it).
//
// Every function opens what it needs by name and closes it before returning, except a TFile, which
// holds its file until it goes. A replacement is written to a temporary file in the same folder and
// renamed over the original, so a crash or kill at any moment leaves either the old or the new file,
// never a mix. All functions may be called from any thread; two writers of the same file race (the last
// rename wins). A TFile and a TAtomicFile are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Outcome of a file operation: Errno 0 means success; otherwise Error holds the system's text.
struct TFileResult {
  int Errno = 0;
  std::string Error;

  bool Ok() const { return Errno == 0; }
  explicit operator bool() const { return Ok(); }
  static TFileResult Success() { return {}; }
  static TFileResult Fail(int err, std::string text);
  // From errno: the system's message for it, after an optional context.
  static TFileResult FromErrno(int err, std::string_view context = {});
};

// Who may do what with a file (read, write, run; for the owner, its group and others), with the sticky
// bit for folders.
using TFileMode = std::filesystem::perms;
inline constexpr TFileMode kPrivateMode = TFileMode::owner_read | TFileMode::owner_write;  // rw-------
inline constexpr TFileMode kReadableMode = kPrivateMode | TFileMode::group_read | TFileMode::others_read;  // rw-r--r--
inline constexpr TFileMode kProgramMode =
    kReadableMode | TFileMode::owner_exec | TFileMode::group_exec | TFileMode::others_exec;  // rwxr-xr-x
inline constexpr TFileMode kPrivateFolderMode = TFileMode::owner_all;                     // rwx------
// Writing by group or others.
inline constexpr TFileMode kOthersWrite = TFileMode::group_write | TFileMode::others_write;

// What a path names, as one look at it found it.
struct TFileInfo {
  enum TKind { fkFile, fkFolder, fkLink, fkOther };
  TKind Kind = fkOther;
  std::uint64_t Size = 0;
  TFileMode Mode = TFileMode::none;
  bool OwnedByMe = false;    // owned by the user this process runs as
  bool OwnedByRoot = false;  // owned by the system's administrator (root)
  std::int64_t ModifiedMs = 0;  // milliseconds since 1970-01-01 UTC
};

// What happens with a symbolic link in the last place of a path.
enum class TLinks {
  lkFollow,  // its destination is used
  lkRefuse,  // an open fails (ELOOP); a look describes the link itself
};

// Facts about the file at APath; a missing one gives Errno ENOENT.
TFileResult ReadFileInfo(const std::string& APath, TLinks ALinks, TFileInfo& AInfo);
// Whether anything stands at APath: with lkRefuse a link counts (even a dangling one), with lkFollow
// only one whose destination exists.
bool FileExists(const std::string& APath, TLinks ALinks = TLinks::lkRefuse);

// One open file, closed when its owner goes or takes another. Move-only.
class TFile {
 public:
  TFile() = default;
  TFile(TFile&& AOther) noexcept : FHandle(AOther.FHandle) { AOther.FHandle = -1; }
  TFile& operator=(TFile&& AOther) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  ~TFile() { Close(); }

  // Opens an existing file for reading; with ARegularOnly anything but a regular file is refused
  // (EINVAL).
  static TFileResult OpenRead(const std::string& APath, TLinks ALinks, bool ARegularOnly, TFile& AOut);
  // Opens an existing file for reading and writing in place (nothing is cut off).
  static TFileResult OpenUpdate(const std::string& APath, TLinks ALinks, TFile& AOut);
  // Makes a new file with AMode that must not exist yet: whatever stands at the name (a file, a link)
  // is never opened, the call fails with EEXIST.
  static TFileResult CreateNew(const std::string& APath, TFileMode AMode, TFile& AOut);
  // As CreateNew after removing whatever file stood at the name.
  static TFileResult CreateFresh(const std::string& APath, TFileMode AMode, TFile& AOut);

  bool IsOpen() const { return FHandle >= 0; }
  explicit operator bool() const { return IsOpen(); }
  TFileResult Info(TFileInfo& AInfo) const;
  // Reads up to ASize bytes at the current position; AGot is 0 at the end of the file.
  TFileResult Read(void* AData, std::size_t ASize, std::size_t& AGot);
  // Reads ASize bytes at AOffset. A file that ends sooner gives EIO, or, with AGot, success with the
  // bytes there were in AGot.
  TFileResult ReadAt(void* AData, std::size_t ASize, std::uint64_t AOffset, std::size_t* AGot = nullptr);
  // Writes all of AData at the current position, going on after short writes and interruptions.
  TFileResult Write(std::string_view AData);
  // Writes all of AData at AOffset.
  TFileResult WriteAt(std::string_view AData, std::uint64_t AOffset);
  TFileResult SetMode(TFileMode AMode);
  // Flushes the data to the disk.
  TFileResult Sync();
  // Closes the file (nothing when none is open); reports a failure of the close itself.
  TFileResult Close();

 private:
  std::intptr_t FHandle = -1;  // the system's handle of the open file
};

// Reads the whole file into out. Files larger than maxBytes are refused with EFBIG (out untouched);
// a missing file gives Errno ENOENT.
TFileResult ReadWholeFile(const std::string& path, std::string& out, std::size_t maxBytes);

// What a replacement does with a symbolic link as its target.
enum class TLinkTarget {
  ltFollow,   // its destination is replaced
  ltReplace,  // the link itself is replaced by the new file; its destination is never touched
};

// A replacement of one file under construction. Write the new content, then Commit(): it is flushed
// to disk and renamed over the target. Without Commit() the temporary file is removed and the
// target stays as it was. The temporary file is made anew (never an existing one) with mode 0600
// beside the target.
class TAtomicFile {
 public:
  // newMode applies when the target does not exist yet; an existing target keeps its mode.
  TAtomicFile(const std::string& target, TFileMode newMode = kPrivateMode, TLinkTarget links = TLinkTarget::ltFollow);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // The outcome of opening the temporary file; Write and Commit fail after a failed open.
  const TFileResult& OpenResult() const { return FOpen; }
  TFileResult Write(std::string_view data);
  // Sets the mode the new file gets (instead of the target's or newMode).
  void SetMode(TFileMode mode) { FMode = mode; }
  TFileResult Commit();

 private:
  std::string FTarget;
  std::string FTemp;
  TFile FFile;
  TFileMode FMode = kPrivateMode;
  TFileResult FOpen;
};

// Replaces the file with data through a TAtomicFile.
TFileResult WriteFileAtomic(const std::string& path, std::string_view data, TFileMode newMode = kPrivateMode);

// Creates the folder and its missing parents (mode 0700 for the ones it creates).
TFileResult MakeFolders(const std::string& path);
// Sets the mode of the file or folder at APath (a link is followed).
TFileResult SetFileMode(const std::string& APath, TFileMode AMode);

// Takes every right of group and others from an existing file (a symbolic link is followed, as the
// writers above do). A missing file is success.
TFileResult RestrictToOwner(const std::string& path);

// Removes the file (not a folder) at APath; a missing one gives Errno ENOENT.
TFileResult RemoveFile(const std::string& APath);
// Gives the file at AFrom the name ATo in one step, replacing what ATo named.
TFileResult RenameFile(const std::string& AFrom, const std::string& ATo);
// Gives the existing file a second name (a hard link); fails where the file system has none.
TFileResult LinkFile(const std::string& AExisting, const std::string& ANewName);
// Flushes a folder's entries (renames, new names) to the disk.
TFileResult SyncFolder(const std::string& AFolder);
// The names in a folder, without "." and "..".
TFileResult ListFolder(const std::string& AFolder, std::vector<std::string>& ANames);
// Removes the files of AFolder whose names AWhich accepts, each by its name in the folder as opened
// once (a folder put in its place meanwhile is not touched). Failures of single files are ignored.
void RemoveFilesIn(const std::string& AFolder, const std::function<bool(const std::string& AName)>& AWhich);

// The absolute path with every link, "." and ".." resolved; nullopt when a part of it is missing.
std::optional<std::string> RealPath(const std::string& APath);
// The program file this process runs; empty when it cannot be told.
std::string OwnProgramFile();

// --- Files only this user may touch ----------------------------------------------------------------
//
// The rule: a file is this user's own when no other local user can replace, redirect or read it.
// Every folder from the root down to the file's folder (with symbolic links resolved) must be owned
// by this user or by root, and must not be writable by group or others unless it has the sticky bit
// (like /tmp: there others may add names, but not remove or rename ours). The file itself is never
// opened by name: a new file is made anew (mode 0600) and renamed over the name, so a link an attacker
// placed there is replaced, not followed, and a name another user owns in a sticky folder cannot be
// taken over (the rename fails). Access control lists are not looked at.

// The folder rule for one folder of the path.
bool FolderIsPrivate(const TFileInfo& AFolder);
// "" when every folder on the way to path keeps to the rule, else why not.
std::string SharedFolderProblem(const std::string& path);
// Replaces path with data as this user's own file (mode 0600) under the rule above; fails with
// EPERM, naming the folder, when a folder on the way breaks it.
TFileResult WritePrivateFile(const std::string& path, std::string_view data);

}  // namespace tovik
