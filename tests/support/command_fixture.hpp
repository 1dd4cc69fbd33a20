// Pieces of the end-to-end tests of command bodies against the scripted TDS
// server (tests/odbc/test_*_tds.cpp): the session a test's state holds, the
// CommandEnv over a fresh state, an exe folder whose settings files name the
// server, standard output captured around a body, and reply builders for the
// server's script. The administrator's commands have their own fixture in
// admin_fixture.hpp.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command_env.hpp"
#include "core/config.hpp"
#include "support/temp_dir.hpp"

namespace lumra::test {

// An explicit SQL session: its login goes into the connection string as
// typed, so no credential probe runs before the body's own connection.
Config explicit_session(const std::string& server, const std::string& database = "DB1",
                        const std::string& token = "", const std::string& user = "u1",
                        const std::string& password = "heslo");

// A CommandEnv over a fresh state holding `config` (not launched from the
// ERP), with `login` as the session login and `context` as the hand-over
// context; no exe folder.
CommandEnv session_env(const Config& config, const std::string& login, const std::string& context = "");

// Tramor.INI text naming `server` in the [sqlserver] section, and the ERP's
// system database when one is given.
std::string tramor_ini(const std::string& server, const std::string& systemdb = "");

// A temporary exe folder holding Tramor.INI, and a CommandEnv over a fresh
// state whose exe folder it is.
struct ExeFolder {
  TempDir dir;
  CommandEnv env;
  explicit ExeFolder(const std::string& tramor_ini_text, const Config& config = Config{}, bool z_tramoru = false);
};

// Runs a command body with standard output captured: its answer and the
// lines it printed (and logged).
template <class Body>
std::pair<CommandResult, std::string> with_output(Body body) {
  testing::internal::CaptureStdout();
  CommandResult r = body();
  return {std::move(r), testing::internal::GetCapturedStdout()};
}

namespace tds {
// One column named `name`, one value a row.
nlohmann::json column(const std::vector<nlohmann::json>& values, const std::string& name = "c");
// One INT NOT NULL column (no name unless given), one value a row, as SQL
// Server sends COUNT(*), @@ROWCOUNT, a constant such as SELECT 1, or a CASE
// of integers.
nlohmann::json int_column(const std::vector<long long>& values, const std::string& name = "");
// An error raised as a plain failure: state 1, class 16 unless given.
nlohmann::json failure(int number, const std::string& message, int cls = 16);
// A rule answering `sql` with one reply; `where` adds conditions such as
// "database" or "user".
nlohmann::json answer(const std::string& sql, const nlohmann::json& reply,
                      nlohmann::json where = nlohmann::json::object());
}  // namespace tds

}  // namespace lumra::test
