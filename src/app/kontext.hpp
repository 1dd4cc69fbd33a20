// The context the ERP hands over when it launches the program.
#pragma once
#include "app/command_env.hpp"
#include "core/config.hpp"

namespace lumra {

// Body of the start-up hand-over thread (launch from the ERP only). Must call
// state->mark_handover_done() when it has stored its login, also on failure.
void startup_context_thread(Config config, StateHandle state);

}  // namespace lumra

namespace lumra::cmd {

CommandResult refresh_context(const CommandEnv& env);

}  // namespace lumra::cmd
