// Entry point: detached relaunch, command line, configuration, log, AppState,
// the ERP hand-over thread, then the shell's event loop for good.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "admin/exe_update.hpp"
#include "app/args.hpp"
#include "entry/commands.hpp"
#include "app/instance.hpp"
#include "app/kontext.hpp"
#include "app/runtime.hpp"
#include "app/window.hpp"
#include "core/config.hpp"
#include "base/log.hpp"
#include "deployment.hpp"
#include "platform/file_mask.hpp"
#include "platform/page_restarts.hpp"
#include "platform/paths.hpp"
#include "platform/shell/shell.hpp"
#include "platform/signals.hpp"
#include "platform/spawn.hpp"

namespace {

constexpr const char* kAppId = "app.lumra.Agent";

struct PageSettings {
  std::string url;
  std::optional<std::string> certificate_file;
};

// The remote page's address. Only a test build lets the environment point the
// window at a local test page and trust that page's certificate.
PageSettings page_settings() {
  PageSettings page{std::string(lumra::deployment::main_window_url), std::nullopt};
#if defined(LUMRA_TEST_BUILD) && LUMRA_TEST_BUILD
  if (const char* url = std::getenv("LUMRA_TEST_PAGE_URL"); url && *url) page.url = url;
  if (const char* cert = std::getenv("LUMRA_TEST_PAGE_CERT"); cert && *cert) page.certificate_file = cert;
#endif
  return page;
}

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Command tasks may still be running; nothing of theirs needs tearing down.
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  lumra::platform::init_executable_path();
  lumra::platform::ignore_file_size_signal();
  using namespace lumra;

  std::vector<std::string> args(argv, argv + argc);
  if (wants_detached_relaunch(args)) {
    if (platform::spawn_detached(platform::executable_path(), relaunch_arguments(args))) return 0;
  }
  args = without_detached(std::move(args));
  // After the relaunch, so that the copy keeps the mask the user started it with.
  platform::make_created_files_private();
  // After the relaunch (the copy must still see them), before any thread.
  capture_continuation_from_environment();
  const int failed_page_starts = platform::take_failed_page_starts();

  const std::filesystem::path exe_folder = platform::exe_folder();
  StartupArguments start = startup_arguments(args, exe_folder);
  Config config = load_config(exe_folder, start.database, start.token);
  init_log(config.debug, platform::lumra_data_folder());

  StateHandle state = make_state(config, start.from_command_line);
  if (start.from_command_line) {
    try {
      std::thread(startup_context_thread, config.clone(), state).detach();
    } catch (const std::system_error& e) {
      std::cerr << "Chyba při spuštění Lumra: " << e.what() << std::endl;
      finish(1);
    }
  }

  Runtime runtime;
  std::atomic<shell::Shell*> running_shell{nullptr};
  CommandEnv env;
  env.state = state;
  env.exe_folder = exe_folder;
  env.runtime = &runtime;
  env.request_exit = [&running_shell](int code) {
    if (auto* s = running_shell.load()) s->exit(code);
  };

  PageSettings page = page_settings();
  shell::Settings settings;
  settings.app_id = kAppId;
  settings.product_name = "Lumra";
  settings.icon_name = "lumra";
  // The new version after a self-update takes over from the one still ending.
  settings.replace_running = started_by_update();
#if defined(LUMRA_TEST_BUILD) && LUMRA_TEST_BUILD
  settings.mock_capture_devices = std::getenv("LUMRA_TEST_MOCK_MEDIA") != nullptr;
  if (const char* scale = std::getenv("LUMRA_TEST_TIME_SCALE"); scale && *scale) {
    const double value = std::strtod(scale, nullptr);
    if (value > 0 && value <= 1) settings.time_scale = value;
  }
#endif
  settings.failed_page_starts = failed_page_starts;
  if (page.certificate_file) {
    settings.trusted_certificate_pem_file = page.certificate_file;
    if (auto parts = url_scheme_and_host(page.url)) settings.trusted_certificate_host = parts->host;
  }

  shell::Hooks hooks;
  hooks.on_command = [&env](shell::Request request) { return command_dispatcher(std::move(request), env); };
  hooks.on_second_instance = [state](shell::Shell& shell, std::vector<std::string> argv, std::string) {
    on_second_instance(shell, *state, argv);
  };
  hooks.setup = [&running_shell, &page](shell::Shell& shell) {
    running_shell.store(&shell);
    return setup_main_window(shell, page.url);
  };

  auto status = shell::run(settings, std::move(hooks), args);
  running_shell.store(nullptr);
#if defined(LUMRA_TEST_BUILD) && LUMRA_TEST_BUILD
  // Lets a test see what command tasks still running do once the loop is gone.
  if (const char* ms = std::getenv("LUMRA_TEST_LINGER_MS"); ms && *ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(ms, nullptr, 10)));
#endif
  if (!status) {
    std::cerr << "Chyba při spuštění Lumra: " << status.error() << std::endl;
    finish(1);
  }
  finish(*status);
}
