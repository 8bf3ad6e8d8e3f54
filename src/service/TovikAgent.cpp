#include "service/TovikAgent.h"

#include <exception>

#include "base/TovikBytes.h"

namespace tovik {

namespace {

std::string ActiveId(const TSeatState& ASeat) { return ASeat.Active ? ASeat.Active->Id : std::string(); }

}  // namespace

void RunAgentMain(const TAgentSetup& ASetup) {
  const TServiceLogFn& log = ASetup.Log;
  const std::string& own = ASetup.OwnSession;
  if (own.empty()) {
    log("Agent could not read its session id");
    return;
  }
  log("Desktop broker started in session " + EscapeForLog(own, 64));
  std::unique_ptr<IBrokerServer> server = ASetup.MakeServer();
  try {
    for (int round = 0;; ++round) {
      const TSeatState seat = ASetup.Logind->ReadSeat();
      if (ActiveId(seat) != own) break;
      if (!server->Running() && round % kAgentServerRetryRounds == 0) server = ASetup.MakeServer();
      server->SetUsers(seat.Uids);
      if (ASetup.Wait->Wait(nullptr, kAgentRoundMs)) break;
    }
  } catch (const std::exception& e) {
    log(std::string("Desktop broker error: ") + e.what());
  }
  server.reset();
  // Asked to stop by the service: say which session is active now, not at the last round.
  const std::string activeNow = ActiveId(ASetup.Logind->ReadSeat());
  log("Desktop broker in session " + EscapeForLog(own, 64) + " exiting (active session now " +
      (activeNow.empty() ? std::string("none") : EscapeForLog(activeNow, 64)) + ")");
}

}  // namespace tovik
