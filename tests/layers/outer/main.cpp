#include "base/text.hpp"
#include "deployment.hpp"

int main() { return lumra::ascii_lower("OK") == "ok" ? 0 : 1; }
