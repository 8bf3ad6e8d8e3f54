// The relay bound to 0.0.0.0 in a network namespace of its own (a child process in a user namespace:
// the io and netns labels).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "RelayWirePc.h"
#include "TovikRelayServer.h"

namespace tovik::test {
namespace {

// Writes AText to the file APath; false when it cannot.
bool WriteProcFile(const char* APath, const std::string& AText) {
  const int fd = ::open(APath, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, AText.data(), AText.size()) == static_cast<ssize_t>(AText.size());
  ::close(fd);
  return ok;
}

// Enters a user namespace (mapping this user to root in it) together with a network namespace, so
// that no privilege is needed; a plain network namespace when user namespaces are not allowed
// (enough when running as root).
bool EnterNetNamespace() {
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    WriteProcFile("/proc/self/setgroups", "deny");
    return WriteProcFile("/proc/self/uid_map", "0 " + uid + " 1") &&
           WriteProcFile("/proc/self/gid_map", "0 " + gid + " 1");
  }
  return ::unshare(CLONE_NEWNET) == 0;
}

// Runs `body` in a child process inside a network namespace of its own with only loopback up, so
// that a server may bind 0.0.0.0 without being reachable from anywhere else. The namespace is made
// inside a user namespace, so this runs without root; it skips only where the kernel allows
// neither.
void InOwnNetNamespace(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!EnterNetNamespace()) ::_exit(77);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0) ::close(fd);
    if (!up) ::_exit(77);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot make a network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures printed by the child above";
}

// Bound to 0.0.0.0 on a host with several addresses, the relay answers and forwards from the
// address each client sent to: a client of 127.0.0.2 drops datagrams that come from 127.0.0.1.
TEST(RelayServer, AnswersFromTheAddressEachClientSentTo) {
  InOwnNetNamespace([] {
    TMemoryRelayStore store;
    const TEcdsaKey key = TEcdsaKey::CreateNew();
    TRelayCore core(TRelayConfig{}, store, key);
    TRelayServerOptions opt;
    opt.Listen = "0.0.0.0";
    opt.UdpPort = 0;
    TRelayServer server(opt, core, nullptr);
    std::string err;
    ASSERT_TRUE(server.Open(err)) << err;
    TPump pump = [&] { server.RunOnce(0); };

    TWirePc second(false, server.UdpPort(), pump, INADDR_LOOPBACK + 1);
    TWirePc first(false, server.UdpPort(), pump, INADDR_LOOPBACK);
    PairAndRelay(second, first);
    EXPECT_EQ(core.Stats().Forwarded, 2u);
  });
}

}  // namespace
}  // namespace tovik::test
