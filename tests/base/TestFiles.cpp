// The descriptor owner, WriteAll, one open file, facts about paths, folders, and files only this user
// may touch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>
#include <utility>

#include "base/TovikFiles.h"
#include "base/posix/TovikFd.h"
#include "TestTempDir.h"

using namespace tovik;
using namespace tovik::test;

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, OwnsOneDescriptorLikeAUniquePointer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    TFd a(fds[0]);
    TFd b(fds[1]);
    EXPECT_TRUE(a);
    EXPECT_EQ(a.Get(), fds[0]);

    TFd moved(std::move(a));  // the new owner closes it, the old one holds nothing
    EXPECT_FALSE(a);
    EXPECT_EQ(a.Get(), -1);
    EXPECT_EQ(moved.Get(), fds[0]);

    b = std::move(moved);  // b's own descriptor is closed, the moved one taken
    EXPECT_FALSE(IsOpen(fds[1]));
    EXPECT_EQ(b.Get(), fds[0]);

    const int released = b.Release();  // given up, not closed
    EXPECT_EQ(released, fds[0]);
    EXPECT_FALSE(b);
    EXPECT_TRUE(IsOpen(fds[0]));
    b.Reset(released);
    b.Reset(released);  // taking the same descriptor again does not close it
    EXPECT_TRUE(IsOpen(fds[0]));
  }
  EXPECT_FALSE(IsOpen(fds[0]));  // closed with its owner
  TFd none;
  EXPECT_FALSE(none);
  none.Reset();  // nothing to close
}

TEST(Fd, WriteAllWritesEverythingOrSaysWhy) {
  TTempDir dir;
  const std::string path = dir / "out.bin";
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  {
    TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    EXPECT_TRUE(WriteAll(fd.Get(), data));
    EXPECT_TRUE(WriteAll(fd.Get(), ""));
  }
  EXPECT_EQ(ReadFile(path), data);

  TFd readOnly(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const TFileResult r = WriteAll(readOnly.Get(), "x");
  EXPECT_FALSE(r);
  EXPECT_EQ(r.Errno, EBADF);
  EXPECT_FALSE(r.Error.empty());
  EXPECT_EQ(WriteAll(-1, "x").Errno, EBADF);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What opening does with links, folders and names that exist already.
TEST(File, OpensRefuseWhatTheyMustNot) {
  TTempDir dir;
  const std::string file = dir / "file", link = dir / "link", dangling = dir / "dangling", folder = dir / "folder";
  WriteFile(file, "data");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  struct TCase {
    const char* What;
    std::function<TFileResult(TFile&)> Open;
    int Errno;  // 0: opens
  } cases[] = {
      {"read a file", [&](TFile& f) { return TFile::OpenRead(file, TLinks::lkRefuse, true, f); }, 0},
      {"read through a link", [&](TFile& f) { return TFile::OpenRead(link, TLinks::lkFollow, true, f); }, 0},
      {"read a refused link", [&](TFile& f) { return TFile::OpenRead(link, TLinks::lkRefuse, false, f); }, ELOOP},
      {"read a folder as a file", [&](TFile& f) { return TFile::OpenRead(folder, TLinks::lkFollow, true, f); }, EINVAL},
      {"read a folder", [&](TFile& f) { return TFile::OpenRead(folder, TLinks::lkFollow, false, f); }, 0},
      {"read a missing file", [&](TFile& f) { return TFile::OpenRead(dir / "x", TLinks::lkFollow, false, f); },
       ENOENT},
      {"update a refused link", [&](TFile& f) { return TFile::OpenUpdate(link, TLinks::lkRefuse, f); }, ELOOP},
      {"create over a file", [&](TFile& f) { return TFile::CreateNew(file, kPrivateMode, f); }, EEXIST},
      {"create over a dangling link", [&](TFile& f) { return TFile::CreateNew(dangling, kPrivateMode, f); }, EEXIST},
  };
  for (const TCase& c : cases) {
    TFile f;
    const TFileResult r = c.Open(f);
    EXPECT_EQ(r.Errno, c.Errno) << c.What << ": " << r.Error;
    EXPECT_EQ(f.IsOpen(), c.Errno == 0) << c.What;
  }
  EXPECT_FALSE(Exists(dir / "nowhere")) << "a new file is never made through a link";

  // Made fresh: the link at the name goes, the file it named stays as it was.
  TFile fresh;
  ASSERT_TRUE(TFile::CreateFresh(link, kPrivateMode, fresh));
  EXPECT_TRUE(fresh.Write("new"));
  EXPECT_TRUE(fresh.Close());
  EXPECT_EQ(ReadFile(file), "data");
  EXPECT_EQ(ReadFile(link), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(File, ReadsAndWritesInPlace) {
  TTempDir dir;
  const std::string path = dir / "f";
  TFile f;
  ASSERT_TRUE(TFile::CreateNew(path, kReadableMode, f));
  EXPECT_TRUE(f.Write("0123456789"));
  EXPECT_TRUE(f.Close());
  EXPECT_TRUE(f.Close()) << "closing a closed file does nothing";
  EXPECT_EQ(ModeOf(path) & 0600, 0600u);

  ASSERT_TRUE(TFile::OpenUpdate(path, TLinks::lkRefuse, f));
  EXPECT_TRUE(f.WriteAt("ab", 8));
  char buf[16] = {};
  EXPECT_TRUE(f.ReadAt(buf, 4, 2));
  EXPECT_EQ(std::string(buf, 4), "2345");
  // Past the end: a failure, unless the caller takes what there is.
  EXPECT_EQ(f.ReadAt(buf, 4, 8).Errno, EIO);
  std::size_t got = 99;
  EXPECT_TRUE(f.ReadAt(buf, 4, 8, &got));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_TRUE(f.SetMode(kPrivateMode));
  EXPECT_TRUE(f.Sync());
  TFileInfo info;
  ASSERT_TRUE(f.Info(info));
  EXPECT_EQ(info.Size, 10u);
  EXPECT_EQ(info.Mode, kPrivateMode);
  // Read goes on where the last read ended and says 0 at the end.
  TFile r;
  ASSERT_TRUE(TFile::OpenRead(path, TLinks::lkRefuse, true, r));
  EXPECT_TRUE(r.Read(buf, sizeof buf, got));
  EXPECT_EQ(std::string(buf, got), "01234567ab");
  EXPECT_TRUE(r.Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 0u);
  // Moved, the file has one owner.
  TFile moved(std::move(r));
  EXPECT_FALSE(r.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
}

TEST(Paths, FactsLinksAndFolders) {
  TTempDir dir;
  const std::string file = dir / "file", link = dir / "link", dangling = dir / "dangling";
  WriteFile(file, "12345");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), dangling.c_str()), 0);
  const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(30);
  std::filesystem::last_write_time(file, when);

  TFileInfo info;
  ASSERT_TRUE(ReadFileInfo(link, TLinks::lkFollow, info));
  EXPECT_EQ(info.Kind, TFileInfo::fkFile);
  EXPECT_EQ(info.Size, 5u);
  EXPECT_EQ(info.Mode, static_cast<TFileMode>(0640));
  EXPECT_TRUE(info.OwnedByMe);
  EXPECT_EQ(info.OwnedByRoot, ::geteuid() == 0);
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(when).time_since_epoch());
  EXPECT_NEAR(static_cast<double>(info.ModifiedMs), static_cast<double>(sinceEpoch.count()), 1.0);
  ASSERT_TRUE(ReadFileInfo(link, TLinks::lkRefuse, info));
  EXPECT_EQ(info.Kind, TFileInfo::fkLink);
  ASSERT_TRUE(ReadFileInfo(dir.Path(), TLinks::lkRefuse, info));
  EXPECT_EQ(info.Kind, TFileInfo::fkFolder);
  EXPECT_EQ(ReadFileInfo(dir / "missing", TLinks::lkRefuse, info).Errno, ENOENT);

  EXPECT_TRUE(FileExists(dangling));
  EXPECT_FALSE(FileExists(dangling, TLinks::lkFollow));
  EXPECT_TRUE(FileExists(link, TLinks::lkFollow));
  EXPECT_FALSE(FileExists(dir / "missing"));

  EXPECT_EQ(RealPath(link), RealPath(file));
  EXPECT_EQ(RealPath(dir.Path() + "/./link/.."), std::nullopt);  // a file is no folder
  EXPECT_EQ(RealPath(dangling), std::nullopt);
  EXPECT_EQ(RealPath(dir / "missing"), std::nullopt);
  EXPECT_EQ(OwnProgramFile(), std::filesystem::canonical("/proc/self/exe").string());

  // A second name, a new name, gone.
  EXPECT_TRUE(LinkFile(file, dir / "second"));
  EXPECT_EQ(ReadFile(dir / "second"), "12345");
  EXPECT_EQ(LinkFile(file, dir / "second").Errno, EEXIST);
  EXPECT_TRUE(RenameFile(dir / "second", dir / "third"));
  EXPECT_TRUE(SyncFolder(dir.Path()));
  EXPECT_TRUE(RemoveFile(dir / "third"));
  EXPECT_EQ(RemoveFile(dir / "third").Errno, ENOENT);
  EXPECT_TRUE(SetFileMode(file, kPrivateMode));
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST(Paths, ListAndRemoveFilesInAFolder) {
  TTempDir dir;
  for (const char* name : {"a.deb", "b.deb", "keep.txt"}) WriteFile(dir / name, "x");
  ASSERT_EQ(::mkdir((dir / "c.deb").c_str(), 0700), 0);  // a folder is never removed
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir.Path(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.deb", "b.deb", "c.deb", "keep.txt"}));

  std::vector<std::string> asked;
  RemoveFilesIn(dir.Path(), [&](const std::string& AName) {
    asked.push_back(AName);
    return AName.ends_with(".deb");
  });
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, names);
  ASSERT_TRUE(ListFolder(dir.Path(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c.deb", "keep.txt"}));
  EXPECT_EQ(ListFolder(dir / "missing", names).Errno, ENOENT);
  RemoveFilesIn(dir / "missing", [](const std::string&) { return true; });  // nothing to do
}

// The folder rule: owned by this user or root, and not writable by group or others unless sticky.
TEST(PrivateFiles, TheFolderRule) {
  enum TOwner { me, other, root };
  struct Case { unsigned Mode; TOwner Owner; bool Private; };
  const Case cases[] = {
      {0700, me, true},     {0755, me, true},      {0755, root, true},   {0500, me, true},
      {0775, me, false},    {0757, me, false},     {0777, root, false},  {0770, root, false},
      {01777, root, true},  {01777, me, true},     {01770, me, true},    {01777, other, false},
      {0700, other, false}, {0755, other, false},
  };
  for (const Case& k : cases) {
    TFileInfo folder;
    folder.Kind = TFileInfo::fkFolder;
    folder.Mode = static_cast<TFileMode>(k.Mode);
    folder.OwnedByMe = k.Owner == me;
    folder.OwnedByRoot = k.Owner == root;
    EXPECT_EQ(FolderIsPrivate(folder), k.Private) << std::oct << k.Mode << " owner " << std::dec << k.Owner;
  }
}

// Writes land with mode 0600 where the folders keep to the rule, and are refused (naming the folder)
// where they do not; a link at the name is replaced, never followed.
TEST(PrivateFiles, WritesOnlyWhereNoOtherUserCanReachTheFile) {
  TTempDir dir;
  struct Case { const char* Folder; mode_t Mode; bool Written; };
  const Case cases[] = {
      {"own", 0700, true},         {"readable", 0755, true},         {"sticky-shared", 01777, true},
      {"group-writable", 0770, false}, {"world-writable", 0777, false}, {"sticky-group", 01770, true},
  };
  for (const Case& k : cases) {
    const std::string folder = dir / k.Folder;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), k.Mode), 0);
    const std::string file = folder + "/status";
    const TFileResult r = WritePrivateFile(file, "id=1\n");
    EXPECT_EQ(r.Ok(), k.Written) << k.Folder << ": " << r.Error;
    EXPECT_EQ(Exists(file), k.Written) << k.Folder;
    if (k.Written) {
      EXPECT_EQ(ModeOf(file), 0600u) << k.Folder;
      EXPECT_EQ(ReadFile(file), "id=1\n") << k.Folder;
    } else {
      EXPECT_EQ(r.Errno, EPERM) << k.Folder;
      EXPECT_NE(r.Error.find(folder + " can be changed by another user"), std::string::npos) << r.Error;
    }
  }
  // Below a folder that breaks the rule, a private folder does not help: it can be renamed away.
  const std::string inner = dir / "world-writable/inner";
  ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
  EXPECT_EQ(WritePrivateFile(inner + "/status", "x").Errno, EPERM);

  // An existing file is replaced with mode 0600; a link at the name is replaced, its target untouched.
  const std::string own = dir / "own";
  WriteFile(own + "/old", "old");
  ASSERT_EQ(::chmod((own + "/old").c_str(), 0644), 0);
  EXPECT_TRUE(WritePrivateFile(own + "/old", "new"));
  EXPECT_EQ(ModeOf(own + "/old"), 0600u);
  WriteFile(own + "/precious", "keep");
  ASSERT_EQ(::symlink((own + "/precious").c_str(), (own + "/link").c_str()), 0);
  EXPECT_TRUE(WritePrivateFile(own + "/link", "hook"));
  EXPECT_EQ(ReadFile(own + "/precious"), "keep");
  EXPECT_EQ(ReadFile(own + "/link"), "hook");
  EXPECT_EQ(ModeOf(own + "/link"), 0600u);  // a file now, not a link
  EXPECT_FALSE(WritePrivateFile(own + "/missing/status", "x"));
}

// An existing file loses every right of group and others; a missing one is no error.
TEST(PrivateFiles, RestrictToOwner) {
  TTempDir dir;
  struct Case { mode_t Before, After; };
  for (const Case& k : {Case{0644, 0600}, Case{0666, 0600}, Case{0640, 0600}, Case{0600, 0600}, Case{0755, 0700},
                        Case{0400, 0400}}) {
    const std::string file = dir / "settings.ini";
    WriteFile(file, "[ID]\r\nSecret=1\r\n");
    ASSERT_EQ(::chmod(file.c_str(), k.Before), 0);
    EXPECT_TRUE(RestrictToOwner(file)) << std::oct << k.Before;
    EXPECT_EQ(ModeOf(file), k.After) << std::oct << k.Before;
  }
  EXPECT_TRUE(RestrictToOwner(dir / "missing.ini"));
}

}  // namespace
