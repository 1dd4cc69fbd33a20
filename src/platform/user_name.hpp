// The name of the operating-system user the process runs as. The installation
// records it as the installer, and the migrations as their author when no
// session login is known.
#pragma once
#include <string>

namespace lumra::platform {

// The login name of the effective user (the password database's entry for
// geteuid()); "Unknown" when there is no entry, the name is empty, or it is
// not valid UTF-8. Returned as read: callers quote it where they put it into
// SQL.
std::string user_name();

}  // namespace lumra::platform
