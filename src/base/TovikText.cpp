#include "base/TovikText.h"

#include <cstdio>

namespace tovik {

std::vector<std::string_view> SplitView(std::string_view AText, char ASep, std::size_t AMaxPieces) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = out.size() + 1 >= AMaxPieces ? std::string_view::npos : AText.find(ASep, from);
    if (at == std::string_view::npos) {
      out.push_back(AText.substr(from));
      return out;
    }
    out.push_back(AText.substr(from, at - from));
    from = at + 1;
  }
}

std::vector<std::string_view> SplitLines(std::string_view AText, TEmptyLines AEmpty) {
  std::vector<std::string_view> out;
  auto add = [&](std::string_view ALine) {
    if (!ALine.empty() || AEmpty == TEmptyLines::elKeep) out.push_back(ALine);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '\r' && AText[i] != '\n') continue;
    add(AText.substr(start, i - start));
    if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < AText.size()) add(AText.substr(start));
  return out;
}

std::vector<std::string_view> SplitBlanks(std::string_view AText) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < AText.size()) {
    const std::size_t start = AText.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    std::size_t end = AText.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = AText.size();
    out.push_back(AText.substr(start, end - start));
    i = end;
  }
  return out;
}

std::vector<std::string> ToStrings(const std::vector<std::string_view>& APieces) {
  return std::vector<std::string>(APieces.begin(), APieces.end());
}

std::optional<std::uint64_t> ParseNumber(std::string_view AText, const TNumberRule& ARule) {
  if (AText.empty() || AText.size() > ARule.MaxLength || (ARule.Base != 10 && ARule.Base != 16)) return std::nullopt;
  const std::uint64_t base = ARule.Base;
  std::uint64_t v = 0;
  bool over = false;
  for (char c : AText) {
    std::uint64_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint64_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<std::uint64_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<std::uint64_t>(c - 'A' + 10);
    else return std::nullopt;
    // Past the maximum the digits are still checked, but the value no longer matters.
    if (over) continue;
    if (ARule.Max < d || v > (ARule.Max - d) / base) {
      over = true;
      continue;
    }
    v = v * base + d;
  }
  if (over) {
    if (!ARule.Clamp) return std::nullopt;
    return ARule.Max;
  }
  return v;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view AText, std::uint64_t AMax) {
  return ParseNumber(AText, {.Max = AMax, .MaxLength = 20});
}

std::string FormatV(const char* AFormat, va_list AArgs) {
  char small[256];
  va_list again;
  va_copy(again, AArgs);
  const int n = std::vsnprintf(small, sizeof small, AFormat, AArgs);
  if (n < 0) {
    va_end(again);
    return {};
  }
  const auto size = static_cast<std::size_t>(n);
  if (size < sizeof small) {
    va_end(again);
    return std::string(small, size);
  }
  std::string out(size, '\0');
  std::vsnprintf(out.data(), size + 1, AFormat, again);
  va_end(again);
  return out;
}

std::string Format(const char* AFormat, ...) {
  va_list ap;
  va_start(ap, AFormat);
  std::string out = FormatV(AFormat, ap);
  va_end(ap);
  return out;
}

}  // namespace tovik
