// A later launch while the program runs: its database becomes current when
// it differs (exact bytes), and the window comes to the front and asks the
// page to reload the ERP context.
#pragma once
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "platform/shell/shell.hpp"

namespace lumra {

// Main thread. argv is the later launch's list, program path first. Holds the
// AppState lock only for the database change; window steps ignore failures.
void on_second_instance(shell::Shell& shell, SharedState& state, const std::vector<std::string>& argv);

// The database step alone: true when the state changed.
bool take_over_database(SharedState& state, const std::vector<std::string>& argv);

}  // namespace lumra
