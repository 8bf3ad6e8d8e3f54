#include "records/TovikHistory.h"

#include <cerrno>

#include "base/TovikBytes.h"
#include "base/TovikFiles.h"
#include "base/TovikIni.h"
#include "base/TovikText.h"

namespace tovik {

namespace {

std::string DigitsOf(std::string_view id) {
  std::string digits;
  for (char c : id)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

const std::string& SavedName(const std::map<std::string, std::string>& names, std::string_view id) {
  static const std::string none;
  const auto it = names.find(DigitsOf(id));
  return it == names.end() ? none : it->second;
}

// The role column as the file has it.
std::string RoleText(const THistoryRecord& ARecord) { return ARecord.Row.IsViewer ? "Helper" : "Helped"; }

// Newest first, with the role filter: the records a list or an export shows.
template <typename F>
void ForShownRecords(const std::vector<THistoryRecord>& records, bool onlyHelper, F&& each) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (onlyHelper && !it->Row.IsViewer) continue;
    each(*it);
  }
}

}  // namespace

std::vector<THistoryRecord> ParseSessionsCsv(std::string_view text) {
  std::vector<THistoryRecord> records;
  bool first = true;
  ForEachPiece(text, '\n', [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {  // the header, or the partial line a read from the middle starts with
      first = false;
      return;
    }
    if (auto record = ParseSessionsLine(line)) records.push_back(std::move(*record));
  });
  return records;
}

TFileResult ReadSessionsFile(const std::string& path, std::vector<THistoryRecord>& out, std::size_t maxBytes) {
  out.clear();
  TFile file;
  if (TFileResult r = TFile::OpenRead(path, TLinks::lkFollow, false, file); !r) {
    if (r.Errno == ENOENT) return TFileResult::Success();
    return TFileResult::FromErrno(r.Errno, path);
  }
  TFileInfo info;
  if (TFileResult r = file.Info(info); !r) return TFileResult::FromErrno(r.Errno, path);
  if (info.Kind != TFileInfo::fkFile) return TFileResult::Fail(EINVAL, path + ": not a regular file");
  const auto size = static_cast<std::size_t>(info.Size);
  const bool tail = size > maxBytes;
  const std::size_t want = tail ? maxBytes : size;
  const std::uint64_t start = tail ? size - maxBytes : 0;
  std::string text(want, '\0');
  std::size_t got = 0;  // less when the file shrank while we read it
  if (TFileResult r = file.ReadAt(text.data(), want, start, &got); !r) return TFileResult::FromErrno(r.Errno, path);
  text.resize(got);
  out = ParseSessionsCsv(text);
  return TFileResult::Success();
}

std::vector<THistoryListRow> BuildHistoryList(const std::vector<THistoryRecord>& records,
                                              const std::map<std::string, std::string>& names,
                                              bool onlyHelper) {
  std::vector<THistoryListRow> rows;
  rows.reserve(records.size());
  ForShownRecords(records, onlyHelper, [&](const THistoryRecord& f) {
    THistoryListRow row;
    row.Start = f.Row.Start.Local;
    row.Minutes = std::to_string(f.Minutes);
    row.Role = RoleText(f);
    row.ID = FormatID(f.Row.PartnerID);
    const std::string& saved = SavedName(names, f.Row.PartnerID);
    row.Name = saved.empty() ? f.Row.Partner : saved;
    const auto pc = SplitView(f.Row.RemotePC, '|');
    if (pc.size() >= 2) row.Computer = std::string(pc[0]) + " (" + std::string(pc[1]) + ")";
    row.FilesSent = std::to_string(f.Row.FilesSent);
    row.FilesReceived = std::to_string(f.Row.FilesReceived);
    row.Chats = std::to_string(f.Row.Chats);
    rows.push_back(std::move(row));
  });
  return rows;
}

const std::vector<std::string>& HistoryExportHeaders() {
  static const std::vector<std::string> headers = {
      "Start", "End",  "Minutes", "Role",       "Tovik ID",       "Saved name",   "Partner name",
      "Computer", "User", "Windows", "Files sent", "Files received", "Chat messages"};
  return headers;
}

bool HistoryExportColumnIsNumeric(std::size_t column) {
  return column == 2 || column == 10 || column == 11 || column == 12;
}

std::vector<std::vector<std::string>> BuildHistoryExport(const std::vector<THistoryRecord>& records,
                                                         const std::map<std::string, std::string>& names,
                                                         bool onlyHelper) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(records.size());
  ForShownRecords(records, onlyHelper, [&](const THistoryRecord& f) {
    const auto pc = SplitView(f.Row.RemotePC, '|');
    auto part = [&](std::size_t i) { return i < pc.size() ? std::string(pc[i]) : std::string(); };
    rows.push_back({f.Row.Start.Local, f.Row.End.Local, std::to_string(f.Minutes), RoleText(f),
                    FormatID(f.Row.PartnerID), SavedName(names, f.Row.PartnerID), f.Row.Partner, part(0), part(1),
                    part(2), std::to_string(f.Row.FilesSent), std::to_string(f.Row.FilesReceived),
                    std::to_string(f.Row.Chats)});
  });
  return rows;
}

std::string ProposedExportName(int year, int month, int day) {
  return Format("Tovik sessions %04d-%02d-%02d.xlsx", year, month, day);
}

}  // namespace tovik
