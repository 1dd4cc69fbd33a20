file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}
"// Generated from ${IN}.
#include <string_view>
namespace lumra::embedded {
namespace { const unsigned char data[] = {${bytes} 0x00}; }
std::string_view ${SYMBOL}() { return {reinterpret_cast<const char*>(data), ${size}}; }
}
")
