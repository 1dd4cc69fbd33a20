// The INI reader takes whatever bytes sit in Tramor.INI and Lumra.ini.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/config.hpp"
#include "base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = lumra::decode_text_bytes(std::string(reinterpret_cast<const char*>(data), size));
  lumra::IniMap ini = lumra::parse_ini(text);
  (void)lumra::lumra_ini_value(ini, "token");
  return 0;
}
