// The user account this process runs as, from the system's account database (the password database
// on POSIX systems: base/posix/TovikAccount_posix.cpp). Any thread.
#pragma once

#include <string>

namespace tovik {

// The home folder the account database names for this user; empty when it names none.
std::string AccountHome();
// This user's login name; empty when the database has no entry.
std::string AccountName();

}  // namespace tovik
