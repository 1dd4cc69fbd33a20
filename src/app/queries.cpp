#include "app/queries.hpp"

#include <memory>
#include <utility>

#include "core/access.hpp"
#include "core/db_prava.hpp"
#include "base/log.hpp"
#include "core/odbc.hpp"
#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"
#include "base/text.hpp"

namespace lumra::cmd {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kNotAllowed = "Nemáte oprávnění používat Lumra. Obraťte se na správce systému.";
constexpr std::string_view kNotAllowedLog = "[guard] dotaz odmítnut, uživatel nemá Lumra povolenou";
constexpr std::string_view kOutsideRights =
    "K těmhle datům nemáš v Lumra přístup. Kdo se k čemu dostane, nastavuje správce systému — když je k práci "
    "potřebuješ, řekni si mu o ně.";
constexpr std::string_view kUnauthorizedContext = "UNAUTHORIZED";

ordered_json answer(const RunSqlResult& r) {
  ordered_json j;
  j["result"] = r.result;
  j["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  j["error_stage"] = r.error_stage ? ordered_json(std::string(error_stage_name(*r.error_stage))) : ordered_json(nullptr);
  j["refusal"] = r.refusal;
  return j;
}

// A refusal made before anything was sent.
CommandResult refused(std::string_view message, bool refusal) {
  return answer(RunSqlResult::failure(std::string(message), ErrorStage::NotSent, refusal));
}

// The runner, or no answer at all when no ODBC environment can be made (the
// dispatcher then drops the call as a broken invariant).
RunSqlResult run_or_abandon(const Config& config, std::string_view query) {
  auto result = run_query_job(config, query);
  if (!result) throw odbc::EnvironmentUnavailable("ODBC environment unavailable");
  return std::move(*result);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

struct QueryCopies {
  Config config;
  std::string login;
  std::string context;
};

QueryCopies copy_for_query(const CommandEnv& env) {
  return env.state->with([](AppState& s) { return QueryCopies{s.current_config.clone(), s.user_login, s.context_text}; });
}

// A refusal for lack of rights, told apart from a lookup that never reached
// the server: that one is still refused (nothing is sent), but answered as
// the runner answers a failed connect, so nobody asks for rights they have.
CommandResult refused_lookup(const LookupFailure& failure, std::string_view rights_refusal) {
  if (failure.connection) return refused(*failure.connection, false);
  return refused(rights_refusal, true);
}

constexpr std::string_view kUnreadableLog = "[guard] dotaz odmítnut, práva nejdou přečíst: ";

// A known login must be an active user. Blocking.
std::optional<CommandResult> refuse_inactive(const QueryCopies& copies) {
  if (copies.login.empty()) return std::nullopt;
  auto active = is_active_user_checked(copies.config, copies.login);
  if (!active) {
    // Nothing was learnt about the user: the log says why, not "not allowed".
    note(std::string(kUnreadableLog) + active.error().text);
    return refused_lookup(active.error(), kNotAllowed);
  }
  if (*active) return std::nullopt;
  note(kNotAllowedLog);
  return refused(kNotAllowed, true);
}

// After a launch from the ERP the start-up hand-over decides the login and
// the context; until it has stored them a query would run with the rights of
// an empty login, so the query commands take their copies after it.
// A context marked UNAUTHORIZED by the hand-over refuses without a lookup.
std::optional<CommandResult> refuse_unauthorized_context(const QueryCopies& copies) {
  if (copies.context != kUnauthorizedContext) return std::nullopt;
  note(kNotAllowedLog);
  return refused(kNotAllowed, true);
}

// The blocking rest of run_sql: who is asking, the rights on the tables, the query.
CommandResult run_checked_query(const QueryCopies& copies, const std::vector<TableRef>& tables,
                                const std::string& query) {
  if (auto refusal = refuse_inactive(copies)) return *refusal;
  if (!tables.empty()) {
    // Rights that could not be read must not read as "no restrictions".
    auto access = table_access_checked(copies.config.clone(), copies.login);
    if (!access) {
      note(std::string(kUnreadableLog) + access.error().text);
      return refused_lookup(access.error(), kOutsideRights);
    }
    std::vector<std::string> refused_names;
    for (const auto& table : tables)
      if (table_refused(*access, table)) refused_names.push_back(table.name);
    if (!refused_names.empty()) {
      note("[guard] dotaz odmítnut, mimo práva: " + join(refused_names));
      return refused(kOutsideRights, true);
    }
  }
  return answer(run_or_abandon(copies.config, query));
}

// The blocking rest of run_action_sql.
CommandResult run_checked_action(const QueryCopies& copies, const std::string& procedure, const std::string& query) {
  // Writing is no less a use of the program than reading.
  if (auto refusal = refuse_inactive(copies)) return *refusal;
  note("[action] spouštím proceduru " + procedure);
  RunSqlResult result = run_or_abandon(copies.config, query);
  if (result.error_stage)
    note("[action] " + procedure + " selhala, stage=" + std::string(error_stage_name(*result.error_stage)));
  return answer(result);
}

}  // namespace

TaskStep run_sql_steps(const CommandEnv& env, std::string query) {
  // The read guard depends on the text alone: it answers before the hand-over.
  GuardProblems problems = check_read_query(query);
  if (!problems.empty()) {
    std::string joined = join(problems);
    note("[guard] LMR288 čtecí dotaz odmítnut: " + joined);
    return TaskStep::answer(refused(
        "Dotaz nesmí do databáze — " + joined + ". Lumra smí jen číst, a to jedním dotazem SELECT.", false));
  }
  return TaskStep::after_handover([&env, query = std::move(query)]() -> TaskStep {
    QueryCopies copies = copy_for_query(env);
    if (trim_ws(copies.config.server).empty())
      return TaskStep::answer(refused(missing_server_message(env.exe_folder), false));
    if (auto refusal = refuse_unauthorized_context(copies)) return TaskStep::answer(std::move(*refusal));
    std::vector<TableRef> tables = extract_tables(query);
    return TaskStep::blocking([copies = std::make_shared<QueryCopies>(std::move(copies)), tables = std::move(tables),
                               query] { return run_checked_query(*copies, tables, query); });
  });
}

TaskStep run_action_sql_steps(const CommandEnv& env, std::string query) {
  auto procedure = check_write_batch(query);
  if (!procedure) return TaskStep::answer(refused(procedure.error(), false));
  return TaskStep::after_handover([&env, query = std::move(query), procedure = std::move(*procedure)]() -> TaskStep {
    QueryCopies copies = copy_for_query(env);
    if (auto refusal = refuse_unauthorized_context(copies)) return TaskStep::answer(std::move(*refusal));
    return TaskStep::blocking([copies = std::make_shared<QueryCopies>(std::move(copies)), procedure, query] {
      return run_checked_action(*copies, procedure, query);
    });
  });
}

TaskStep get_denied_tables_steps(const CommandEnv& env) {
  auto copies = std::make_shared<QueryCopies>(copy_for_query(env));
  return TaskStep::blocking([copies] {
    ordered_json list = ordered_json::array();
    for (auto& pattern : denied_tables(copies->config, copies->login)) list.push_back(std::move(pattern));
    return CommandResult(std::move(list));
  });
}

TaskStep get_allowed_tables_steps(const CommandEnv& env) {
  auto copies = std::make_shared<QueryCopies>(copy_for_query(env));
  return TaskStep::blocking([copies]() -> CommandResult {
    AllowedTables allowed = allowed_tables(copies->config, copies->login);
    if (!allowed) return ordered_json(nullptr);
    ordered_json list = ordered_json::array();
    for (auto& table : *allowed) list.push_back(std::move(table));
    return list;
  });
}

CommandResult run_sql(const CommandEnv& env, const std::string& query) {
  return run_steps_here(env, run_sql_steps(env, query));
}

CommandResult run_action_sql(const CommandEnv& env, const std::string& query) {
  return run_steps_here(env, run_action_sql_steps(env, query));
}

CommandResult get_denied_tables(const CommandEnv& env) { return run_steps_here(env, get_denied_tables_steps(env)); }

CommandResult get_allowed_tables(const CommandEnv& env) { return run_steps_here(env, get_allowed_tables_steps(env)); }

}  // namespace lumra::cmd
