// Fakes of the records' interfaces: the network client as reports and feedback see it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "records/TovikSessionReport.h"

namespace tovik::test {

// The relay link as told: up or down, with a relay key; records every line sent and hands it on to
// OnSend when set (a test that talks to a real relay forwards it there).
struct TFakeReportLink : IReportLink {
  bool Up = true;            // the relay channel exists and this PC has an ID
  std::string Key = "K";     // the connected relay's key fingerprint
  std::vector<std::string> Lines;
  std::function<void(const std::string&)> OnSend;
  bool HasChannel() const override { return Up; }
  bool CanSend() const override { return Up; }
  std::string RelayKey() const override { return Key; }
  void SendLine(const std::string& line) override {
    Lines.push_back(line);
    if (OnSend) OnSend(line);
  }
};

}  // namespace tovik::test
