// Reading Sessions.csv into the history list and the export rows.
#include <gtest/gtest.h>

#include <string>

#include "records/TovikHistory.h"
#include "tests/base/TestTempDir.h"

namespace tovik {
namespace {

using test::TTempDir;

const char* kHeader = "Start;End;Minutes;Role;Partner ID;Partner;Remote PC;Files sent;Files received;Chat messages\r\n";

std::string Line(const std::string& start, const std::string& role, const std::string& id, const std::string& name,
                 const std::string& pc = "", const std::string& minutes = "15") {
  return start + ";" + start + ";" + minutes + ";" + role + ";" + id + ";" + name + ";" + pc + ";1;2;3\r\n";
}

class HistoryFile : public ::testing::Test {
 protected:
  std::vector<THistoryRecord> Read(const std::string& text, std::size_t cap = kMaxSessionsCsvBytes) {
    test::WriteFile(Dir / "Sessions.csv", text);
    std::vector<THistoryRecord> records;
    EXPECT_TRUE(ReadSessionsFile(Dir / "Sessions.csv", records, cap).Ok());
    return records;
  }
  TTempDir Dir;
};

TEST_F(HistoryFile, ListIsNewestFirstWithFormattedIdsAndComputer) {
  const auto records = Read(std::string(kHeader) + Line("2026-01-01 10:00", "Helper", "123456789", "Ann", "PC1|ann|Linux") +
                            "short;line\r\n" + Line("2026-01-02 10:00", "Helped", "987654321", "Bob", "onlyone"));
  ASSERT_EQ(records.size(), 2u);
  const auto rows = BuildHistoryList(records, {}, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Start, "2026-01-02 10:00");
  EXPECT_EQ(rows[0].Computer, "");  // one part only
  EXPECT_EQ(rows[1].ID, "123 456 789");
  EXPECT_EQ(rows[1].Name, "Ann");
  EXPECT_EQ(rows[1].Computer, "PC1 (ann)");
  EXPECT_EQ(rows[1].Minutes, "15");
  EXPECT_EQ(rows[1].FilesSent, "1");
  EXPECT_EQ(rows[1].FilesReceived, "2");
  EXPECT_EQ(rows[1].Chats, "3");
}

TEST_F(HistoryFile, OnlyHelperKeepsTheHelpersRowsAndExportFollowsTheList) {
  const auto records = Read(std::string(kHeader) + Line("a", "Helper", "1", "x") + Line("b", "Helped", "2", "y") +
                            Line("c", "Helper", "3", "z", "PC|u|Win 11|extra"));
  const auto rows = BuildHistoryList(records, {}, true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Start, "c");
  EXPECT_EQ(rows[1].Start, "a");
  EXPECT_EQ(rows[0].Role, "Helper");
  const auto out = BuildHistoryExport(records, {}, true);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), kHistoryExportColumns);
  EXPECT_EQ(out[0][7], "PC");
  EXPECT_EQ(out[0][8], "u");
  EXPECT_EQ(out[0][9], "Win 11");
  EXPECT_EQ(out[1][7], "");
  const auto all = BuildHistoryExport(records, {}, false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], (std::vector<std::string>{"b", "b", "15", "Helped", "2", "", "y", "", "", "", "1", "2", "3"}));
}

// The window reads the file through the checked row reader: what it refuses is not shown. The file's
// only writer (SessionsRowLine) writes none of these.
TEST_F(HistoryFile, LinesTheRowReaderRefusesAreSkipped) {
  const std::string good = "2026-01-01 10:00;2026-01-01 10:15;15;Helper;123456789;Ann;PC|ann|Linux;1;2;3";
  struct Case {
    const char* Name;
    std::string Line;
  };
  const Case cases[] = {
      {"role in another case", "a;a;15;helper;1;x;;1;2;3"},
      {"role in capitals", "a;a;15;HELPER;1;x;;1;2;3"},
      {"unknown role", "a;a;15;Viewer;1;x;;1;2;3"},
      {"eleven fields", good + ";extra"},
      {"nine fields", "a;a;15;Helper;1;x;1;2;3"},
      {"minutes not a number", "a;a;x;Helper;1;x;;1;2;3"},
      {"minus zero", "a;a;-0;Helper;1;x;;1;2;3"},
      {"plus sign", "a;a;15;Helper;1;x;;+1;2;3"},
      {"blank in a count", "a;a;15;Helper;1;x;;1; 2;3"},
      {"count above an int", "a;a;15;Helper;1;x;;1;2;2147483648"},
      {"empty count", "a;a;15;Helper;1;x;;1;;3"},
  };
  for (const Case& c : cases) {
    const auto records = Read(std::string(kHeader) + good + "\r\n" + c.Line + "\r\n" + good + "\n");
    EXPECT_EQ(records.size(), 2u) << c.Name;
  }
  const auto records = Read(std::string(kHeader) + good + "\r\n\r\n" + good);
  ASSERT_EQ(records.size(), 2u);  // an empty line is skipped, the last line needs no line end
  EXPECT_EQ(records[1].Row.Partner, "Ann");
  EXPECT_EQ(records[1].Row.Chats, 3);
}

TEST_F(HistoryFile, SavedNamesWinOverTheRecordedName) {
  const std::map<std::string, std::string> names = {{"123456789", "Mum's laptop"}};
  const auto records = Read(std::string(kHeader) + Line("a", "Helper", "123456789", "Recorded") +
                            Line("b", "Helper", "555000111", "Kept"));
  const auto rows = BuildHistoryList(records, names, false);
  EXPECT_EQ(rows[1].Name, "Mum's laptop");
  EXPECT_EQ(rows[0].Name, "Kept");
  const auto out = BuildHistoryExport(records, names, false);
  EXPECT_EQ(out[1][5], "Mum's laptop");
  EXPECT_EQ(out[1][6], "Recorded");
  EXPECT_EQ(out[0][5], "");
}

TEST_F(HistoryFile, MissingFileIsAnEmptyHistory) {
  std::vector<THistoryRecord> records(1);
  EXPECT_TRUE(ReadSessionsFile(Dir / "none.csv", records).Ok());
  EXPECT_TRUE(records.empty());
}

// A file above the cap is read from its end: the newest sessions stay, the partial first line goes.
TEST_F(HistoryFile, OversizedFileIsReadFromItsEnd) {
  std::string text = kHeader;
  for (int i = 0; i < 1000; ++i) text += Line("row" + std::to_string(i), "Helper", "1", "n");
  const auto records = Read(text, 4096);
  ASSERT_FALSE(records.empty());
  EXPECT_LT(records.size(), 1000u);
  EXPECT_EQ(records.back().Row.Start.Local, "row999");
  for (const auto& r : records) {  // no half line taken
    EXPECT_EQ(r.Row.Start.Local.rfind("row", 0), 0u) << r.Row.Start.Local;
    EXPECT_EQ(r.Row.Start.Local, r.Row.End.Local);
  }
}

TEST(HistoryNames, ProposedExportName) {
  EXPECT_EQ(ProposedExportName(2026, 3, 7), "Tovik sessions 2026-03-07.xlsx");
}

}  // namespace
}  // namespace tovik
