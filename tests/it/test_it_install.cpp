// Opt-in test against a real SQL Server: installs the embedded install script
// and every migration into a scratch database that holds stand-ins for the
// ERP's tables and procedures, runs every procedure of the program once, and
// installs a second time to show that nothing is doubled or lost.
//
// Runs only when LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD name a
// server and an administrator login (through FreeTDS); otherwise it reports
// itself skipped. The scratch database, and the SQL login the test creates,
// are removed at the end.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/sql_scripts.hpp"
#include "core/database.hpp"
#include "embedded.hpp"
#include "support/odbc_env.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

struct Server {
  std::string server, user, password;
};

std::optional<Server> server_from_environment() {
  const char* s = std::getenv("LUMRA_IT_SERVER");
  const char* u = std::getenv("LUMRA_IT_USER");
  const char* p = std::getenv("LUMRA_IT_PASSWORD");
  if (!s || !u || !p || !*s || !*u) return std::nullopt;
  return Server{s, u, p};
}

std::string random_hex8() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> dist(0, 0xffffffffu);
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", dist(rd));
  return buf;
}

std::string bracket(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  return out + "]";
}

std::string literal(std::string_view text) {
  std::string out = "N'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

// Stand-ins for the ERP's objects, with the columns the program's objects use.
const char* const kErpStubs[] = {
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
    R"(CREATE PROCEDURE dbo.hp_NajdiPrvniVolny @Tabulka nvarchar(128), @Atribut nvarchar(128), @Odkud int, @Kam int, @Returnem bit
AS
BEGIN
  SET NOCOUNT ON;
  DECLARE @n int = ISNULL((SELECT MAX(CisloOrg) FROM dbo.TabCisOrg WHERE CisloOrg BETWEEN @Odkud AND @Kam), @Odkud - 1) + 1;
  RETURN @n;
END)",
    R"(CREATE PROCEDURE dbo.hp_realizuj_fak @ID int, @DatumRealizace datetime, @Uzivatel int
AS
BEGIN
  SET NOCOUNT ON;
  UPDATE dbo.TabDokladyZbozi SET Realizovano = 1 WHERE ID = @ID;
END)",
    R"(CREATE PROCEDURE dbo.hp_DruhPohybuZbo2BID @DruhPohybuZbo int, @BID int OUTPUT
AS
BEGIN
  SET NOCOUNT ON;
  SET @BID = CASE WHEN @DruhPohybuZbo = 13 THEN 16 ELSE NULL END;
END)",
    R"(CREATE PROCEDURE dbo.hp_DosleObj_PripravPolozkyProGenerovani02 @IDProfil int, @OdkudSpusteno int, @DruhVyberu int,
  @RadaZadana nvarchar(3), @PrvniPruchod bit, @JeStinPredchozi bit, @ZpusobGenerovaniPolozekDodoOZ int, @Selectem bit
AS
BEGIN
  SET NOCOUNT ON;
  INSERT INTO #TabDosleObjGenDoklad (ID, IDZboSklad, Skupina1, Skupina2, MnozstviChtene)
  SELECT o.ID, k.ID, o.ID, k.ID % 2, 1.0
  FROM #tmpDOBJ_OznaceneProNavazGen o CROSS JOIN dbo.TabKmenZbozi k;
END)",
    R"(CREATE PROCEDURE dbo.hp_DosleObj_GenNavaznyDoklad02 @Skupina1 int, @Skupina2 int, @IDProfil int, @RadaDokladu nvarchar(3),
  @SkladPrevod nvarchar(30), @RadaPrevod nvarchar(3), @DruhPohybuZboPrevod int, @UZIVATEL nvarchar(128),
  @IDDokladNew int OUTPUT, @ErrorCode int OUTPUT, @TypGenerovani int, @ChybaSkladana nvarchar(4000) OUTPUT
AS
BEGIN
  SET NOCOUNT ON;
  INSERT INTO dbo.TabDokladyZbozi (DruhPohybuZbo, RadaDokladu, PoradoveCislo)
  VALUES (13, @RadaDokladu, ISNULL((SELECT MAX(PoradoveCislo) FROM dbo.TabDokladyZbozi WHERE RadaDokladu = @RadaDokladu), 0) + 1);
  SET @IDDokladNew = SCOPE_IDENTITY();
  SET @ErrorCode = 0;
  UPDATE #TabDosleObjGenDoklad SET MnozstviJizGen = MnozstviChtene WHERE Skupina2 = @Skupina2;
END)",
    R"(CREATE PROCEDURE dbo.hp_GenerObj @RadaDokladu nvarchar(3), @IDObdobi int, @VytvoritSkladKarty bit, @SkladProHlav nvarchar(30),
  @DatPorizeni datetime, @SekejZakazky bit
AS
BEGIN
  SET NOCOUNT ON;
  DECLARE @Dodavatel int;
  DECLARE dodavatele CURSOR LOCAL STATIC FOR SELECT DISTINCT Dodavatel FROM #TabGenerObj WHERE Generuj = 1;
  OPEN dodavatele;
  FETCH NEXT FROM dodavatele INTO @Dodavatel;
  WHILE @@FETCH_STATUS = 0
  BEGIN
    INSERT INTO dbo.TabDokladyZbozi (DruhPohybuZbo, RadaDokladu, PoradoveCislo)
    VALUES (6, @RadaDokladu, ISNULL((SELECT MAX(PoradoveCislo) FROM dbo.TabDokladyZbozi WHERE RadaDokladu = @RadaDokladu), 0) + 1);
    INSERT INTO #TabIDNewObj (ID) VALUES (SCOPE_IDENTITY());
    FETCH NEXT FROM dodavatele INTO @Dodavatel;
  END
  UPDATE ss SET Objednano = ss.Objednano + g.Mnozstvi
  FROM dbo.TabStavSkladu ss INNER JOIN #TabGenerObj g ON g.Sklad = ss.IDSklad AND g.IDKmeneZbozi = ss.IDKmenZbozi;
  RETURN 0;
END)",
    // Sample data.
    R"(INSERT INTO dbo.TabCisZam (Cislo, Jmeno, Prijmeni, RodneCislo) VALUES (7, N'Jana', N'Nováková', N'806212/1234'))",
    R"(INSERT INTO dbo.TabHGlob (CisloOrgMin, CisloOrgMax, IDAutTypDoSouboru, AutUlozitDoDB, AutZahrnoutDoVseobDok,
  AutDoSouboruCesta, AutVytvorAdresar, AutIDDokumStrom) VALUES (100, 99999, 1, NULL, NULL, NULL, NULL, NULL))",
    R"(INSERT INTO dbo.TabCisOrg (CisloOrg, Nazev, BlokovaniEditoru) VALUES (500, N'Dodavatel & syn <s.r.o.>', NULL))",
    R"(INSERT INTO dbo.TabDokladyZbozi (DruhPohybuZbo, RadaDokladu, PoradoveCislo) VALUES (13, N'FV', 41), (13, N'FV', 42))",
    R"(INSERT INTO dbo.TabFormDef (ID, Nazev) VALUES (3, N'Faktura – tisk'))",
    R"(INSERT INTO dbo.TabMJ (Kod, Nedelitelna) VALUES (N'ks', 1), (N'kg', 0))",
    R"(INSERT INTO dbo.TabKmenZbozi (RegCis, Nazev1, MJEvidence, Aktualni_Dodavatel, Minimum_Dodavatel, Minimum_Baleni_Dodavatel)
  VALUES (N'A1', N'Šroub', N'ks', 500, 10, 6), (N'B2', N'Písek', N'kg', NULL, 0, 0))",
    R"(INSERT INTO dbo.TabStavSkladu (IDSklad, IDKmenZbozi, Mnozstvi, Objednano, Minimum, Maximum, Blokovano)
  VALUES (N'001', 1, 2, 0, 5, 0, 0), (N'001', 2, 1, 0, 3, 0, 0))",
    R"(INSERT INTO dbo.TabDosleObjH02 (ID, Stornovano) VALUES (1, 0), (2, 1))",
    R"(INSERT INTO dbo.TabDosleObjGenProfil (ID, DruhPohybuZbo, RadaDokladu) VALUES (10, 13, N'FV'))",
    R"(INSERT INTO dbo.TabDruhDokZbo (DruhPohybuZbo, RadaDokladu) VALUES (6, N'OV'))",
};

class InstallOnRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = server_from_environment();
    if (!server_) GTEST_SKIP() << "LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD are not set";
    const std::string hex = random_hex8();
    database_ = "lumra_it_" + hex + "]'x";
    login_ = "lumra_" + hex;
    master_ = connection("master");
    ASSERT_TRUE(execute_sql(master_, "CREATE DATABASE " + bracket(database_)).has_value());
    created_ = true;
    db_ = connection(database_);
    for (const char* stub : kErpStubs) {
      auto r = execute_sql(db_, stub);
      ASSERT_TRUE(r.has_value()) << r.error() << "\n" << stub;
    }
  }

  void TearDown() override {
    if (!created_) return;
    (void)execute_sql(master_, "ALTER DATABASE " + bracket(database_) + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
    (void)execute_sql(master_, "DROP DATABASE " + bracket(database_));
    (void)execute_sql(master_, "IF SUSER_ID(" + literal(login_) + ") IS NOT NULL DROP LOGIN " + bracket(login_));
  }

  std::string connection(const std::string& database, std::optional<SqlCredentials> creds = std::nullopt) const {
    if (!creds) creds = SqlCredentials{server_->user, server_->password};
    auto c = build_connection_string(test::kSqlServerDriverName, server_->server, database, creds);
    EXPECT_TRUE(c.has_value());
    return c.value_or("");
  }

  void install(const std::string& runtime_auth) {
    InstallPlaceholders v;
    v.token = "it-token";
    v.login = login_;
    v.password = "E" + random_hex8() + "'x";
    password_ = v.password;
    v.username = "O'Brien {VERSION}";
    v.version = "1.1.32";
    v.runtime_auth = runtime_auth;
    v.database_name = database_;
    v.users_insert = users_merge_statement({{"O'Brien", true}, {"novak", false}, {"svoboda", true}});
    const auto batches = fill_install_placeholders(split_install_script(embedded::install_sql()), v);
    ASSERT_EQ(batches.size(), 37u);
    for (std::size_t i = 0; i < batches.size(); ++i) {
      auto r = execute_sql(db_, batches[i]);
      ASSERT_TRUE(r.has_value()) << "install batch " << i + 1 << ": " << r.error();
    }
    for (const Migrace& m : parse_migrations(embedded::migrations_sql())) {
      for (const std::string& b : m.batches) {
        auto r = execute_sql(db_, trim_batch(b));
        ASSERT_TRUE(r.has_value()) << "migration " << m.version << ": " << r.error();
      }
      const std::string n = std::to_string(m.version);
      auto r = execute_sql(db_, "IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Schema WHERE Version = " + n +
                                    ") INSERT INTO dbo.Tabx_Lumra_Schema (Version, AppliedBy) VALUES (" + n +
                                    ", N'it')");
      ASSERT_TRUE(r.has_value()) << r.error();
    }
  }

  static std::string trim_batch(const std::string& b) {
    const auto first = b.find_first_not_of(" \t\r\n");
    const auto last = b.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : b.substr(first, last - first + 1);
  }

  std::string value(const std::string& sql) const {
    auto rows = query_rows(db_, sql);
    EXPECT_TRUE(rows.has_value()) << (rows ? std::string() : rows.error()) << "\n" << sql;
    return rows && !rows->empty() ? rows->front() : std::string("<no row>");
  }

  std::string refusal(const std::string& sql) const {
    auto rows = query_rows(db_, sql);
    EXPECT_FALSE(rows.has_value()) << sql;
    return rows ? std::string() : rows.error();
  }

  std::optional<Server> server_;
  std::string database_, login_, password_, master_, db_;
  bool created_ = false;
};

TEST_F(InstallOnRealServer, InstallsBothScriptsAndRunsEveryProcedureOnce) {
  ASSERT_NO_FATAL_FAILURE(install("sql"));

  // What the installation left.
  EXPECT_EQ(value("SELECT InstalledBy + N'|' + Version FROM dbo.Tabx_Lumra_Config"), "O'Brien {VERSION}|1.1.32");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*'"), "26");
  EXPECT_EQ(value("SELECT CAST(MAX(Version) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Schema"), "16");
  EXPECT_EQ(value("SELECT STRING_AGG(LoginName + N':' + CAST(IsActive AS nvarchar(1)) + N':' + AccessMode, N',') "
                  "WITHIN GROUP (ORDER BY LoginName) FROM dbo.Tabx_Lumra_Users"),
            "O'Brien:1:vse,svoboda:1:vse");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabExtKom WHERE Skupina = N'Lumra'"), "52");
  EXPECT_EQ(value("SELECT Parametry FROM dbo.TabExtKom WHERE IdBrowse = 999999999"), "'" + database_ + "'");
  EXPECT_EQ(value("SELECT Parametry FROM dbo.TabExtKom WHERE IdBrowse = 959"), "'TabDosleObjH02', 959");
  EXPECT_EQ(value("SELECT JmenoPrijmeni FROM dbo.hvw_Lumra_Employees"), "Jana Nováková");

  // Hand-over and settings procedures.
  ASSERT_TRUE(execute_sql(db_, "EXEC dbo.epx_Lumra_SaveContext @TableName = N'TabCisOrg', @BrowseID = 1").has_value());
  EXPECT_EQ(value("SELECT [Context] FROM dbo.Tabx_Lumra_Context"), R"({"TableName":"TabCisOrg","BrowseID":1})");
  const std::string id = value("SELECT CAST(MAX(ID) AS nvarchar(12)) FROM dbo.Tabx_Lumra_Context");
  EXPECT_EQ(value("EXEC dbo.epx_Lumra_ClaimContext @ID = " + id), "1");
  EXPECT_EQ(value("EXEC dbo.epx_Lumra_ClaimContext @ID = " + id), "0");
  ASSERT_TRUE(execute_sql(db_, "EXEC dbo.epx_Lumra_SaveUserSettings @Login = N'novak', @Theme = N'dark', "
                               "@FontSize = N'large'").has_value());
  EXPECT_EQ(value("EXEC dbo.epx_Lumra_GetUserSettings @Login = N'novak'"), "dark");

  // The runtime login reads and runs its procedures, and nothing more.
  const std::string runtime = connection(database_, SqlCredentials{login_, password_});
  auto claimed = query_rows(runtime, "EXEC dbo.epx_Lumra_ClaimContext @ID = " + id);
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  EXPECT_EQ(claimed->front(), "0");
  EXPECT_FALSE(execute_sql(runtime, "DELETE FROM dbo.Tabx_Lumra_Deny").has_value());

  // Use cases.
  EXPECT_EQ(value("DECLARE @id int, @c int, @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_CreateOrganization "
                  "@Firma = N'Nová firma', @IDOrg = @id OUTPUT, @CisloOrg = @c OUTPUT, @Poznamka = @p OUTPUT, "
                  "@ICO = N'12-34 56'; SELECT @p"),
            "Byla založena organizace číslo 501 – Nová firma");
  EXPECT_EQ(value("SELECT ICO + N'|' + ISNULL(CAST(BlokovaniEditoru AS nvarchar(5)), N'null') FROM dbo.TabCisOrg "
                  "WHERE CisloOrg = 501"),
            "123456|null");
  EXPECT_EQ(value("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_RealizeInvoice @IDDoklad = 1, "
                  "@Poznamka = @p OUTPUT; SELECT @p"),
            "Faktura FV-41 byla realizována.");
  EXPECT_NE(refusal("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_RealizeInvoice @IDDoklad = 1, "
                    "@Poznamka = @p OUTPUT; SELECT @p")
                .find("Faktura už je realizovaná – není co realizovat."),
            std::string::npos);
  EXPECT_EQ(value("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_QueueInvoiceEmail @IDDoklad = 2, "
                  "@Email = N'  a@b.cz ', @Poznamka = @p OUTPUT; SELECT @p"),
            "E-mail k faktuře FV-42 je zařazený do fronty k odeslání na a@b.cz.");
  EXPECT_EQ(value("SELECT MailBody FROM dbo.TabESServiceMessages WHERE ID = 1"),
            "Dobrý den,\r\nzasíláme informace k faktuře FV-42.");
  EXPECT_EQ(value("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_SendEmail @Email = N'a@b.cz', "
                  "@Predmet = N'Ahoj', @Telo = NULL, @Poznamka = @p OUTPUT; SELECT @p"),
            "E-mail je zařazený do fronty k odeslání na a@b.cz.");
  EXPECT_EQ(value("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_SendEmail @Email = N'a@b.cz', "
                  "@Predmet = N'Faktura', @Telo = N'Text', @Poznamka = @p OUTPUT, @CisloFormulare = 3, "
                  "@IDZaznamu = 2; SELECT @p"),
            "E-mail s formulářem Faktura – tisk k dokladu FV-42 je zařazený do fronty k odeslání na a@b.cz.");
  EXPECT_EQ(value("SELECT Print_browseIdent + N'|' + Print_recordIds + N'|' + AttachmentName FROM "
                  "dbo.TabESServiceAttachments"),
            "16|2|Faktura – tisk");
  EXPECT_NE(refusal("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_SendEmail @Email = N'a@', "
                    "@Predmet = N'x', @Telo = NULL, @Poznamka = @p OUTPUT; SELECT @p")
                .find("Neplatná e-mailová adresa příjemce."),
            std::string::npos);
  EXPECT_EQ(value("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_SaveTranslations "
                  "@ItemsJson = N'[{\"id\":1,\"text\":\"Screw\"},{\"id\":99,\"text\":\"x\"}]', @Poznamka = @p OUTPUT; "
                  "SELECT @p"),
            "Uloženo překladů do druhého názvu zboží: 1.");
  EXPECT_EQ(value("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_SaveSelectedTranslations "
                  "@ItemsJson = N'[{\"id\":2,\"text\":\"Sand\"}]', @CilovySloupec = N' Nazev3 ', "
                  "@Poznamka = @p OUTPUT; SELECT @p"),
            "Uloženo překladů do sloupce Nazev3: 1.");
  EXPECT_EQ(value("SELECT Nazev2 FROM dbo.TabKmenZbozi WHERE ID = 1"), "Screw");

  // Need 5 - 2 = 3, raised to the supplier minimum 10, whole packages of 6: 12.
  EXPECT_EQ(value("SELECT CAST(CAST(MnozstviObjednat AS int) AS nvarchar(12)) FROM dbo.hvw_Lumra_ItemsBelowMinimum "
                  "WHERE IDKmenZbozi = 1"),
            "12");
  EXPECT_EQ(value("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_GenerateInvoiceFromOrder @IDDoslaObj = 1, "
                  "@Poznamka = @p OUTPUT; SELECT @p"),
            "Vygenerované faktury FV-43, FV-44.");
  EXPECT_NE(refusal("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_GenerateInvoiceFromOrder @IDDoslaObj = 2, "
                    "@Poznamka = @p OUTPUT; SELECT @p")
                .find("Objednávka je stornovaná – fakturu z ní generovat nejde."),
            std::string::npos);
  EXPECT_EQ(value("DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_GenerateOrdersBelowMinimum @IDSklad = N'001', "
                  "@RadaObjednavky = N'OV', @Poznamka = @p OUTPUT; SELECT @p"),
            "Založeno objednávek: 1 (OV-1), 1 položek bez dodavatele přeskočeno.");
  // A caller's transaction that is rolled back leaves no document.
  EXPECT_EQ(value("BEGIN TRAN; DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_GenerateInvoiceFromOrder "
                  "@IDDoslaObj = 1, @IDProfil = 10, @Poznamka = @p OUTPUT; ROLLBACK; "
                  "SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabDokladyZbozi WHERE DruhPohybuZbo = 13"),
            "4");

  // A second installation doubles nothing and keeps the users, settings and deny rows.
  ASSERT_NO_FATAL_FAILURE(install("windows"));
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Config"), "1");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Deny"), "26");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabExtKom"), "52");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Schema"), "16");
  EXPECT_EQ(value("SELECT Theme FROM dbo.Tabx_Lumra_UserSettings WHERE [Login] = N'novak'"), "dark");
}

}  // namespace
}  // namespace lumra
