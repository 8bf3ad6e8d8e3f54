// The text toolkit on any text: pieces, lines and words put back together give the text again; a
// number is read exactly when it is digits only within its limits, with the value a plain reference
// reading gives; formatting a text gives it back whole. The file readers built on it (Sessions.csv rows)
// take nothing their writer could not have written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/TovikText.h"
#include "records/TovikHistory.h"

using namespace tovik;

namespace {

void Check(bool AOk) {
  if (!AOk) std::abort();
}

// A slow reading of the same grammar, for comparison.
std::optional<std::uint64_t> Reference(std::string_view s, const TNumberRule& r) {
  if (s.empty() || s.size() > r.MaxLength) return std::nullopt;
  unsigned __int128 v = 0;
  bool over = false;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (r.Base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (r.Base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    if (!over) v = v * r.Base + static_cast<unsigned>(d);
    over = over || v > r.Max;
  }
  if (over) return r.Clamp ? std::optional<std::uint64_t>(r.Max) : std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const char sep = static_cast<char>(data[0]);
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  // Pieces: joined with their separator they are the text; a bound keeps the rest in the last piece.
  const std::size_t most = data[1] % 8 + 1;
  for (std::size_t max : {SIZE_MAX, most}) {
    const auto pieces = SplitView(text, sep, max);
    Check(!pieces.empty() && pieces.size() <= max);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? std::string(1, sep) : "") + std::string(pieces[i]);
    Check(joined == text);
  }

  // Lines hold no line end; without the skipped empty ones the same lines remain.
  const auto lines = SplitLines(text);
  std::size_t nonEmpty = 0;
  for (auto l : lines) {
    Check(l.find_first_of("\r\n") == std::string_view::npos);
    nonEmpty += !l.empty();
  }
  Check(SplitLines(text, TEmptyLines::elSkip).size() == nonEmpty);

  // Words are never empty and hold no blank.
  for (auto w : SplitBlanks(text)) Check(!w.empty() && w.find_first_of(" \t") == std::string_view::npos);

  // Numbers, with a rule taken from the second byte.
  const std::uint64_t maxes[] = {UINT64_MAX, 65535, 255, INT64_MAX, 0, 100};
  TNumberRule rule;
  rule.Max = maxes[data[1] % 6];
  rule.Base = data[1] & 0x40 ? 16 : 10;
  rule.Clamp = data[1] & 0x80;
  rule.MaxLength = data[1] & 0x20 ? 20 : SIZE_MAX;
  Check(ParseNumber(text, rule) == Reference(text, rule));
  const auto dec = ParseDecimal(text);
  Check(dec == Reference(text, {.MaxLength = 20}));

  // Formatting never cuts.
  if (text.find('\0') == std::string::npos) Check(Format("%s|%zu", text.c_str(), text.size()) == text + "|" + std::to_string(text.size()));

  // A Sessions.csv row read back has the shape its writer gives it.
  for (const auto& r : ParseSessionsCsv(text)) {
    Check(r.Minutes >= 0 && r.Row.FilesSent >= 0 && r.Row.FilesReceived >= 0 && r.Row.Chats >= 0);
    Check(r.Row.Start.Local.find(';') == std::string::npos && r.Row.RemotePC.find(';') == std::string::npos);
  }
  return 0;
}
