// The text toolkit: pieces, lines and words; checked numbers; formatting that is never cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/TovikText.h"

namespace tovik {
namespace {

using V = std::vector<std::string_view>;

TEST(TextSplit, PiecesKeepEmptiesAndTheLastPieceTakesTheRest) {
  struct Case {
    const char* Text;
    char Sep;
    std::size_t Max;
    V Want;
  };
  const Case cases[] = {
      {"", ';', SIZE_MAX, {""}},
      {"a", ';', SIZE_MAX, {"a"}},
      {"a;;b", ';', SIZE_MAX, {"a", "", "b"}},
      {";", ';', SIZE_MAX, {"", ""}},
      {"a|b|", '|', SIZE_MAX, {"a", "b", ""}},
      {"a;b;c", ';', 2, {"a", "b;c"}},
      {"a;b;c", ';', 3, {"a", "b", "c"}},
      {"a;b;c", ';', 1, {"a;b;c"}},
      {"a;b;c;d;e", ';', 5, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitView(c.Text, c.Sep, c.Max), c.Want) << c.Text << " max " << c.Max;

  std::vector<std::string_view> each;
  ForEachPiece("a;;b;", ';', [&](std::string_view p) { each.push_back(p); });
  EXPECT_EQ(each, SplitView("a;;b;", ';'));
  EXPECT_EQ(ToStrings(SplitView("x y", ' ')), (std::vector<std::string>{"x", "y"}));
}

TEST(TextSplit, LinesEndAtCrLfLfOrCrAndEmptyOnesAreKeptOrSkipped) {
  struct Case {
    const char* Text;
    V Keep, Skip;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {"a"}},
      {"a\r\n", {"a"}, {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}, {"a", "b"}},
      {"\n\r", {"", ""}, {}},
      {"a\r\r\nb", {"a", "", "b"}, {"a", "b"}},
      {"\r\n\r\nx\r\n", {"", "", "x"}, {"x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitLines(c.Text), c.Keep) << testing::PrintToString(std::string(c.Text));
    EXPECT_EQ(SplitLines(c.Text, TEmptyLines::elSkip), c.Skip) << testing::PrintToString(std::string(c.Text));
  }
}

TEST(TextSplit, WordsAreBetweenRunsOfSpacesAndTabs) {
  struct Case {
    const char* Text;
    V Want;
  };
  const Case cases[] = {
      {"", {}}, {" \t ", {}}, {"/tray", {"/tray"}}, {"  /tray\t\t/noadmin  x ", {"/tray", "/noadmin", "x"}},
      {"a\nb", {"a\nb"}},  // only spaces and tabs part words
  };
  for (const Case& c : cases) EXPECT_EQ(SplitBlanks(c.Text), c.Want) << c.Text;
}

TEST(TextNumbers, DigitsOnlyUpToTheMaximum) {
  struct Case {
    const char* Text;
    TNumberRule Rule;
    std::optional<std::uint64_t> Want;
  };
  const Case cases[] = {
      {"0", {}, 0},
      {"007", {}, 7},
      {"18446744073709551615", {}, UINT64_MAX},
      {"18446744073709551616", {}, std::nullopt},
      {"99999999999999999999", {}, std::nullopt},
      {"", {}, std::nullopt},
      {"+5", {}, std::nullopt},
      {"-1", {}, std::nullopt},
      {"-0", {}, std::nullopt},
      {" 5", {}, std::nullopt},
      {"5 ", {}, std::nullopt},
      {"1,000", {}, std::nullopt},
      {"0x10", {}, std::nullopt},
      {"1e3", {}, std::nullopt},
      {"65535", {.Max = 65535}, 65535},
      {"65536", {.Max = 65535}, std::nullopt},
      {"0000000000000000000000000065535", {.Max = 65535}, 65535},  // any number of leading zeros
      {"123", {.MaxLength = 2}, std::nullopt},
      {"ff", {.Base = 16}, 255},
      {"FFFFFFFF", {.Max = UINT32_MAX, .Base = 16}, UINT32_MAX},
      {"100000000", {.Max = UINT32_MAX, .Base = 16}, std::nullopt},
      {"fg", {.Base = 16}, std::nullopt},
      {"ff", {}, std::nullopt},
      // Clamped: as much as allowed, however far above; anything but digits is still none.
      {"99999999999999999999999999", {.Max = 100, .Clamp = true}, 100},
      {"101", {.Max = 100, .Clamp = true}, 100},
      {"99", {.Max = 100, .Clamp = true}, 99},
      {"999999999999999999999x", {.Max = 100, .Clamp = true}, std::nullopt},
      {"-5", {.Max = 100, .Clamp = true}, std::nullopt},
      {"12345", {.Max = 100, .MaxLength = 4, .Clamp = true}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.Text, c.Rule), c.Want) << c.Text;
}

TEST(TextNumbers, DecimalFieldsAreOneToTwentyDigits) {
  struct Case {
    const char* Text;
    std::uint64_t Max;
    std::optional<std::uint64_t> Want;
  };
  const Case cases[] = {
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"-1", UINT64_MAX, std::nullopt},
      {"", UINT64_MAX, std::nullopt},
      {"99999999999999999999", UINT64_MAX, std::nullopt},
      {"00000000000000000001", UINT64_MAX, 1},
      {"000000000000000000001", UINT64_MAX, std::nullopt},  // 21 characters
      {"+1", UINT64_MAX, std::nullopt},
      {"1 ", UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.Text, c.Max), c.Want) << c.Text;
}

TEST(TextFormat, WritesWhatPrintfWouldAndNeverCuts) {
  EXPECT_EQ(Format("build %d found", 1234), "build 1234 found");
  EXPECT_EQ(Format("%s, sent %d tiles (W=%d H=%d)", "gpu", 3, 1920, 1080), "gpu, sent 3 tiles (W=1920 H=1080)");
  EXPECT_EQ(Format("%%"), "%");
  EXPECT_EQ(Format("%s", ""), "");
  // Results longer than any stack buffer a formatter might use come out whole.
  for (const std::size_t n : {255u, 256u, 511u, 512u, 4000u}) {
    const std::string text(n, 'x');
    const std::string out = Format("<%s>", text.c_str());
    EXPECT_EQ(out.size(), n + 2) << n;
    EXPECT_EQ(out, "<" + text + ">") << n;
  }
}

}  // namespace
}  // namespace tovik
