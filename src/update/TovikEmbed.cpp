#include "update/TovikEmbed.h"

#include <cstdint>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/TovikBytes.h"
#include "base/TovikFiles.h"

namespace tovik {

namespace {

constexpr std::size_t kTrailer = 12;

// Length L of the block at the end of a file of that size whose trailer is given, when the trailer
// is well formed (magic, L <= 1 MiB, fits); L may be 0.
std::optional<std::uint32_t> BlockLength(const char* trailer, std::uint64_t fileSize) {
  if (std::string_view(trailer + 4, 8) != kBuiltInMagic) return std::nullopt;
  std::uint32_t len = GetU32LE(reinterpret_cast<const std::uint8_t*>(trailer));
  if (len > kMaxBuiltInSettings || std::uint64_t(len) + kTrailer > fileSize) return std::nullopt;
  return len;
}

[[noreturn]] void Fail(std::string_view step, const std::string& file, const TFileResult& r) {
  throw ETovikEmbed(std::string(step) + " " + file + ": " + r.Error);
}

}  // namespace

std::string ReadBuiltInSettings(const std::string& fileName) noexcept {
  try {
    TFile file;
    TFileInfo info;
    if (!TFile::OpenRead(fileName, TLinks::lkFollow, true, file) || !file.Info(info)) return {};
    const std::uint64_t size = info.Size;
    if (size < kTrailer) return {};
    char trailer[kTrailer];
    if (!file.ReadAt(trailer, kTrailer, size - kTrailer)) return {};
    auto len = BlockLength(trailer, size);
    if (!len || *len == 0) return {};
    std::string text(*len, '\0');
    if (!file.ReadAt(text.data(), text.size(), size - kTrailer - *len)) return {};
    return IsValidUtf8(text) ? text : Utf8Sanitize(text);
  } catch (...) {
    return {};
  }
}

void WriteWithSettings(const std::string& source, const std::string& dest, std::string_view settings) {
  if (settings.size() > kMaxBuiltInSettings) throw ETovikEmbed("The settings to build in are too large");
  TFile src;
  if (TFileResult r = TFile::OpenRead(source, TLinks::lkFollow, false, src); !r) Fail("Could not open", source, r);
  TFileInfo info;
  if (TFileResult r = src.Info(info); !r) Fail("Could not read", source, r);
  if (info.Kind != TFileInfo::fkFile) Fail("Could not read", source, TFileResult::FromErrno(EINVAL));
  const std::uint64_t size = info.Size;
  std::uint64_t keep = size;
  if (size >= kTrailer) {
    char trailer[kTrailer];
    if (TFileResult r = src.ReadAt(trailer, kTrailer, size - kTrailer); !r) Fail("Could not read", source, r);
    if (auto len = BlockLength(trailer, size)) keep = size - kTrailer - *len;
  }

  TAtomicFile out(dest);
  if (!out.OpenResult()) Fail("Could not create", dest, out.OpenResult());
  out.SetMode(info.Mode);
  std::string buf(1 << 20, '\0');
  for (std::uint64_t done = 0; done < keep;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), keep - done));
    if (TFileResult r = src.ReadAt(buf.data(), n, done); !r) Fail("Could not read", source, r);
    if (auto r = out.Write(std::string_view(buf.data(), n)); !r) Fail("Could not write", dest, r);
    done += n;
  }
  TBytes tail(settings.begin(), settings.end());
  PutU32LE(tail, static_cast<std::uint32_t>(settings.size()));
  Append(tail, BytesOf(kBuiltInMagic));
  if (auto r = out.Write(std::string_view(reinterpret_cast<const char*>(tail.data()), tail.size())); !r)
    Fail("Could not write", dest, r);
  if (auto r = out.Commit(); !r) Fail("Could not write", dest, r);
}

const TIniText& BuiltInSettings() {
  static const TIniText settings(ReadBuiltInSettings("/proc/self/exe"));
  return settings;
}

}  // namespace tovik
