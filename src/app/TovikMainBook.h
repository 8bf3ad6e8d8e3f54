// The main window's saved PCs: the list in the per-user settings file, the sync engine with its
// protected secret and state file, and the adapters that connect the engine to the network client
// and the clock. Qt-free; the window shows the list in a TRecentPicker and opens the sync dialog.
//
// Wiring: the book takes the client's relay lines for the engine (TTovikClient::OnBook) and puts the
// engine (a timed object, as in the simulator's tests) and the list's save retry (once a second) on
// the window's one driver. Its destructor gives up all three before anything of the book goes, so a
// line or a round never reaches a book that is going.
//
// Ownership: TMainBook owns the list, the engine and their stores; the client, the settings store and
// the driver must outlive it. Threads: GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/TovikSettings.h"
#include "app/TovikBookAdapters.h"
#include "base/TovikHooks.h"
#include "base/TovikTimed.h"
#include "book/TovikBook.h"
#include "book/TovikBookSettings.h"
#include "book/TovikProtect.h"
#include "book/TovikRecent.h"

namespace tovik {

// [Recent] of the per-user file through the settings store (which keeps a file that holds secrets
// private).
class TSettingsRecentStore final : public IRecentStore {
 public:
  explicit TSettingsRecentStore(const TSettingsStore& AStore) : FStore(AStore) {}
  std::optional<TIniPairs> ReadSection() override { return IniReadSection(FStore.Paths().UserIni, "Recent"); }
  TFileResult WriteSection(const TIniPairs& AKeys) override { return FStore.WriteSection("Recent", AKeys); }
  std::string Path() const override { return FStore.Paths().UserIni; }

 private:
  const TSettingsStore& FStore;
};

class TMainBook {
 public:
  using TLog = std::function<void(const std::string&)>;
  // ADriver runs the engine and gives it its ticks; AWall gives the stamps of the list's versions.
  // AProtector: how the secret is kept (the platform's, from the composition root); none = the secret is
  // kept in memory only.
  TMainBook(TTovikClient& AClient, const TSettingsStore& AStore, TLog ALog, ITimedDriver& ADriver, TWallClock AWall,
            std::unique_ptr<ISecretProtector> AProtector = nullptr);
  ~TMainBook();
  TMainBook(const TMainBook&) = delete;
  TMainBook& operator=(const TMainBook&) = delete;

  TRecentList& List() { return FList; }
  TBookSync& Sync() { return *FSync; }
  // The window connects to AID: it goes to the top of the saved PCs.
  void Connecting(std::string_view AID) { FList.Add(AID); }

  // The list changed because of the sync (the picker refreshes); the status text changed. Raised from
  // the engine's rounds and relay lines only, never after the book's destructor has begun.
  std::function<void()> OnListChanged;
  std::function<void()> OnStatus;

 private:
  TLog FLog;
  TSettingsRecentStore FRecentStore;
  TRecentList FList;
  std::unique_ptr<ISecretProtector> FProtector;
  TBookSettingsFile FSettings;
  TClientBookRelay FRelay;
  TDriverBookClock FClock;
  std::unique_ptr<TBookSync> FSync;
  TPeriodicTask FSaveRetry;
  THooks FHooks;  // OnBook and the places on the driver: last, so they go first
};

}  // namespace tovik
