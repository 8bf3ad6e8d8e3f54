#include "update/TovikDownload.h"

#include <vector>

#include "base/TovikBytes.h"
#include "crypto/TovikCrypto.h"

namespace tovik {

namespace {

// Opens AFile for reading without following a link; EINVAL when it is not a regular file.
TFileResult OpenRegular(const std::string& AFile, TFile& AOut, TFileInfo& AInfo) {
  if (TFileResult r = TFile::OpenRead(AFile, TLinks::lkRefuse, true, AOut); !r) return r;
  return AOut.Info(AInfo);
}

// Reads AIn to its end, hashing, optionally writing every block to AOut. "" when it matches.
std::string HashCopy(TFile& AIn, TFile* AOut, std::int64_t ASize, const std::string& ASha256, const std::string& AName,
                     const std::string& AOutName) {
  TSha256 hash;
  std::vector<char> buf(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (TFileResult r = AIn.Read(buf.data(), buf.size(), got); !r) return "cannot read " + AName + ": " + r.Error;
    if (got == 0) break;
    total += static_cast<std::int64_t>(got);
    if (total > ASize) return kWrongSize;  // grew after the size check
    hash.Update(TByteView(reinterpret_cast<const std::uint8_t*>(buf.data()), got));
    if (AOut) {
      if (auto r = AOut->Write(std::string_view(buf.data(), got)); !r)
        return "cannot write " + AOutName + ": " + r.Error;
    }
  }
  if (total != ASize) return kWrongSize;
  if (AsciiLower(BytesToHex(hash.Final())) != AsciiLower(ASha256)) return kWrongHash;
  return {};
}

}  // namespace

std::string EnsurePrivateFolder(const std::string& AFolder) {
  if (auto r = MakeFolders(AFolder); !r) return "cannot create " + AFolder + ": " + r.Error;
  TFileInfo info;
  if (TFileResult r = ReadFileInfo(AFolder, TLinks::lkRefuse, info); !r)
    return "cannot use " + AFolder + ": " + r.Error;
  if (info.Kind != TFileInfo::fkFolder) return AFolder + " is not a folder";
  if (!info.OwnedByMe) return AFolder + " belongs to another user";
  if (info.Mode != kPrivateFolderMode) {
    if (TFileResult r = SetFileMode(AFolder, kPrivateFolderMode); !r)
      return "cannot make " + AFolder + " private: " + r.Error;
  }
  return {};
}

TDownloadResult DownloadFile(IHttpClient& AClient, const std::string& AUrl, const THttpOptions& AOptions,
                             const std::string& AFile, std::int64_t ASize, const std::string& ASha256) {
  TDownloadResult res;
  TFile file;
  if (TFileResult r = TFile::CreateFresh(AFile, kPrivateMode, file); !r) {
    res.Message = "download failed: cannot create " + AFile + ": " + r.Error;
    return res;
  }
  THttpOptions opt = AOptions;
  opt.MaxBytes = ASize;
  std::int64_t written = 0;
  bool over = false;
  std::string writeError;
  res.Http = AClient.Get(AUrl, opt, [&](std::string_view piece) {
    // Not one byte more than the update file declared reaches the disk.
    if (written + static_cast<std::int64_t>(piece.size()) > ASize) {
      over = true;
      return false;
    }
    if (auto r = file.Write(piece); !r) {
      writeError = r.Error;
      return false;
    }
    written += static_cast<std::int64_t>(piece.size());
    return true;
  });
  if (over || res.Http.Outcome == THttpOutcome::hrTooLarge) {
    res.Message = kWrongSize;
  } else if (!writeError.empty()) {
    res.Message = "download failed: cannot write " + AFile + ": " + writeError;
  } else if (res.Http.Outcome != THttpOutcome::hrOk) {
    res.Message = "download failed: " + (res.Http.Error.empty() ? std::string("no answer") : res.Http.Error);
  } else if (res.Http.Status != 200) {
    res.Message = "download failed (" + std::to_string(res.Http.Status) + ")";
  } else if (TFileResult r = file.Sync(); !r) {
    res.Message = "download failed: cannot write " + AFile + ": " + r.Error;
  } else {
    file.Close();
    res.Message = CheckFile(AFile, ASize, ASha256);
  }
  file.Close();
  if (!res.Message.empty()) RemoveFile(AFile);
  return res;
}

std::string CheckFile(const std::string& AFile, std::int64_t ASize, const std::string& ASha256) {
  TFile file;
  TFileInfo info;
  if (TFileResult r = OpenRegular(AFile, file, info); !r) return "cannot read " + AFile + ": " + r.Error;
  if (static_cast<std::int64_t>(info.Size) != ASize) return kWrongSize;
  try {
    return HashCopy(file, nullptr, ASize, ASha256, AFile, {});
  } catch (const std::exception& e) {
    return std::string("cannot check ") + AFile + ": " + e.what();
  }
}

std::string CopyChecked(const std::string& ASource, const std::string& ADest, TFileMode AMode,
                        std::int64_t ASize, const std::string& ASha256) {
  TFile in;
  TFileInfo info;
  if (TFileResult r = OpenRegular(ASource, in, info); !r) return "cannot read " + ASource + ": " + r.Error;
  if (static_cast<std::int64_t>(info.Size) != ASize) return kWrongSize;
  TFile out;
  if (TFileResult r = TFile::CreateFresh(ADest, kPrivateMode, out); !r) return "cannot write " + ADest + ": " + r.Error;
  std::string why;
  try {
    why = HashCopy(in, &out, ASize, ASha256, ASource, ADest);
  } catch (const std::exception& e) {
    why = std::string("cannot check ") + ASource + ": " + e.what();
  }
  if (why.empty()) {
    if (TFileResult r = out.SetMode(AMode); !r) why = "cannot write " + ADest + ": " + r.Error;
  }
  if (why.empty()) {
    if (TFileResult r = out.Sync(); !r) why = "cannot write " + ADest + ": " + r.Error;
  }
  out.Close();
  if (!why.empty()) RemoveFile(ADest);
  return why;
}

std::string FileSha256(const std::string& AFile) {
  TFile file;
  TFileInfo info;
  if (!OpenRegular(AFile, file, info)) return {};
  try {
    TSha256 hash;
    std::vector<char> buf(1 << 20);
    for (;;) {
      std::size_t got = 0;
      if (!file.Read(buf.data(), buf.size(), got)) return {};
      if (got == 0) break;
      hash.Update(TByteView(reinterpret_cast<const std::uint8_t*>(buf.data()), got));
    }
    return AsciiLower(BytesToHex(hash.Final()));
  } catch (...) {
    return {};
  }
}

}  // namespace tovik
