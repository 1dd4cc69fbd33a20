// Opt-in test against a real SQL Server: installs the embedded install script
// and every migration into a scratch database that holds stand-ins for the
// ERP's tables and procedures, runs every procedure of the program once, and
// installs a second time to show that nothing is doubled or lost.
//
// Runs only when LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD name a
// server and an administrator login (through FreeTDS); otherwise it reports
// itself skipped. The scratch database, and the SQL login the test creates,
// are removed at the end.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/sql_scripts.hpp"
#include "core/database.hpp"
#include "embedded.hpp"
#include "support/it_server.hpp"
#include "support/odbc_env.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

// Beside the stand-ins for the ERP's tables: its procedures that the
// program's use cases call, and sample data.
const char* const kErpStubs[] = {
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
    server_ = test::it_server_from_environment();
    if (!server_) GTEST_SKIP() << "LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD are not set";
    const std::string hex = test::random_hex8();
    database_ = "lumra_it_" + hex + "]'x";
    login_ = "lumra_" + hex;
    master_ = server_->connection("master");
    ASSERT_TRUE(test::create_scratch_database(master_, database_).has_value());
    created_ = true;
    db_ = server_->connection(database_);
    ASSERT_NO_FATAL_FAILURE(test::run_statements(db_, test::erp_stand_in_tables()));
    ASSERT_NO_FATAL_FAILURE(test::run_statements(db_, kErpStubs));
  }

  void TearDown() override {
    if (!created_) return;
    test::drop_scratch_database(master_, database_);
    test::drop_login_if_exists(master_, login_);
  }

  void install(const std::string& runtime_auth) {
    InstallPlaceholders v;
    v.token = "it-token";
    v.login = login_;
    v.password = "E" + test::random_hex8() + "'x";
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

  std::string value(const std::string& sql) const { return test::first_value(db_, sql); }

  std::string refusal(const std::string& sql) const {
    auto rows = query_rows(db_, sql);
    EXPECT_FALSE(rows.has_value()) << sql;
    return rows ? std::string() : rows.error();
  }

  std::optional<test::ItServer> server_;
  std::string database_, login_, password_, master_, db_;
  bool created_ = false;
};

TEST_F(InstallOnRealServer, InstallsBothScriptsAndRunsEveryProcedureOnce) {
  ASSERT_NO_FATAL_FAILURE(install("sql"));

  // What the installation left.
  EXPECT_EQ(value("SELECT InstalledBy + N'|' + Version FROM dbo.Tabx_Lumra_Config"), "O'Brien {VERSION}|1.1.32");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*'"), "26");
  EXPECT_EQ(value("SELECT CAST(MAX(Version) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Schema"), "17");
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
  const std::string runtime = server_->connection(database_, SqlCredentials{login_, password_});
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
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Schema"), "17");
  EXPECT_EQ(value("SELECT Theme FROM dbo.Tabx_Lumra_UserSettings WHERE [Login] = N'novak'"), "dark");
}

// The e-mail with a print form writes its message and its attachment in one
// transaction from the ERP's automation settings. The stand-in settings here
// are a view over rows that are visible outside a transaction, inside one, or
// always, so that a procedure that read the settings a second time inside its
// transaction would find no row or another row than the one it checked.
TEST_F(InstallOnRealServer, EMailWithAFormIsQueuedWithItsAttachmentOrNotAtAll) {
  ASSERT_NO_FATAL_FAILURE(install("sql"));
  const char* const stand_in[] = {
      "DROP TABLE dbo.TabHGlob",
      R"(CREATE TABLE dbo.TabHGlobRadky (Viditelny nvarchar(10) NOT NULL, CisloOrgMin int NULL, CisloOrgMax int NULL,
  IDAutTypDoSouboru int NULL, AutUlozitDoDB bit NULL, AutZahrnoutDoVseobDok tinyint NULL,
  AutDoSouboruCesta nvarchar(255) NULL, AutVytvorAdresar bit NULL, AutIDDokumStrom int NULL))",
      R"(CREATE VIEW dbo.TabHGlob AS
SELECT CisloOrgMin, CisloOrgMax, IDAutTypDoSouboru, AutUlozitDoDB, AutZahrnoutDoVseobDok, AutDoSouboruCesta,
  AutVytvorAdresar, AutIDDokumStrom
FROM dbo.TabHGlobRadky
WHERE Viditelny = N'vzdy' OR (Viditelny = N'mimo' AND @@TRANCOUNT = 0) OR (Viditelny = N'uvnitr' AND @@TRANCOUNT > 0))",
  };
  ASSERT_NO_FATAL_FAILURE(test::run_statements(db_, stand_in));

  const std::string call =
      "DECLARE @p nvarchar(255); EXEC dbo.epx_Lumra_UseCase_SendEmail @Email = N'a@b.cz', @Predmet = N'Faktura', "
      "@Telo = N'Text', @Poznamka = @p OUTPUT, @CisloFormulare = 3, @IDZaznamu = 2; SELECT @p";
  const std::string no_format = "V Tramoru není nastavený výstupní formát tisku pro automatizaci (Konfigurace).";
  const std::string queued =
      "E-mail s formulářem Faktura – tisk k dokladu FV-42 je zařazený do fronty k odeslání na a@b.cz.";
  struct Case {
    std::string name;
    // VALUES of (Viditelny, IDAutTypDoSouboru, AutUlozitDoDB, AutZahrnoutDoVseobDok, AutDoSouboruCesta,
    // AutVytvorAdresar, AutIDDokumStrom); empty: no row at all.
    std::string rows;
    std::string refusal;  // empty: the call succeeds
    // format|saveToDB|addToGeneralDocuments|relativeDirectory|createDirectory|documentTreeId of the attachment
    std::string attachment;
  };
  const Case cases[] = {
      {"no settings row", "", no_format, ""},
      {"a row without an output format", "(N'vzdy', NULL, 1, 2, N'x', 1, 9)", no_format, ""},
      {"the row is gone when the attachment is written", "(N'mimo', 5, 1, 2, N'faktury', 1, 9)", "",
       "5|1|2|faktury|1|9"},
      {"another row when the attachment is written",
       "(N'mimo', 5, 1, 2, N'faktury', 1, 9), (N'uvnitr', 7, 0, 0, N'jinam', 0, 4)", "", "5|1|2|faktury|1|9"},
      {"empty settings take their defaults", "(N'vzdy', 5, NULL, NULL, NULL, NULL, NULL)", "", "5|0|3||0|null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(execute_sql(db_, "DELETE FROM dbo.TabHGlobRadky").has_value());
    if (!c.rows.empty()) {
      auto r = execute_sql(db_, "INSERT INTO dbo.TabHGlobRadky (Viditelny, IDAutTypDoSouboru, AutUlozitDoDB, "
                                "AutZahrnoutDoVseobDok, AutDoSouboruCesta, AutVytvorAdresar, AutIDDokumStrom) VALUES " +
                                    c.rows);
      ASSERT_TRUE(r.has_value()) << r.error();
    }
    const std::string messages_before = value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabESServiceMessages");
    if (!c.refusal.empty()) {
      EXPECT_NE(refusal(call).find(c.refusal), std::string::npos);
      EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabESServiceMessages"), messages_before);
    } else {
      EXPECT_EQ(value(call), queued);
      EXPECT_EQ(value("SELECT TOP (1) CAST(a.Print_outputFormatId AS nvarchar(12)) + N'|' + CAST(a.Print_saveToDB AS "
                      "nvarchar(1)) + N'|' + CAST(a.Print_addToGeneralDocuments AS nvarchar(3)) + N'|' + "
                      "a.Print_relativeDirectory + N'|' + CAST(a.Print_createDirectory AS nvarchar(1)) + N'|' + "
                      "ISNULL(CAST(a.Print_documentTreeId AS nvarchar(12)), N'null') FROM dbo.TabESServiceMessages m "
                      "JOIN dbo.TabESServiceAttachments a ON a.MessageID = m.ID WHERE m.ID = (SELECT MAX(ID) FROM "
                      "dbo.TabESServiceMessages)"),
                c.attachment);
    }
    // Whatever happened, no message that promises an attachment lacks it.
    EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabESServiceMessages m WHERE m.HasAttachment = 1 "
                    "AND NOT EXISTS (SELECT 1 FROM dbo.TabESServiceAttachments a WHERE a.MessageID = m.ID)"),
              "0");
  }
}

}  // namespace
}  // namespace lumra
