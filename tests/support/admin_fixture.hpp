// End-to-end fixture for the administrator's commands: a scripted TDS server,
// an exe folder whose Tramor.INI names it, and a CommandEnv with a fresh
// AppState. Tests call a command body with `conn` and compare the answer and
// server.batches() exactly.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/schema_update.hpp"
#include "app/app_state.hpp"
#include "app/command_env.hpp"
#include "core/records.hpp"
#include "base/text.hpp"
#include "support/tds_server.hpp"
#include "support/temp_dir.hpp"

namespace lumra::test {

struct AdminFixture {
  ScriptedServer server;
  TempDir folder;
  CommandEnv env;
  Pripojeni conn{"spravce", "he'slo", false, "Tramor001"};

  explicit AdminFixture(const nlohmann::json& script = nlohmann::json::object(), const std::string& token = "tok")
      : server(script) {
    folder.write("Tramor.INI", "[SqlServer]\r\nServer=" + server.address() + "\r\nSystemDB=Tramor000\r\n");
    Config config;
    config.server = server.address();
    config.token = token;
    env.state = make_state(config, false);
    env.exe_folder = folder.path();
  }

  // Every connection made so far logged in as conn, into conn's database.
  void expect_admin_logins(std::size_t count) const {
    auto logins = server.logins();
    EXPECT_EQ(logins.size(), count);
    for (const auto& login : logins) {
      EXPECT_EQ(login["user"], conn.db_user);
      EXPECT_EQ(login["password"], conn.db_pass);
      EXPECT_EQ(login["database"], conn.database);
    }
  }
};

// A script of these rules and nothing else.
inline nlohmann::json script(std::vector<nlohmann::json> rules) { return {{"rules", rules}}; }

// Written out here rather than taken from the modules, so a changed wrapper
// shows: how the administrator's writes are wrapped in one transaction.
inline const std::string kTransactionHead = "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\n";
inline const std::string kTransactionTail = "\nCOMMIT TRANSACTION;";

// A script under which the server refuses the fixture's administrator login.
inline nlohmann::json refuse_admin_login() {
  nlohmann::json script = nlohmann::json::object();
  script["refuse_logins"] = nlohmann::json::array({"spravce"});
  return script;
}

// HMAC-SHA256 of `message` under `key` as the openssl command line computes
// it, independently of the program's own hashing. Key: URL-safe characters only.
inline std::string openssl_hmac_sha256_hex(const std::string& key, const std::string& message) {
  TempDir dir;
  auto file = dir.write("message", message);
  std::string command = "openssl dgst -sha256 -hmac '" + key + "' -r '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[256] = {};
  std::string out;
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out.substr(0, out.find(' '));
}

// The batches the embedded migrations above version `from` send, in order,
// each followed by the statement that records its version as `applied_by`.
inline std::vector<std::string> expected_migration_batches(std::int32_t from, const std::string& applied_by) {
  std::vector<std::string> out;
  for (const Migrace& m : embedded_migrations()) {
    if (m.version <= from) continue;
    for (const std::string& b : m.batches) out.push_back(trim_ws(b));
    out.push_back(migration_record_statement(m.version, applied_by));
  }
  return out;
}

}  // namespace lumra::test
