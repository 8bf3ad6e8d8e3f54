// The agent's process ("tovik /agent", root, on the X display of one seat0 session): its main loop.
//
// The agent serves the desktop broker (IBrokerServer) to the owners of the seat's sessions for as long
// as the active session of seat0 is the one it was started in (kAgentSessionVariable); a server that
// ended is started again every kAgentServerRetryRounds rounds. It leaves when the active session
// changes or it is asked to stop, and says which session is active then. The platform adapter
// (platform/linux/ServiceModes_systemd.cpp) supplies logind, the waiting and the socket server; tests
// run the loop on virtual time.
//
// Threads: the calling thread only (the server serves on threads of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/TovikServiceHost.h"

namespace tovik {

// One round of the agent's loop, and how many rounds pass before a server that ended is started again.
inline constexpr int kAgentRoundMs = 1000;
inline constexpr int kAgentServerRetryRounds = 5;

// The desktop broker's server as the agent runs it (Unix sockets on Linux: TBrokerSocketServer).
class IBrokerServer {
 public:
  // Stops serving and removes its sockets.
  virtual ~IBrokerServer() = default;
  // The users to serve (owners of sessions on seat0). Any thread.
  virtual void SetUsers(const std::vector<std::uint32_t>& AUids) = 0;
  // False once it has ended (it could not start, or failed).
  virtual bool Running() const = 0;
};

struct TAgentSetup {
  // Both must outlive the call; Wait (called without an agent process) is not used without OwnSession.
  ILogind* Logind = nullptr;
  IServiceWait* Wait = nullptr;
  // The session the agent was started in (kAgentSessionVariable); empty when it was not given.
  std::string OwnSession;
  // The service log; must be safe to call from any thread (the server logs on its own).
  TServiceLogFn Log;
  // Starts a server (called again for one that ended).
  std::function<std::unique_ptr<IBrokerServer>()> MakeServer;
};

// Runs the agent until its session is no longer the active one or it is asked to stop.
void RunAgentMain(const TAgentSetup& ASetup);

}  // namespace tovik
