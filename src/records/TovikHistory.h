// The session history: reading "Sessions.csv" (one line per ended session, written by the session
// tools) into the rows of the history list and of its Excel export.
//
// Sessions.csv is a text file with ";" separated fields, UTF-8 on Linux, lines ending in CR LF (LF
// alone is read too). The first line is a header; every other line is read by ParseSessionsLine
// (session/TovikSessionHistory.h), and a line it refuses is skipped. The file is local but may be
// large or damaged: reads are capped at kMaxSessionsCsvBytes (a larger file is read from its end, so
// the newest sessions stay), and the text fields are taken as text.
//
// Plain functions over values; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/TovikFiles.h"
#include "session/TovikSessionHistory.h"

namespace tovik {

inline constexpr std::size_t kMaxSessionsCsvBytes = 32u * 1024 * 1024;

// One accepted line of Sessions.csv. The Remote PC field is "computer|user|system" on a helper's rows.
using THistoryRecord = TSessionsLine;

// The lines of a Sessions.csv text after the first one that ParseSessionsLine accepts, in file order
// (oldest first). The first line is the header, or the partial line a read from the middle of the file
// starts with: dropped either way.
std::vector<THistoryRecord> ParseSessionsCsv(std::string_view text);

// Reads the file (missing: no records, success). A file above maxBytes is read from its end.
TFileResult ReadSessionsFile(const std::string& path, std::vector<THistoryRecord>& out,
                             std::size_t maxBytes = kMaxSessionsCsvBytes);

// One row of the history list.
struct THistoryListRow {
  std::string Start, Minutes, Role, ID, Name, Computer, FilesSent, FilesReceived, Chats;
};

// Rows of the list (IDs in groups of three, see FormatID): newest first, only the helper's rows (role
// "Helper") when onlyHelper.
std::vector<THistoryListRow> BuildHistoryList(const std::vector<THistoryRecord>& records,
                                              const std::map<std::string, std::string>& names,
                                              bool onlyHelper);

// The export: the 13 column headers and the rows in the list's order and filter.
inline constexpr std::size_t kHistoryExportColumns = 13;
const std::vector<std::string>& HistoryExportHeaders();
std::vector<std::vector<std::string>> BuildHistoryExport(const std::vector<THistoryRecord>& records,
                                                         const std::map<std::string, std::string>& names,
                                                         bool onlyHelper);
// Export columns written as numbers when their text reads as an integer.
bool HistoryExportColumnIsNumeric(std::size_t column);

// "Tovik sessions yyyy-mm-dd.xlsx".
std::string ProposedExportName(int year, int month, int day);

}  // namespace tovik
