// Desktop broker connection: any bytes from a client must not crash; every reply is one whole reply
// (5-byte header, length as stated, never over the limit); capture and input reach the display only
// after an allow on the connection, with an area that is empty or one of the display's monitors.
#include <cstdint>
#include <cstdlib>

#include "service/TovikBroker.h"
#include "tests/support/ServiceFakes.h"

using namespace tovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test::TFakeBrokerDesktop desk;
  desk.Mons = {{"A", {0, 0, 640, 480}, true}, {"B", {640, 0, 800, 600}, false}};
  desk.CaptureReply = [](bool AFull) { return TBytes(AFull ? 300 : 0, 7); };
  bool allowed = false;
  using TCall = test::TFakeBrokerDesktop::TCall;
  desk.OnCall = [&allowed](TCall ACall) {
    if (!allowed && (ACall == TCall::cCapture || ACall == TCall::cInput)) std::abort();
  };
  TBrokerConnection conn(desk, nullptr);
  std::size_t pos = 0;
  while (conn.Want() > 0 && pos + conn.Want() <= size) {
    const std::size_t n = conn.Want();
    allowed = conn.Allowed();
    const TBytes reply = conn.Take(TByteView(data + pos, n));
    pos += n;
    allowed = conn.Allowed();
    for (const TRect& area : desk.Areas) {
      bool known = area.Empty();
      for (const auto& m : desk.Mons) known = known || m.Rect == area;
      if (!known) std::abort();
    }
    desk.Areas.clear();
    desk.Injected.clear();
    if (reply.empty()) continue;
    if (reply.size() < kBrokerHeaderBytes || reply[0] > 1) std::abort();
    const TBrokerHeader h = DecodeBrokerHeader(reply.data());
    if (h.Length > kBrokerMaxPayload || h.Length != reply.size() - kBrokerHeaderBytes) std::abort();
    if (h.Kind == bsRefused && h.Length != 0) std::abort();
  }
  return 0;
}
