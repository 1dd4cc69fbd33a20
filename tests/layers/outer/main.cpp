#include "base/text.hpp"
#include "core/odbc.hpp"
#include "deployment.hpp"

// Uses the ODBC layer, so the library's connection code (and its connect
// watch) is linked into this program as into any other that uses it.
int main() { return lumra::ascii_lower("OK") == "ok" && lumra::odbc::connection_budget() > 0 ? 0 : 1; }
