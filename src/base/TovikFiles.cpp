// The parts of the file API that need nothing of the system but its primitives (TFile, ReadFileInfo,
// RealPath, RenameFile, ...), which base/posix/TovikFiles_posix.cpp implements.
#include "base/TovikFiles.h"

#include <cerrno>
#include <random>
#include <system_error>

namespace tovik {

TFileResult TFileResult::Fail(int err, std::string text) {
  TFileResult r;
  r.Errno = err ? err : EIO;
  r.Error = std::move(text);
  return r;
}

TFileResult TFileResult::FromErrno(int err, std::string_view context) {
  std::string text(context);
  if (!text.empty()) text += ": ";
  text += std::system_category().message(err);
  return Fail(err, std::move(text));
}

TFile& TFile::operator=(TFile&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FHandle = AOther.FHandle;
    AOther.FHandle = -1;
  }
  return *this;
}

namespace {

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a write to path really replaces: the destination of a symbolic link, else path itself.
std::string ResolveTarget(const std::string& path) {
  TFileInfo info;
  if (!ReadFileInfo(path, TLinks::lkRefuse, info) || info.Kind != TFileInfo::fkLink) return path;
  return RealPath(path).value_or(path);  // a dangling link is replaced by the new file
}

// Six letters or digits that make a temporary name unlikely to be taken: drawn afresh from the system's
// random source each time, so that processes forked from one another do not draw the same names.
std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uint64_t bits = (std::uint64_t{source()} << 32) | source();
  std::string s(6, '\0');
  for (char& c : s) {
    c = kChars[bits % (sizeof kChars - 1)];
    bits /= sizeof kChars - 1;
  }
  return s;
}

}  // namespace

TFileResult ReadWholeFile(const std::string& path, std::string& out, std::size_t maxBytes) {
  TFile file;
  if (TFileResult r = TFile::OpenRead(path, TLinks::lkFollow, false, file); !r) return r;
  TFileInfo info;
  if (TFileResult r = file.Info(info); !r) return r;
  if (info.Kind == TFileInfo::fkFolder) return TFileResult::FromErrno(EISDIR);
  if (info.Size > maxBytes) return TFileResult::Fail(EFBIG, "the file is too large");
  std::string data;
  data.reserve(static_cast<std::size_t>(info.Size));
  char buf[65536];
  for (;;) {
    std::size_t got = 0;
    if (TFileResult r = file.Read(buf, sizeof buf, got); !r) return r;
    if (got == 0) break;
    if (data.size() + got > maxBytes)  // grew while we read
      return TFileResult::Fail(EFBIG, "the file is too large");
    data.append(buf, got);
  }
  out = std::move(data);
  return {};
}

TAtomicFile::TAtomicFile(const std::string& target, TFileMode newMode, TLinkTarget links)
    : FTarget(links == TLinkTarget::ltFollow ? ResolveTarget(target) : target), FMode(newMode) {
  TFileInfo info;
  if (ReadFileInfo(FTarget, TLinks::lkRefuse, info) && info.Kind != TFileInfo::fkLink) FMode = info.Mode;
  // A name of our own beside the target: made anew, never one that exists already.
  for (int attempt = 0; attempt < 100; ++attempt) {
    FTemp = FTarget + ".tmp" + RandomSuffix();
    FOpen = TFile::CreateNew(FTemp, kPrivateMode, FFile);
    if (FOpen.Errno != EEXIST) break;
  }
  if (!FOpen) FTemp.clear();
}

TAtomicFile::~TAtomicFile() {
  FFile.Close();
  if (!FTemp.empty()) RemoveFile(FTemp);
}

TFileResult TAtomicFile::Write(std::string_view data) {
  if (!FFile) return FOpen.Ok() ? TFileResult::Fail(EBADF, "the file is already closed") : FOpen;
  return FFile.Write(data);
}

TFileResult TAtomicFile::Commit() {
  if (!FFile) return FOpen.Ok() ? TFileResult::Fail(EBADF, "the file is already closed") : FOpen;
  TFileResult r = FFile.SetMode(FMode);
  // Flush before the rename so that a power loss cannot leave the new name on empty data.
  if (r) r = FFile.Sync();
  if (TFileResult closed = FFile.Close(); r) r = closed;
  if (r) r = RenameFile(FTemp, FTarget);
  if (!r) return r;  // the destructor removes the temporary file
  // The folder is not flushed: after a power loss the rename may be lost, which leaves the complete
  // old file, and that is all the promise is.
  FTemp.clear();
  return {};
}

TFileResult WriteFileAtomic(const std::string& path, std::string_view data, TFileMode newMode) {
  TAtomicFile file(path, newMode);
  if (!file.OpenResult()) return file.OpenResult();
  if (auto r = file.Write(data); !r) return r;
  return file.Commit();
}

bool FolderIsPrivate(const TFileInfo& AFolder) {
  if (!AFolder.OwnedByMe && !AFolder.OwnedByRoot) return false;
  return (AFolder.Mode & kOthersWrite) == TFileMode::none || (AFolder.Mode & TFileMode::sticky_bit) != TFileMode::none;
}

std::string SharedFolderProblem(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::optional<std::string> real = RealPath(folder);
  if (!real) return folder + ": " + std::system_category().message(errno);
  std::string at = *real;
  for (;;) {
    TFileInfo info;
    if (TFileResult r = ReadFileInfo(at, TLinks::lkRefuse, info); !r) return at + ": " + r.Error;
    if (info.Kind != TFileInfo::fkFolder) return at + " is not a folder";
    if (!FolderIsPrivate(info)) return at + " can be changed by another user";
    if (at == "/") return {};
    at = FolderOf(at);
  }
}

TFileResult WritePrivateFile(const std::string& path, std::string_view data) {
  if (const std::string why = SharedFolderProblem(path); !why.empty()) return TFileResult::Fail(EPERM, why);
  TAtomicFile file(path, kPrivateMode, TLinkTarget::ltReplace);
  file.SetMode(kPrivateMode);
  if (!file.OpenResult()) return file.OpenResult();
  if (auto r = file.Write(data); !r) return r;
  return file.Commit();
}

}  // namespace tovik
