// The surroundings of one part of a host session, for the parts' own tests: a session context over a
// link that keeps what is sent, deferred work run by hand, the session log, and fake session tools.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/TovikSessionContext.h"
#include "session/TovikSessionWire.h"
#include "tests/support/SessionFakes.h"
#include "tests/support/ToolsFakes.h"

namespace tovik::test {

struct TRecordingLink : ISessionLink {
  std::vector<TBytes> Sent;  // every packet, in order
  std::string Partner = "111222333";
  bool Relayed = false;
  TBytes Binding = TBytes(128, 0x5A);
  int Disconnects = 0;
  std::string PartnerID() const override { return Partner; }
  std::string PartnerName() const override { return "Partner PC"; }
  std::string CheckNumber() const override { return "123 456"; }
  std::string PeerAddress() const override { return Relayed ? ":0" : "192.0.2.7:5000"; }
  bool ViaRelay() const override { return Relayed; }
  TBytes KeyBinding() const override { return Binding; }
  void SendData(TByteView d) override { Sent.emplace_back(d.begin(), d.end()); }
  void Disconnect() override { ++Disconnects; }
};

class THostPartContext {
 public:
  explicit THostPartContext(TTick ANow = 1'000'000) {
    TSessionDeps d;
    d.Link = &Link;
    d.Post = [this](std::function<void()> f) { Queue.push_back(std::move(f)); };
    d.Log = [this](const std::string& s) { Log.push_back(s); };
    Ctx = std::make_unique<TSessionContext>(d, ANow);
    Ctx->Tools = std::make_unique<TFakeSessionTools>(Tools);
  }

  TSessionContext& operator*() { return *Ctx; }
  TTick Now() const { return Ctx->Now; }
  void Advance(TTick AMs) { Ctx->SetNow(Ctx->Now + AMs); }

  // Runs the deferred work, including what it defers itself; a disconnect asked for reaches the link.
  void RunQueue() {
    while (!Queue.empty()) {
      auto f = std::move(Queue.front());
      Queue.pop_front();
      f();
    }
  }
  // The messages posted on the session's channel since the last call, as the helper receives them.
  std::vector<TChannelMsg> Posted() {
    const std::size_t from = Link.Sent.size();
    Ctx->PollChannel(false, true);
    std::vector<TChannelMsg> out;
    for (std::size_t i = from; i < Link.Sent.size(); ++i)
      if (!Link.Sent[i].empty() && Link.Sent[i][0] == pkChannelMsg)
        for (TChannelMsg& m : Helper.HandleMsg(Link.Sent[i])) out.push_back(std::move(m));
    return out;
  }
  // The packets of kind AKind sent since the test began.
  std::vector<TBytes> SentOf(std::uint8_t AKind) const {
    std::vector<TBytes> out;
    for (const TBytes& p : Link.Sent)
      if (!p.empty() && p[0] == AKind) out.push_back(p);
    return out;
  }
  bool Logged(const std::string& ALine) const { return HasLine(Log, ALine); }

  TRecordingLink Link;
  std::deque<std::function<void()>> Queue;
  std::vector<std::string> Log;
  std::shared_ptr<TFakeSessionToolsState> Tools = std::make_shared<TFakeSessionToolsState>();
  TMsgChannel Helper;  // the helper's end of the message channel
  std::unique_ptr<TSessionContext> Ctx;
};

}  // namespace tovik::test
