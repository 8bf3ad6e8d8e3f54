// The Excel workbook read back by a spreadsheet library (the system's Python with openpyxl, a process:
// the io label).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "records/TovikHistory.h"
#include "records/TovikXlsx.h"
#include "tests/base/TestTempDir.h"

namespace tovik {
namespace {

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) (out += d[c >> 4]) += d[c & 15];
  return out;
}

// The workbook opened by a spreadsheet library gives back every value (text as UTF-8 after the repair
// of invalid bytes), and each part is well-formed XML.
TEST(XlsxBook, SpreadsheetLibraryReadsTheSameValues) {
  test::TTempDir dir;
  std::vector<std::string> a = {"2026-01-02 10:00", "2026-01-02 10:15", "15", "Helper", "123 456 789", "Mum",
                                "A&B<C>\"", "PC", "ann", "Linux", "0", "2", "7"};
  std::vector<std::string> b = {"s", "e", "", "Helped", "x", "", std::string("ctl\x01name\x1F", 10),
                                "caf\xC3\xA9 \xF0\x9F\x98\x80", "bad\xFF", "_x0041_", "+3", "1.5", "-2"};
  const std::vector<std::vector<std::string>> rows = {a, b};
  const TXlsxSheet sheet{"Sessions", HistoryExportHeaders(), &rows, &HistoryExportColumnIsNumeric};
  const std::string path = dir / "book.xlsx";
  ASSERT_TRUE(WriteXlsxFile(path, sheet).Ok());
  std::string expected;
  auto add = [&](const std::vector<std::string>& row, bool header) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) expected += ' ';
      const auto n = header ? std::nullopt : XlsxInteger(row[c]);
      if (n && HistoryExportColumnIsNumeric(c))
        expected += "#" + std::to_string(*n);
      else
        expected += "s" + Hex(row[c] == "bad\xFF" ? std::string("bad\xEF\xBF\xBD") : row[c]);
    }
    expected += '\n';
  };
  add(HistoryExportHeaders(), true);
  add(a, false);
  add(b, false);
  test::WriteFile(dir / "expected.txt", expected);
  const std::string cmd =
      std::string(TOVIK_XLSX_CHECK) + " '" + path + "' '" + (dir / "expected.txt") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
}  // namespace tovik
