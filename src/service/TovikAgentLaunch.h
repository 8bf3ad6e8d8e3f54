// Starting the agent ("tovik /agent") in a session of seat0, without I/O: which X server's authority
// file the agent needs and what its environment holds. The launcher that starts and watches the
// process (IAgentLauncher) is a platform backend (platform/linux/AgentLaunch_linux.cpp).
//
// Threads: any; the functions have no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/TovikServiceHost.h"

namespace tovik {

// The agent's switch, and the variable that tells the agent the session it serves.
inline constexpr std::string_view kAgentSwitch = "/agent";
inline constexpr std::string_view kAgentSessionVariable = "TOVIK_AGENT_SESSION";
// At most this many arguments of a process are looked at.
inline constexpr std::size_t kMaxProcessArgs = 64;

// A process's arguments from its NUL-separated command line (/proc/<pid>/cmdline on Linux); at most
// kMaxProcessArgs.
std::vector<std::string> SplitProcessArgs(std::string_view ACommandLine);

// The X server's authority file for ADisplay: the "-auth" argument of the X server process whose
// arguments name the display. AProcessArgs: the arguments of each process (argv[0] first).
std::string XAuthorityFor(const std::vector<std::vector<std::string>>& AProcessArgs, const std::string& ADisplay);

// The agent's environment: the service's own ("NAME=value" each) without DISPLAY, XAUTHORITY and
// TOVIK_AGENT_SESSION, then DISPLAY of ASession, XAUTHORITY=AAuthority (when there is one) and
// TOVIK_AGENT_SESSION with the session's id.
std::vector<std::string> AgentEnvironment(const std::vector<std::string>& AServiceEnv, const TSeatSession& ASession,
                                          const std::string& AAuthority);

}  // namespace tovik
