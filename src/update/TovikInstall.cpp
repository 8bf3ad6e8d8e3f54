#include "update/TovikInstall.h"

#include "base/TovikFiles.h"
#include "update/TovikDownload.h"
#include "update/TovikEmbed.h"

namespace tovik {

namespace {

std::string FolderOf(const std::string& APath) {
  const std::size_t slash = APath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : APath.substr(0, slash);
}

std::string BaseName(const std::string& APath) {
  const std::size_t slash = APath.rfind('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

}  // namespace

std::string NewFileName(const std::string& AProgram) { return AProgram + ".new"; }

std::string ChooseOldName(const std::string& AProgram, TTick ANow) {
  const std::string old = AProgram + ".old";
  if (!FileExists(old) || RemoveFile(old)) return old;
  return old + std::to_string(ANow);
}

void DeleteOldCopies(const std::string& AProgram) {
  RemoveFile(NewFileName(AProgram));
  const std::string prefix = BaseName(AProgram) + ".old";
  RemoveFilesIn(FolderOf(AProgram), [&prefix](const std::string& AName) {
    if (AName.compare(0, prefix.size(), prefix) != 0) return false;
    // "<program>.old" and "<program>.old<digits>" only.
    for (std::size_t i = prefix.size(); i < AName.size(); ++i)
      if (AName[i] < '0' || AName[i] > '9') return false;
    return true;
  });
}

bool FolderWritable(const std::string& AProgram) {
  const std::string probe = FolderOf(AProgram) + "/TovikUpdate.tmp";
  TFile file;
  if (!TFile::CreateFresh(probe, kPrivateMode, file)) return false;
  file.Close();
  return RemoveFile(probe).Ok();
}

std::string InstallProgramFile(const std::string& AReady, const TUpdateInfo& AInfo, const std::string& AProgram,
                               const std::string& ASettings, TTick ANow, std::string& AOldName,
                               const TInstallStepHook& AHook) {
  auto step = [&](int n) {
    if (AHook) AHook(n);
  };
  const std::string fresh = NewFileName(AProgram);
  AOldName.clear();
  auto fail = [&](std::string why) {
    RemoveFile(fresh);
    return why;
  };

  step(1);
  if (std::string why = CopyChecked(AReady, fresh, kProgramMode, AInfo.Size, AInfo.Sha256); !why.empty())
    return fail(why);

  step(2);
  if (!ASettings.empty()) {
    try {
      WriteWithSettings(fresh, fresh, ASettings);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }

  step(3);
  const std::string old = ChooseOldName(AProgram, ANow);
  if (!LinkFile(AProgram, old)) {
    // No hard links here (another file system kind): a copy of the running program instead.
    std::string data;
    if (auto r = ReadWholeFile(AProgram, data, std::size_t(1) << 30); !r)
      return fail("cannot keep the previous build: " + r.Error);
    if (auto r = WriteFileAtomic(old, data, kProgramMode); !r)
      return fail("cannot keep the previous build: " + r.Error);
  }

  step(4);
  if (TFileResult r = RenameFile(fresh, AProgram); !r) {
    RemoveFile(old);
    return fail("cannot replace " + AProgram + ": " + r.Error);
  }
  SyncFolder(FolderOf(AProgram));
  AOldName = old;
  step(5);
  return {};
}

std::string RollBackInstall(const std::string& AProgram, const std::string& AOldName) {
  if (AOldName.empty()) return "no previous build";
  if (TFileResult r = RenameFile(AOldName, AProgram); !r) return "cannot put back " + AProgram + ": " + r.Error;
  SyncFolder(FolderOf(AProgram));
  return {};
}

int ApplyUpdateElevated(const std::string& ATarget, const std::string& AOwnProgram, const std::string& AReady,
                        const std::string& AUpdateFile, TByteView AVendorKey, int AOwnBuild, TTick ANow,
                        std::string& AWhy) {
  const std::optional<std::string> target = RealPath(ATarget);
  if (!target || target != RealPath(AOwnProgram)) {
    AWhy = "only the installed program itself can be replaced";
    return 1;
  }
  // The update file, read here: not through a link, and small.
  std::string text;
  {
    TFile file;
    TFileInfo info;
    if (!TFile::OpenRead(AUpdateFile, TLinks::lkRefuse, true, file) || !file.Info(info) || info.Size > 16 * 1024) {
      AWhy = "cannot read the update file";
      return 1;
    }
    char buf[4096];
    for (;;) {
      std::size_t got = 0;
      if (!file.Read(buf, sizeof buf, got) || got == 0) break;
      text.append(buf, got);
      if (text.size() > 16 * 1024) break;
    }
  }
  TUpdateInfo info;
  std::string reason;
  if (!ParseUpdateFile(text, AVendorKey, info, reason)) {
    AWhy = "update file refused: " + reason;
    return 1;
  }
  if (info.Build <= AOwnBuild) {
    AWhy = "build " + std::to_string(info.Build) + " is not newer than " + std::to_string(AOwnBuild);
    return 1;
  }
  std::string old;
  AWhy = InstallProgramFile(AReady, info, *target, ReadBuiltInSettings(*target), ANow, old);
  return AWhy.empty() ? 0 : 1;
}

}  // namespace tovik
