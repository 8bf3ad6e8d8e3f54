#include "service/TovikAgentLaunch.h"

#include <algorithm>

namespace tovik {

std::vector<std::string> SplitProcessArgs(std::string_view ACommandLine) {
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < ACommandLine.size() && args.size() < kMaxProcessArgs) {
    const std::size_t end = ACommandLine.find('\0', at);
    args.emplace_back(ACommandLine.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return args;
}

std::string XAuthorityFor(const std::vector<std::vector<std::string>>& AProcessArgs, const std::string& ADisplay) {
  if (ADisplay.empty()) return {};
  for (const auto& args : AProcessArgs) {
    if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), ADisplay) == args.end()) continue;
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
      if (args[i] == "-auth") return args[i + 1];
  }
  return {};
}

std::vector<std::string> AgentEnvironment(const std::vector<std::string>& AServiceEnv, const TSeatSession& ASession,
                                          const std::string& AAuthority) {
  const std::string session = std::string(kAgentSessionVariable) + "=";
  std::vector<std::string> env;
  for (const std::string& v : AServiceEnv)
    if (!v.starts_with("DISPLAY=") && !v.starts_with("XAUTHORITY=") && !v.starts_with(session)) env.push_back(v);
  env.push_back("DISPLAY=" + ASession.Display);
  if (!AAuthority.empty()) env.push_back("XAUTHORITY=" + AAuthority);
  env.push_back(session + ASession.Id);
  return env;
}

}  // namespace tovik
