/*
 * Builders for the command tests: Configs, CommandEnvs over states from make_state, Tramor.INI
 * text, and JSON pieces of the scripted server's script. The tds functions make result sets and
 * errors that tds::answer wraps into rules.
 */
#include "support/command_fixture.hpp"

namespace lumra::test {

Config explicit_session(const std::string& server, const std::string& database, const std::string& token,
                        const std::string& user, const std::string& password) {
  Config c;
  c.token = token;
  c.server = server;
  c.database = database;
  c.sql_user = user;
  c.sql_password = password;
  c.auth = "sql";
  c.explicit_credentials = true;
  return c;
}

CommandEnv session_env(const Config& config, const std::string& login, const std::string& context) {
  CommandEnv env;
  env.state = make_state(config, false);
  // State fields are set inside with(), which hands the AppState to the lambda.
  env.state->with([&](AppState& s) {
    s.user_login = login;
    s.context_text = context;
  });
  return env;
}

std::string tramor_ini(const std::string& server, const std::string& systemdb) {
  // tramor_ini("srv") gives "[sqlserver]\nserver=srv\n"; with systemdb "Tramor000" it adds
  // "systemdb=Tramor000\n".
  std::string ini = "[sqlserver]\nserver=" + server + "\n";
  if (!systemdb.empty()) ini += "systemdb=" + systemdb + "\n";
  return ini;
}

ExeFolder::ExeFolder(const std::string& tramor_ini_text, const Config& config, bool z_tramoru) {
  dir.write("Tramor.INI", tramor_ini_text);
  env.state = make_state(config, z_tramoru);
  // The exe folder points at dir, which lives as long as this ExeFolder.
  env.exe_folder = dir.path();
}

namespace tds {

nlohmann::json column(const std::vector<nlohmann::json>& values, const std::string& name) {
  // Columns are listed by bare name here; column({1, "a"}) gives rows [[1], ["a"]] under one
  // column "c".
  nlohmann::json r = {{"columns", {name}}, {"rows", nlohmann::json::array()}};
  for (const auto& v : values) r["rows"].push_back(nlohmann::json::array({v}));
  return r;
}

nlohmann::json int_column(const std::vector<long long>& values, const std::string& name) {
  // Unlike column(), the column is described as an object carrying its type and nullability.
  nlohmann::json r = {{"columns", {{{"name", name}, {"type", "int"}, {"nullable", false}}}},
                      {"rows", nlohmann::json::array()}};
  for (long long v : values) r["rows"].push_back(nlohmann::json::array({v}));
  return r;
}

nlohmann::json failure(int number, const std::string& message, int cls) {
  return {{"error", {{"number", number}, {"state", 1}, {"class", cls}, {"message", message}}}};
}

// where is taken by value, so the caller's conditions are copied and extended; an "sql" or
// "replies" key already in it is overwritten. answer("SELECT 1", int_column({1}), {{"database",
// "DB1"}}) gives a rule with database, sql and replies.
nlohmann::json answer(const std::string& sql, const nlohmann::json& reply, nlohmann::json where) {
  where["sql"] = sql;
  where["replies"] = nlohmann::json::array({reply});
  return where;
}

}  // namespace tds
}  // namespace lumra::test
