#include "app/instance.hpp"

#include "app/args.hpp"
#include "app/window.hpp"

namespace lumra {

bool take_over_database(SharedState& state, const std::vector<std::string>& argv) {
  ParsedArgs parsed = parse_args(argv);  // the token is not taken over
  if (!parsed.database) return false;
  return state.with([&](AppState& s) {
    if (s.current_config.database == *parsed.database) return false;
    s.current_config.database = *parsed.database;
    s.user_login.clear();
    s.context_text.clear();
    return true;
  });
}

void on_second_instance(shell::Shell& shell, SharedState& state, const std::vector<std::string>& argv) {
  take_over_database(state, argv);
  auto window = shell.window("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  (void)window->eval(kRefreshHookScript);
}

}  // namespace lumra
