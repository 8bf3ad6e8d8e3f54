#include "app/TovikMainClient.h"

#include <stdexcept>

namespace tovik {

namespace {

// The client as the logic sees it. The ID's time left is read at the time the logic asks for (it shows
// it every second), not at the client's last run.
class THostSeam final : public IMainClient {
 public:
  explicit THostSeam(TTovikClient& AClient) : C(AClient) {}
  std::string MyID() const override { return C.MyID(); }
  TTovikState State() const override { return C.State(); }
  bool IDPinned() const override { return C.IDPinned(); }
  std::int64_t IDSecondsLeft(TTick ANow) const override { return C.IDSecondsLeft(ANow); }
  bool RelaySecure() const override { return C.RelaySecure(); }
  bool RelayBlocked() const override { return C.RelayBlocked(); }
  std::string PartnerID() const override { return C.PartnerID(); }
  std::string PartnerName() const override { return C.PartnerName(); }
  std::string CheckNumber() const override { return C.CheckNumber(); }
  void ConnectTo(const std::string& AID) override { C.ConnectTo(AID); }
  void Disconnect() override { C.Disconnect(); }
  void PinID(const std::string& AID, const std::string& ASecret) override { C.PinID(AID, ASecret); }
  void UnpinID() override { C.UnpinID(); }
  void SendText(const std::string& AText) override { C.SendText(AText); }
  void SetUnattended(bool AOn) override { C.SetUnattended(AOn); }

 private:
  TTovikClient& C;
};

}  // namespace

TMainClientHost::TMainClientHost(std::unique_ptr<INetBackend> ABackend, const TRelayEndpoint& ARelay,
                                 ITimedDriver& ADriver)
    : FDriver(ADriver), FBackend(std::move(ABackend)) {
  if (!FBackend) throw std::invalid_argument("TMainClientHost needs a network backend");
  FClient = std::make_unique<TTovikClient>(*FBackend, ARelay.Host, static_cast<std::uint16_t>(ARelay.Port),
                                           ARelay.Key);
  FSeam = std::make_unique<THostSeam>(*FClient);
}

TMainClientHost::~TMainClientHost() {
  Unwire();
  FOnDriver.Reset();
  FSeam.reset();
  FClient.reset();  // ends a live peer link with BYE and says BYE to the relay
  FBackend.reset();
}

THooks TMainClientHost::Wire(TMainLogic& ALogic, TWindowHooks AHooks) {
  TTovikClient& c = *FClient;
  TMainLogic* logic = &ALogic;
  const auto after = [changed = std::move(AHooks.Changed)] {
    if (changed) changed();
  };
  c.SetUnattended(logic->Unattended());
  THooks hooks;
  hooks.Event(c.OnID, [logic, after] {
    logic->OnID();
    after();
  });
  hooks.Event(c.OnConnected, [logic, after] {
    logic->OnConnected();
    after();
  });
  hooks.Event(c.OnDisconnected, [logic, after] {
    logic->OnDisconnected();
    after();
  });
  hooks.Event(c.OnFailed, [logic, after](const std::string& r) {
    logic->OnFailed(r);
    after();
  });
  hooks.Event(c.OnMessage, [logic](const std::string& t) { logic->OnMessage(t); });
  hooks.Event(c.OnLog, [log = std::move(AHooks.Log)](const std::string& t) {
    if (log) log(t);
  });
  hooks.Event(c.OnRelayKeyPinned, [logic](const std::string& k) { logic->OnRelayKeyPinned(k); });
  hooks.Event(c.OnRelayStatus, [logic, shown = std::move(AHooks.RelayStatus)](const std::string& t) {
    logic->OnRelayStatus(t);
    if (shown) shown();
  });
  hooks.Event(c.OnPin, [logic](bool ok, const std::string& v) { logic->OnPin(ok, v); });
  return hooks;
}

void TMainClientHost::Unwire() {
  if (!FClient) return;
  FClient->ClearEvents();
}

bool TMainClientHost::Start(std::string& AError) {
  // Data that arrives makes the driver run the client at once.
  FClient->SetRxWake([driver = &FDriver] { driver->Wake(); });
  try {
    FClient->Start(FDriver.Now());
  } catch (const std::exception& e) {
    AError = e.what();
    return false;
  }
  FOnDriver = THook::Timed(FDriver, *FClient);
  return true;
}

}  // namespace tovik
