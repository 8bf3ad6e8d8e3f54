// The file API of base/TovikFiles.h over POSIX: descriptors opened with O_CLOEXEC (O_NOFOLLOW where
// links are refused, O_EXCL for new files), stat, rename, link, fsync and the folder calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/TovikFiles.h"
#include "base/posix/TovikFd.h"

namespace tovik {

namespace {

int Fd(std::intptr_t AHandle) { return static_cast<int>(AHandle); }

mode_t ModeBits(TFileMode AMode) { return static_cast<mode_t>(AMode & TFileMode::mask); }

TFileInfo InfoOf(const struct stat& st) {
  TFileInfo info;
  info.Kind = S_ISREG(st.st_mode)   ? TFileInfo::fkFile
              : S_ISDIR(st.st_mode) ? TFileInfo::fkFolder
              : S_ISLNK(st.st_mode) ? TFileInfo::fkLink
                                    : TFileInfo::fkOther;
  info.Size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.Mode = static_cast<TFileMode>(st.st_mode & 07777);
  info.OwnedByMe = st.st_uid == ::geteuid();
  info.OwnedByRoot = st.st_uid == 0;
  info.ModifiedMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return info;
}

TFileResult Opened(int AFd, TFile& AOut, std::intptr_t& AHandle) {
  if (AFd < 0) return TFileResult::FromErrno(errno);
  AOut.Close();
  AHandle = AFd;
  return {};
}

}  // namespace

void TFd::Reset(int AFd) noexcept {
  if (FFd >= 0 && FFd != AFd) ::close(FFd);
  FFd = AFd;
}

TFileResult WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return TFileResult::FromErrno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

TFileResult ReadFileInfo(const std::string& APath, TLinks ALinks, TFileInfo& AInfo) {
  struct stat st {};
  if ((ALinks == TLinks::lkRefuse ? ::lstat(APath.c_str(), &st) : ::stat(APath.c_str(), &st)) != 0)
    return TFileResult::FromErrno(errno);
  AInfo = InfoOf(st);
  return {};
}

bool FileExists(const std::string& APath, TLinks ALinks) {
  struct stat st {};
  return (ALinks == TLinks::lkRefuse ? ::lstat(APath.c_str(), &st) : ::stat(APath.c_str(), &st)) == 0;
}

// --- TFile ------------------------------------------------------------------------------------------

TFileResult TFile::OpenRead(const std::string& APath, TLinks ALinks, bool ARegularOnly, TFile& AOut) {
  TFd fd(::open(APath.c_str(), O_RDONLY | O_CLOEXEC | (ALinks == TLinks::lkRefuse ? O_NOFOLLOW : 0)));
  if (!fd) return TFileResult::FromErrno(errno);
  if (ARegularOnly) {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return TFileResult::FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return TFileResult::FromErrno(EINVAL);
  }
  return Opened(fd.Release(), AOut, AOut.FHandle);
}

TFileResult TFile::OpenUpdate(const std::string& APath, TLinks ALinks, TFile& AOut) {
  return Opened(::open(APath.c_str(), O_RDWR | O_CLOEXEC | (ALinks == TLinks::lkRefuse ? O_NOFOLLOW : 0)), AOut,
                AOut.FHandle);
}

TFileResult TFile::CreateNew(const std::string& APath, TFileMode AMode, TFile& AOut) {
  return Opened(::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ModeBits(AMode)), AOut,
                AOut.FHandle);
}

TFileResult TFile::CreateFresh(const std::string& APath, TFileMode AMode, TFile& AOut) {
  if (::unlink(APath.c_str()) != 0 && errno != ENOENT) return TFileResult::FromErrno(errno);
  return CreateNew(APath, AMode, AOut);
}

TFileResult TFile::Info(TFileInfo& AInfo) const {
  struct stat st {};
  if (::fstat(Fd(FHandle), &st) != 0) return TFileResult::FromErrno(errno);
  AInfo = InfoOf(st);
  return {};
}

TFileResult TFile::Read(void* AData, std::size_t ASize, std::size_t& AGot) {
  for (;;) {
    const ssize_t got = ::read(Fd(FHandle), AData, ASize);
    if (got >= 0) {
      AGot = static_cast<std::size_t>(got);
      return {};
    }
    if (errno != EINTR) return TFileResult::FromErrno(errno);
  }
}

TFileResult TFile::ReadAt(void* AData, std::size_t ASize, std::uint64_t AOffset, std::size_t* AGot) {
  auto* at = static_cast<char*>(AData);
  std::size_t done = 0;
  while (done < ASize) {
    const ssize_t got = ::pread(Fd(FHandle), at + done, ASize - done, static_cast<off_t>(AOffset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return TFileResult::FromErrno(errno);
    }
    if (got == 0) break;  // the file ends here (it may have shrunk under us)
    done += static_cast<std::size_t>(got);
  }
  if (AGot) *AGot = done;
  else if (done < ASize) return TFileResult::FromErrno(EIO);
  return {};
}

TFileResult TFile::Write(std::string_view AData) {
  if (FHandle < 0) return TFileResult::FromErrno(EBADF);
  return WriteAll(Fd(FHandle), AData);
}

TFileResult TFile::WriteAt(std::string_view AData, std::uint64_t AOffset) {
  while (!AData.empty()) {
    const ssize_t n = ::pwrite(Fd(FHandle), AData.data(), AData.size(), static_cast<off_t>(AOffset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return TFileResult::FromErrno(errno);
    }
    AData.remove_prefix(static_cast<std::size_t>(n));
    AOffset += static_cast<std::uint64_t>(n);
  }
  return {};
}

TFileResult TFile::SetMode(TFileMode AMode) {
  if (::fchmod(Fd(FHandle), ModeBits(AMode)) != 0) return TFileResult::FromErrno(errno);
  return {};
}

TFileResult TFile::Sync() {
  if (::fsync(Fd(FHandle)) != 0) return TFileResult::FromErrno(errno);
  return {};
}

TFileResult TFile::Close() {
  if (FHandle < 0) return {};
  const int fd = Fd(FHandle);
  FHandle = -1;
  if (::close(fd) != 0) return TFileResult::FromErrno(errno);
  return {};
}

// --- Paths and folders --------------------------------------------------------------------------------

TFileResult MakeFolders(const std::string& path) {
  if (path.empty()) return TFileResult::FromErrno(ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? TFileResult{} : TFileResult::FromErrno(ENOTDIR);
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = MakeFolders(parent); !r) return r;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return TFileResult::FromErrno(errno);
  return {};
}

TFileResult SetFileMode(const std::string& APath, TFileMode AMode) {
  if (::chmod(APath.c_str(), ModeBits(AMode)) != 0) return TFileResult::FromErrno(errno);
  return {};
}

TFileResult RestrictToOwner(const std::string& path) {
  // Not blocking on a pipe someone put there.
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) return errno == ENOENT ? TFileResult{} : TFileResult::FromErrno(errno, path);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return TFileResult::FromErrno(errno, path);
  if ((st.st_mode & 077) == 0) return {};
  if (::fchmod(fd.Get(), st.st_mode & 0700) != 0) return TFileResult::FromErrno(errno, path);
  return {};
}

TFileResult RemoveFile(const std::string& APath) {
  if (::unlink(APath.c_str()) != 0) return TFileResult::FromErrno(errno);
  return {};
}

TFileResult RenameFile(const std::string& AFrom, const std::string& ATo) {
  if (::rename(AFrom.c_str(), ATo.c_str()) != 0) return TFileResult::FromErrno(errno);
  return {};
}

TFileResult LinkFile(const std::string& AExisting, const std::string& ANewName) {
  if (::link(AExisting.c_str(), ANewName.c_str()) != 0) return TFileResult::FromErrno(errno);
  return {};
}

TFileResult SyncFolder(const std::string& AFolder) {
  TFd fd(::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return TFileResult::FromErrno(errno);
  if (::fsync(fd.Get()) != 0) return TFileResult::FromErrno(errno);
  return {};
}

TFileResult ListFolder(const std::string& AFolder, std::vector<std::string>& ANames) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(AFolder.c_str()), &::closedir);
  if (!d) return TFileResult::FromErrno(errno);
  ANames.clear();
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") ANames.emplace_back(name);
  }
  return {};
}

void RemoveFilesIn(const std::string& AFolder, const std::function<bool(const std::string& AName)>& AWhich) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(AFolder.c_str()), &::closedir);
  if (!d) return;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && AWhich(name)) ::unlinkat(::dirfd(d.get()), name.c_str(), 0);
  }
}

std::optional<std::string> RealPath(const std::string& APath) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(APath.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string OwnProgramFile() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace tovik
