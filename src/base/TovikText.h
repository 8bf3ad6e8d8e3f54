// The text toolkit every layer uses: splitting into pieces, lines and words; unsigned numbers read
// with a checked grammar (digits only, a maximum, no overflow); printf-style formatting into a string
// of whatever length it needs. Protocol lines, files and settings read through these, so that one
// rule holds wherever a piece of text is split or a number is read.
//
// Pure functions; no I/O. Any thread. The split functions return views into their text: the text
// must outlive them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// ---- Splitting --------------------------------------------------------------------------------------

// The pieces between the separators, empty ones kept: n separators give n + 1 pieces, so "" gives one
// empty piece. With AMaxPieces (at least 1), the last piece is the rest of the text, separators and all.
std::vector<std::string_view> SplitView(std::string_view AText, char ASep, std::size_t AMaxPieces = SIZE_MAX);

// The same pieces as SplitView, handed to AEach (called as AEach(std::string_view)) in order without a
// list of them: for a large text, such as a whole file, whose pieces need not be kept.
template <class F>
void ForEachPiece(std::string_view AText, char ASep, F&& AEach) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = AText.find(ASep, from);
    if (at == std::string_view::npos) {
      AEach(AText.substr(from));
      return;
    }
    AEach(AText.substr(from, at - from));
    from = at + 1;
  }
}

// Whether SplitLines keeps the empty lines.
enum class TEmptyLines { elKeep, elSkip };
// The lines of a text. A line ends at CR LF, at LF or at a CR alone; the last line needs no end, and a
// line end at the very end opens no further line ("a\r\n" is one line, "" none).
std::vector<std::string_view> SplitLines(std::string_view AText, TEmptyLines AEmpty = TEmptyLines::elKeep);

// The words between runs of blanks (spaces and tabs); never an empty word.
std::vector<std::string_view> SplitBlanks(std::string_view AText);

// The pieces as strings of their own.
std::vector<std::string> ToStrings(const std::vector<std::string_view>& APieces);

// ---- Numbers ----------------------------------------------------------------------------------------

// How ParseNumber reads a number.
struct TNumberRule {
  std::uint64_t Max = UINT64_MAX;      // the largest number taken
  std::size_t MaxLength = SIZE_MAX;    // the most characters taken, leading zeros included
  unsigned Base = 10;                  // 10, or 16 (digits 0-9, a-f, A-F)
  bool Clamp = false;                  // a number above Max (however large) reads as Max instead of none
};

// An unsigned number written with digits only: no sign, blank, prefix or grouping. None for an empty
// text, any other character, more than MaxLength characters, or a number above Max (unless Clamp).
std::optional<std::uint64_t> ParseNumber(std::string_view AText, const TNumberRule& ARule = {});

// The decimal numbers of the wire and of our files: 1 to 20 digits and nothing else, at most AMax.
std::optional<std::uint64_t> ParseDecimal(std::string_view AText, std::uint64_t AMax = UINT64_MAX);

// ---- Formatting -------------------------------------------------------------------------------------

// printf into a string as long as the result needs: never cut. The compiler checks the arguments against
// the format. An encoding error gives an empty string.
std::string Format(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* AFormat, va_list AArgs) __attribute__((format(printf, 1, 0)));

}  // namespace tovik
