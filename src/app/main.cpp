// Entry point; start-up is assembled here as the subsystems land.
#include <clocale>

#include "core/config.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  lumra::platform::init_executable_path();
  lumra::Config config = lumra::load_config(lumra::platform::exe_folder(), std::nullopt, std::nullopt);
  lumra::init_log(config.debug);
  return 0;
}
