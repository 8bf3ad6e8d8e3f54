// Fakes of the service's interfaces: the display a desktop broker serves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "service/TovikBroker.h"

namespace tovik::test {

// A display with the monitors it is given. Records every area set, capture, input and marker change;
// a capture answers CaptureReply(AFull) when set, else Update. OnCall (when set) sees each call first,
// for checks at the moment of the call. Not thread-safe: one connection's thread uses it, and the test
// reads what it recorded between requests or after that thread ends.
struct TFakeBrokerDesktop final : IBrokerDesktop {
  enum class TCall { cSetArea, cCapture, cInput, cMarker };
  std::vector<TMonitorInfo> Mons{{"A", {0, 0, 1920, 1080}, true}, {"B", {1920, 0, 1280, 1024}, false}};
  TBytes Update = BytesOf("tiles");
  std::function<TBytes(bool AFull)> CaptureReply;
  std::function<void(TCall ACall)> OnCall;

  std::vector<TRect> Areas;
  std::vector<TInputEvent> Injected;
  std::vector<bool> Markers;
  int Captures = 0;

  std::vector<TMonitorInfo> Monitors() override { return Mons; }
  void SetArea(const TRect& AArea) override {
    Seen(TCall::cSetArea);
    Areas.push_back(AArea);
  }
  TBytes CaptureUpdate(bool AFull) override {
    Seen(TCall::cCapture);
    ++Captures;
    return CaptureReply ? CaptureReply(AFull) : Update;
  }
  void InjectInput(const TInputEvent& AEvent) override {
    Seen(TCall::cInput);
    Injected.push_back(AEvent);
  }
  void ShowHelpedMarker(bool AOn) override {
    Seen(TCall::cMarker);
    Markers.push_back(AOn);
  }

 private:
  void Seen(TCall ACall) {
    if (OnCall) OnCall(ACall);
  }
};

}  // namespace tovik::test
