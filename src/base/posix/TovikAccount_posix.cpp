#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "base/TovikAccount.h"

namespace tovik {

namespace {

// The entry of the effective user, read with the reentrant call (any thread).
template <typename F>
std::string FromEntry(F&& AField) {
  std::vector<char> buf(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found) return {};
  const char* value = AField(*found);
  return value ? value : "";
}

}  // namespace

std::string AccountHome() {
  return FromEntry([](const passwd& p) { return p.pw_dir; });
}

std::string AccountName() {
  return FromEntry([](const passwd& p) { return p.pw_name; });
}

}  // namespace tovik
