#include "support/it_server.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "core/database.hpp"
#include "core/sql_text.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"

namespace lumra::test {
namespace {

// Bracket quoting for identifiers; a ']' inside a name must be written twice there, which is why
// sql_doubled is given ']'.
std::string bracketed(const std::string& name) { return "[" + sql_doubled(name, ']') + "]"; }

// Each entry is one CREATE TABLE batch in dbo, handed out unchanged by erp_stand_in_tables.
const char* const kErpTables[] = {
    R"(CREATE TABLE dbo.TabExtKom (ID int IDENTITY(1,1) PRIMARY KEY, GUID uniqueidentifier NULL, Popis nvarchar(255) NULL,
  UP nvarchar(255) NULL, Parametry nvarchar(255) NULL, IdBrowse int NULL, TextBrowse int NULL, NavaznaAkce int NULL,
  Skupina nvarchar(255) NULL, NazevPodmenu nvarchar(255) NULL, Hotkey int NULL, ParamHe int NULL, Typ int NULL,
  ZobrUkonceni bit NULL, ObnovitPoUkonceni bit NULL, VerejnaAkce bit NULL))",
    R"(CREATE TABLE dbo.TabFiltr (ID int IDENTITY(1,1) PRIMARY KEY, BrowseID int NOT NULL, KdoPosledniPouzil nvarchar(128) NULL,
  PosledniPouziti datetime NULL, Nazev nvarchar(255) NULL, Vytvoril nvarchar(128) NULL, Vytvoreno datetime NULL,
  xSELECT nvarchar(max) NULL, xWHERE nvarchar(max) NULL, xWhereSQL nvarchar(max) NULL, xORDERBY nvarchar(max) NULL,
  xSELECTBarva nvarchar(max) NULL, NazvySloupcu nvarchar(max) NULL))",
    R"(CREATE TABLE dbo.TabCisZam (ID int IDENTITY(1,1) PRIMARY KEY, Cislo int NOT NULL, Jmeno nvarchar(100) NULL,
  Prijmeni nvarchar(100) NULL, RodneCislo nvarchar(20) NULL))",
    R"(CREATE TABLE dbo.TabCisOrg (ID int IDENTITY(1,1) PRIMARY KEY, CisloOrg int NOT NULL UNIQUE, Nazev nvarchar(100) NULL,
  ICO nvarchar(20) NULL, DIC nvarchar(15) NULL, Ulice nvarchar(100) NULL, Misto nvarchar(100) NULL, PSC nvarchar(10) NULL,
  IdZeme nvarchar(3) NULL, JeOdberatel bit NULL, JeDodavatel bit NULL, Jazyk nvarchar(15) NULL, BlokovaniEditoru smallint NULL,
  RezimPenalizace int NULL, Penale int NULL, KonsolidaceStatu int NULL, Legislativa int NULL, PravniForma int NULL))",
    R"(CREATE TABLE dbo.TabHGlob (CisloOrgMin int NULL, CisloOrgMax int NULL, IDAutTypDoSouboru int NULL, AutUlozitDoDB bit NULL,
  AutZahrnoutDoVseobDok tinyint NULL, AutDoSouboruCesta nvarchar(255) NULL, AutVytvorAdresar bit NULL, AutIDDokumStrom int NULL))",
    R"(CREATE TABLE dbo.TabDokladyZbozi (ID int IDENTITY(1,1) PRIMARY KEY, DruhPohybuZbo tinyint NOT NULL,
  RadaDokladu nvarchar(3) NOT NULL, PoradoveCislo int NOT NULL, Realizovano bit NOT NULL DEFAULT 0))",
    R"(CREATE TABLE dbo.TabESServiceMessages (ID int IDENTITY(1,1) PRIMARY KEY, RecipientsList nvarchar(max) NOT NULL,
  MailSubject nvarchar(255) NOT NULL, MailBody nvarchar(max) NOT NULL, HasAttachment bit NOT NULL, Archive bit NOT NULL,
  MailFormat tinyint NOT NULL DEFAULT 0, ReadyToSend bit NOT NULL DEFAULT 1))",
    R"(CREATE TABLE dbo.TabESServiceAttachments (ID int IDENTITY(1,1) PRIMARY KEY, MessageID int NOT NULL,
  Print_browseIdent nvarchar(20) NULL, Print_printFormId int NULL, Print_recordIds nvarchar(max) NULL,
  UsePrintToFileSpecification bit NOT NULL, AttachmentName nvarchar(255) NULL, Print_outputFormatId int NULL,
  Print_saveToDB bit NOT NULL, Print_addToGeneralDocuments tinyint NOT NULL, Print_relativeDirectory nvarchar(255) NOT NULL,
  Print_createDirectory bit NOT NULL, Print_documentTreeId int NULL, Print_addToDocuments bit NOT NULL))",
    R"(CREATE TABLE dbo.TabFormDef (ID int PRIMARY KEY, Nazev nvarchar(255) NOT NULL))",
    R"(CREATE TABLE dbo.TabKmenZbozi (ID int IDENTITY(1,1) PRIMARY KEY, RegCis nvarchar(30) NOT NULL, Nazev1 nvarchar(100) NOT NULL,
  Nazev2 nvarchar(100) NULL, Nazev3 nvarchar(100) NULL, Nazev4 nvarchar(100) NULL, MJEvidence nvarchar(10) NULL,
  Aktualni_Dodavatel int NULL, Minimum_Dodavatel numeric(19,6) NULL, Minimum_Baleni_Dodavatel numeric(19,6) NULL))",
    R"(CREATE TABLE dbo.TabStavSkladu (ID int IDENTITY(1,1) PRIMARY KEY, IDSklad nvarchar(30) NOT NULL, IDKmenZbozi int NOT NULL,
  Mnozstvi numeric(19,6) NOT NULL, Objednano numeric(19,6) NOT NULL, Minimum numeric(19,6) NOT NULL,
  Maximum numeric(19,6) NOT NULL, Blokovano tinyint NOT NULL))",
    R"(CREATE TABLE dbo.TabMJ (Kod nvarchar(10) PRIMARY KEY, Nedelitelna bit NOT NULL))",
    R"(CREATE TABLE dbo.TabDosleObjH02 (ID int PRIMARY KEY, Stornovano bit NOT NULL))",
    R"(CREATE TABLE dbo.TabDosleObjGenProfil (ID int PRIMARY KEY, DruhPohybuZbo tinyint NOT NULL, RadaDokladu nvarchar(3) NOT NULL))",
    R"(CREATE TABLE dbo.TabDruhDokZbo (DruhPohybuZbo tinyint NOT NULL, RadaDokladu nvarchar(3) NOT NULL))",
};

}  // namespace

std::expected<std::string, std::string> ItServer::connection_string(const std::string& database,
                                                                    std::optional<SqlCredentials> creds) const {
  // Without credentials, this object's own user and password are used.
  if (!creds) creds = SqlCredentials{user, password};
  // An error from building the string comes back as the expected's error text.
  return build_connection_string(sql_server_driver(), server, database, creds);
}

std::string ItServer::connection(const std::string& database, std::optional<SqlCredentials> creds) const {
  // On failure the test is marked failed but goes on with the empty string, so later calls fail on
  // it rather than stopping here.
  auto c = connection_string(database, std::move(creds));
  EXPECT_TRUE(c.has_value());
  return c.value_or("");
}

Config ItServer::session(const std::string& database) const {
  // The session has an empty token and logs in with this login's user and password.
  return explicit_session(server, database, "", user, password);
}

std::optional<ItServer> it_server_from_environment() {
  const char* s = std::getenv("LUMRA_IT_SERVER");
  const char* u = std::getenv("LUMRA_IT_USER");
  const char* p = std::getenv("LUMRA_IT_PASSWORD");
  // The password must be set but may be empty; the server and the user must both be non-empty.
  if (!s || !u || !p || !*s || !*u) return std::nullopt;
  return ItServer{s, u, p};
}

std::string random_hex8() {
  std::random_device rd;
  // Covers the full 32-bit range; "%08x" pads to exactly eight digits, so 0x1a prints as 0000001a,
  // and buf holds those eight plus the terminator.
  std::uniform_int_distribution<unsigned> dist(0, 0xffffffffu);
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", dist(rd));
  return buf;
}

// A view of the static array, so nothing is copied and it stays valid for the whole run.
std::span<const char* const> erp_stand_in_tables() { return kErpTables; }

void run_statements(const std::string& connection, std::span<const char* const> statements) {
  for (const char* statement : statements) {
    auto r = execute_sql(connection, statement);
    // ASSERT_TRUE returns from this void function, which is what leaves the later statements
    // unrun.
    ASSERT_TRUE(r.has_value()) << r.error() << "\n" << statement;
  }
}

std::expected<void, std::string> create_scratch_database(const std::string& master, const std::string& name) {
  return execute_sql(master, "CREATE DATABASE " + bracketed(name));
}

// SINGLE_USER WITH ROLLBACK IMMEDIATE rolls back and disconnects other sessions, so the DROP is
// not refused for a database in use; both results are discarded so cleanup always goes on to the
// DROP.
void drop_scratch_database(const std::string& master, const std::string& name) {
  (void)execute_sql(master, "ALTER DATABASE " + bracketed(name) + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
  (void)execute_sql(master, "DROP DATABASE " + bracketed(name));
}

// The existence test runs on the server through SUSER_ID with the login as an N'' literal, so a
// missing login raises no error.
void drop_login_if_exists(const std::string& master, const std::string& login) {
  (void)execute_sql(master, "IF SUSER_ID(" + sql_n_literal(login) + ") IS NOT NULL DROP LOGIN " + bracketed(login));
}

std::string first_value(const std::string& connection, const std::string& sql) {
  auto rows = query_rows(connection, sql);
  // The server's message is printed only when the query failed; on success the stream gets an
  // empty string.
  EXPECT_TRUE(rows.has_value()) << (rows ? std::string() : rows.error()) << "\n" << sql;
  // A failed query and an empty result both give "<no row>".
  return rows && !rows->empty() ? rows->front() : std::string("<no row>");
}

}  // namespace lumra::test
