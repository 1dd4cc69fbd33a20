-- Lumra: schema migrations.
--
-- Rules for every block (they bind whoever adds one):
--   * A block begins with a line "-- MIGRACE <n>"; numbers go up by one from 1.
--   * Lines holding only GO separate the batches of a block. Comment lines inside
--     a block are part of its batches and reach the server.
--   * Every block is idempotent (IF NOT EXISTS, IF COL_LENGTH ... IS NULL,
--     CREATE OR ALTER): running it twice has no further effect, because a block
--     that failed half-way is run again from its first batch.
--   * No block deletes or renames anything of the customer's data or schema; a
--     column that is no longer wanted stays unused.
--   * A finished block never changes; a correction is a new block.
--   * No placeholders: this text runs as it is on any database of any age.


-- MIGRACE 1
-- Bookkeeping table of the migrations.
-- Bookkeeping of the finished migrations: one row per block.
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Schema' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_Schema (
    Version int NOT NULL PRIMARY KEY,
    AppliedAt datetime NOT NULL DEFAULT GETDATE(),
    AppliedBy nvarchar(100) NULL
);
GO

-- MIGRACE 2
-- Question, kind of answer and a per-user index for the query log.
-- The user's question.
IF COL_LENGTH('dbo.Tabx_Lumra_Log', 'Dotaz') IS NULL
ALTER TABLE dbo.Tabx_Lumra_Log ADD Dotaz nvarchar(max) NULL;
GO
-- The kind of answer.
IF COL_LENGTH('dbo.Tabx_Lumra_Log', 'Druh') IS NULL
ALTER TABLE dbo.Tabx_Lumra_Log ADD Druh nvarchar(20) NULL;
GO
-- The newest rows of one user.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'IX_Tabx_Lumra_Log_Uzivatel_DatumCas' AND object_id = OBJECT_ID('dbo.Tabx_Lumra_Log'))
CREATE INDEX IX_Tabx_Lumra_Log_Uzivatel_DatumCas ON dbo.Tabx_Lumra_Log (Uzivatel, DatumCas DESC);
GO

-- MIGRACE 3
-- Access mode per user.
-- Access mode per user; existing users get 'vse', so nobody's rights change.
IF COL_LENGTH('dbo.Tabx_Lumra_Users', 'AccessMode') IS NULL
ALTER TABLE dbo.Tabx_Lumra_Users ADD AccessMode nvarchar(10) NOT NULL CONSTRAINT DF_Tabx_Lumra_Users_AccessMode DEFAULT 'vse';
GO

-- MIGRACE 4
-- Per-login allow-list.
-- Per-login allow-list of exact table names (no wildcards).
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Allow' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_Allow (
    LoginName nvarchar(100) NOT NULL,
    TableName nvarchar(128) NOT NULL,
    CONSTRAINT PK_Tabx_Lumra_Allow PRIMARY KEY (LoginName, TableName)
);
GO

-- MIGRACE 5
-- Access profiles.
-- Access profiles: named sets of tables.
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Profiles' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_Profiles (
    ID int IDENTITY(1,1) PRIMARY KEY,
    Nazev nvarchar(100) NOT NULL,
    Popis nvarchar(400) NULL
);
GO
-- The name is what the page and the audit show, so it is unique.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'UX_Tabx_Lumra_Profiles_Nazev' AND object_id = OBJECT_ID('dbo.Tabx_Lumra_Profiles'))
CREATE UNIQUE INDEX UX_Tabx_Lumra_Profiles_Nazev ON dbo.Tabx_Lumra_Profiles (Nazev);
GO
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_ProfileTables' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_ProfileTables (
    IDProfile int NOT NULL,
    TableName nvarchar(128) NOT NULL,
    CONSTRAINT PK_Tabx_Lumra_ProfileTables PRIMARY KEY (IDProfile, TableName),
    CONSTRAINT FK_Tabx_Lumra_ProfileTables_Profile FOREIGN KEY (IDProfile) REFERENCES dbo.Tabx_Lumra_Profiles(ID)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_UserProfiles' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_UserProfiles (
    LoginName nvarchar(100) NOT NULL,
    IDProfile int NOT NULL,
    CONSTRAINT PK_Tabx_Lumra_UserProfiles PRIMARY KEY (LoginName, IDProfile),
    CONSTRAINT FK_Tabx_Lumra_UserProfiles_Profile FOREIGN KEY (IDProfile) REFERENCES dbo.Tabx_Lumra_Profiles(ID)
);
GO

-- MIGRACE 6
-- Audit of rights changes.
-- Who changed whose rights and when.
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_AccessAudit' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_AccessAudit (
    ID int IDENTITY(1,1) PRIMARY KEY,
    DatumCas datetime NOT NULL DEFAULT GETDATE(),
    Kdo nvarchar(100) NULL,
    Koho nvarchar(100) NULL,
    Co nvarchar(400) NULL
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'IX_Tabx_Lumra_AccessAudit_DatumCas' AND object_id = OBJECT_ID('dbo.Tabx_Lumra_AccessAudit'))
CREATE INDEX IX_Tabx_Lumra_AccessAudit_DatumCas ON dbo.Tabx_Lumra_AccessAudit (DatumCas DESC);
GO

-- MIGRACE 7
-- Allowing and denying profiles.
-- Profile type; existing profiles stay allowing.
IF COL_LENGTH('dbo.Tabx_Lumra_Profiles', 'Typ') IS NULL
ALTER TABLE dbo.Tabx_Lumra_Profiles ADD Typ nvarchar(10) NOT NULL CONSTRAINT DF_Tabx_Lumra_Profiles_Typ DEFAULT 'povolene';
GO

-- MIGRACE 8
-- Claiming a hand-over through a procedure.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_ClaimContext
    @ID int
AS
BEGIN
    SET NOCOUNT ON;
    -- One UPDATE guarded by Processed = 0: of two claims of one row exactly one wins.
    UPDATE dbo.Tabx_Lumra_Context SET Processed = 1 WHERE ID = @ID AND Processed = 0;
    SELECT @@ROWCOUNT AS Claimed;
END
GO
-- Every database user of the program's SQL logins may claim a hand-over.
DECLARE @Login sysname = N'';
DECLARE @Sql nvarchar(max);
WHILE 1 = 1
BEGIN
    SELECT @Login = MIN(name)
    FROM sys.database_principals
    WHERE type = 'S'
      AND (name = N'lumra' OR name LIKE N'lumra[_]' + REPLICATE(N'[0-9a-f]', 8))
      AND name > @Login;
    IF @Login IS NULL
        BREAK;
    IF NOT EXISTS (SELECT 1 FROM sys.database_permissions
                   WHERE grantee_principal_id = DATABASE_PRINCIPAL_ID(@Login)
                     AND major_id = OBJECT_ID('dbo.epx_Lumra_ClaimContext')
                     AND permission_name = 'EXECUTE' AND state = 'G')
    BEGIN
        SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_ClaimContext TO ' + QUOTENAME(@Login);
        EXEC sp_executesql @Sql;
    END
END

-- MIGRACE 9
-- Texts of the program's actions in the older group.
-- Visible texts of the program's own actions in the older group.
IF OBJECT_ID('dbo.TabExtKom', 'U') IS NOT NULL
    UPDATE dbo.TabExtKom
    SET Popis = CASE WHEN IdBrowse = 999999999 THEN N'Lumra Agent' ELSE N'Lumra' END,
        NazevPodmenu = N''
    WHERE Skupina = N'LU/TRA'
      AND (Popis IS NULL
           OR Popis <> CASE WHEN IdBrowse = 999999999 THEN N'Lumra Agent' ELSE N'Lumra' END
           OR NazevPodmenu IS NULL
           OR NazevPodmenu <> N'');
GO

-- MIGRACE 10
-- Employees' names view.
CREATE OR ALTER VIEW dbo.hvw_Lumra_Employees
AS
SELECT
    zam.ID AS ID,
    zam.Cislo AS OsobniCislo,
    LTRIM(RTRIM(ISNULL(zam.Jmeno, N'') + N' ' + ISNULL(zam.Prijmeni, N''))) AS JmenoPrijmeni
FROM dbo.TabCisZam zam;
GO

-- MIGRACE 11
-- The program's actions move to the group Lumra.
-- The program's actions move from the older group LU/TRA to the group Lumra.
IF OBJECT_ID('dbo.TabExtKom', 'U') IS NULL
    RETURN;
UPDATE dbo.TabExtKom
SET Skupina = N'Lumra',
    NazevPodmenu = N'Lumra',
    Popis = CASE WHEN IdBrowse = 999999999 THEN N'Lumra Agent' ELSE N'Lumra' END
WHERE Skupina = N'LU/TRA';

-- MIGRACE 12
-- E-mail use case, first form.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SendEmail
    @Email nvarchar(255),
    @Predmet nvarchar(255),
    @Telo nvarchar(max),
    @Poznamka nvarchar(255) OUT,
    @CisloFormulare int = NULL,
    @IDZaznamu int = NULL
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @JeDoklad bit = 0;
    DECLARE @DruhPohybuZbo int;
    DECLARE @Doklad nvarchar(30);
    DECLARE @BrowseID int;
    DECLARE @FormNalezen bit = 0;
    DECLARE @NazevFormulare nvarchar(max);
    DECLARE @VystupniFormat int;
    DECLARE @MessageID int;

    SET @Poznamka = NULL;
    SET @Email = LTRIM(RTRIM(ISNULL(@Email, N'')));
    IF @Email = N'' OR CHARINDEX(N'@', @Email) < 2 OR CHARINDEX(N'@', @Email) = LEN(@Email)
    BEGIN
        RAISERROR (N'Neplatna e-mailova adresa prijemce.', 16, 1);
        RETURN;
    END

    SET @Predmet = LTRIM(RTRIM(ISNULL(@Predmet, N'')));
    IF @Predmet = N''
    BEGIN
        RAISERROR (N'Chybi predmet e-mailu.', 16, 1);
        RETURN;
    END

    IF @CisloFormulare IS NOT NULL AND @IDZaznamu IS NULL
    BEGIN
        RAISERROR (N'K formulari chybi doklad, pro ktery se ma vytisknout.', 16, 1);
        RETURN;
    END

    -- Without a form: a plain message, nothing else is read.
    IF @CisloFormulare IS NULL
    BEGIN
        INSERT INTO dbo.TabESServiceMessages (RecipientsList, MailSubject, MailBody, HasAttachment, Archive)
        VALUES (@Email, @Predmet, ISNULL(@Telo, N''), 0, 1);
        SET @Poznamka = LEFT(N'E-mail zarazen do fronty k odeslani na ' + @Email + N'.', 255);
        RETURN;
    END

    -- With a form everything is checked before anything is written.
    BEGIN
        SELECT @JeDoklad = 1,
            @DruhPohybuZbo = DruhPohybuZbo,
            @Doklad = CONCAT(CAST(RadaDokladu AS nvarchar(6)), N'-', PoradoveCislo)
        FROM dbo.TabDokladyZbozi WITH (NOLOCK)
        WHERE ID = @IDZaznamu;
        IF @JeDoklad = 0
        BEGIN
            RAISERROR (N'Formular jde zatim prilozit jen k dokladu; doklad s timto ID neexistuje.', 16, 1);
            RETURN;
        END
        EXEC dbo.hp_DruhPohybuZbo2BID @DruhPohybuZbo, @BrowseID OUTPUT;
        IF @BrowseID IS NULL
        BEGIN
            RAISERROR (N'K tomuto druhu dokladu Tramor tisk do e-mailu nepodporuje.', 16, 1);
            RETURN;
        END
    END

    SELECT @FormNalezen = 1, @NazevFormulare = Nazev FROM dbo.TabFormDef WHERE ID = @CisloFormulare;
    IF @FormNalezen = 0
    BEGIN
        RAISERROR (N'Tiskovy formular s timto cislem neexistuje.', 16, 1);
        RETURN;
    END

    SELECT TOP (1) @VystupniFormat = IDAutTypDoSouboru FROM dbo.TabHGlob;
    IF @VystupniFormat IS NULL
    BEGIN
        RAISERROR (N'V Tramoru neni nastaveny vystupni format tisku pro automatizaci (Konfigurace).', 16, 1);
        RETURN;
    END

    -- The attachment row has the shape the ERP's own print-to-e-mail automation writes.
    BEGIN TRY
        BEGIN TRANSACTION;
        INSERT INTO dbo.TabESServiceMessages (RecipientsList, MailSubject, MailBody, HasAttachment, Archive)
        VALUES (@Email, @Predmet, ISNULL(@Telo, N''), 1, 1);
        SET @MessageID = SCOPE_IDENTITY();
        INSERT INTO dbo.TabESServiceAttachments (MessageID, Print_browseIdent, Print_printFormId, Print_recordIds,
            UsePrintToFileSpecification, AttachmentName, Print_outputFormatId, Print_saveToDB,
            Print_addToGeneralDocuments, Print_relativeDirectory, Print_createDirectory, Print_documentTreeId,
            Print_addToDocuments)
        SELECT TOP (1) @MessageID, CONVERT(nvarchar(20), @BrowseID), @CisloFormulare, CONVERT(nvarchar(20), @IDZaznamu),
            1, @NazevFormulare, @VystupniFormat, ISNULL(h.AutUlozitDoDB, 0),
            ISNULL(h.AutZahrnoutDoVseobDok, 3), ISNULL(h.AutDoSouboruCesta, N''), ISNULL(h.AutVytvorAdresar, 0), h.AutIDDokumStrom,
            1
        FROM dbo.TabHGlob h;
        COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        IF @@TRANCOUNT > 0
            ROLLBACK TRANSACTION;
        THROW;
    END CATCH

    SET @Poznamka = LEFT(N'E-mail s formularem ' + ISNULL(@NazevFormulare, N'') + N' k dokladu ' + ISNULL(@Doklad, N'')
        + N' zarazen do fronty k odeslani na ' + @Email + N'.', 255);
END
GO
DECLARE @Login sysname = N'';
DECLARE @Sql nvarchar(max);
WHILE 1 = 1
BEGIN
    SELECT @Login = MIN(name)
    FROM sys.database_principals
    WHERE type = 'S'
      AND (name = N'lumra' OR name LIKE N'lumra[_]' + REPLICATE(N'[0-9a-f]', 8))
      AND name > @Login;
    IF @Login IS NULL
        BREAK;
    IF NOT EXISTS (SELECT 1 FROM sys.database_permissions
                   WHERE grantee_principal_id = DATABASE_PRINCIPAL_ID(@Login)
                     AND major_id = OBJECT_ID('dbo.epx_Lumra_UseCase_SendEmail')
                     AND permission_name = 'EXECUTE' AND state = 'G')
    BEGIN
        SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_SendEmail TO ' + QUOTENAME(@Login);
        EXEC sp_executesql @Sql;
    END
END

-- MIGRACE 13
-- Items below minimum; invoice and order generation, first forms.
CREATE OR ALTER VIEW dbo.hvw_Lumra_ItemsBelowMinimum
AS
SELECT
    ss.ID AS IDStavSkladu,
    ss.IDSklad AS IDSklad,
    ss.IDKmenZbozi AS IDKmenZbozi,
    kz.RegCis AS RegCis,
    kz.Nazev1 AS Nazev,
    kz.MJEvidence AS MJ,
    ss.Mnozstvi AS Mnozstvi,
    ss.Objednano AS Objednano,
    ss.Minimum AS Minimum,
    ss.Maximum AS Maximum,
    kz.Aktualni_Dodavatel AS CisloOrgDodavatele,
    org.Nazev AS Dodavatel,
    CASE WHEN mj.Nedelitelna = 1 THEN CEILING(baleni.Mnozstvi) ELSE baleni.Mnozstvi END AS MnozstviObjednat
FROM dbo.TabStavSkladu ss
INNER JOIN dbo.TabKmenZbozi kz ON kz.ID = ss.IDKmenZbozi
LEFT OUTER JOIN dbo.TabCisOrg org ON org.CisloOrg = kz.Aktualni_Dodavatel
LEFT OUTER JOIN dbo.TabMJ mj ON mj.Kod = kz.MJEvidence
-- Fill up to the maximum, or to the minimum when no higher maximum is set.
CROSS APPLY (SELECT (CASE WHEN ss.Maximum > ss.Minimum THEN ss.Maximum ELSE ss.Minimum END)
    - ss.Mnozstvi - ss.Objednano AS Mnozstvi) potreba
-- At least the supplier's minimum.
CROSS APPLY (SELECT CASE WHEN kz.Minimum_Dodavatel > potreba.Mnozstvi THEN kz.Minimum_Dodavatel
    ELSE potreba.Mnozstvi END AS Mnozstvi) dodavatel
-- Whole packages.
CROSS APPLY (SELECT CASE WHEN kz.Minimum_Baleni_Dodavatel > 0
    THEN CEILING(dodavatel.Mnozstvi / kz.Minimum_Baleni_Dodavatel) * kz.Minimum_Baleni_Dodavatel
    ELSE dodavatel.Mnozstvi END AS Mnozstvi) baleni
WHERE ss.Blokovano = 0 AND ss.Minimum > 0 AND ss.Mnozstvi + ss.Objednano < ss.Minimum;
GO
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_GenerateInvoiceFromOrder
    @IDDoslaObj int,
    @IDProfil int = NULL,
    @Poznamka nvarchar(255) OUT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @TranCount int = @@TRANCOUNT;
    DECLARE @Nalezena bit = 0;
    DECLARE @Stornovano int;
    DECLARE @PocetProfilu int;
    DECLARE @ProfilNalezen bit = 0;
    DECLARE @RadaDokladu nvarchar(3);
    DECLARE @Zdroj nvarchar(255);
    DECLARE @Zamek int;
    DECLARE @Skupina2 int;
    DECLARE @IDDokladNew int;
    DECLARE @ErrorCode int;
    DECLARE @ChybaTramoru nvarchar(4000);
    DECLARE @Chyba nvarchar(2047);
    DECLARE @Seznam nvarchar(max);
    DECLARE @Pocet int;
    DECLARE @Nove TABLE (ID int NOT NULL);

    SET @Poznamka = NULL;

    SELECT @Nalezena = 1, @Stornovano = Stornovano FROM dbo.TabDosleObjH02 WHERE ID = @IDDoslaObj;
    IF @Nalezena = 0
    BEGIN
        RAISERROR (N'Dosla objednavka s timto ID neexistuje.', 16, 1);
        RETURN;
    END
    IF @Stornovano = 1
    BEGIN
        RAISERROR (N'Objednavka je stornovana - fakturu z ni generovat nejde.', 16, 1);
        RETURN;
    END

    IF @IDProfil IS NULL
    BEGIN
        SELECT @PocetProfilu = COUNT(*), @IDProfil = MIN(ID) FROM dbo.TabDosleObjGenProfil WHERE DruhPohybuZbo = 13;
        IF @PocetProfilu = 0
        BEGIN
            RAISERROR (N'V Tramoru neni profil generovani navazneho dokladu pro vydanou fakturu. Je potreba ho zalozit v Doslych objednavkach.', 16, 1);
            RETURN;
        END
        IF @PocetProfilu > 1
        BEGIN
            RAISERROR (N'V Tramoru je vic profilu generovani faktury - je potreba vybrat jeden.', 16, 1);
            RETURN;
        END
    END

    SELECT @ProfilNalezen = 1, @RadaDokladu = CAST(RadaDokladu AS nvarchar(3))
    FROM dbo.TabDosleObjGenProfil
    WHERE ID = @IDProfil AND DruhPohybuZbo = 13;
    IF @ProfilNalezen = 0
    BEGIN
        RAISERROR (N'Profil generovani neexistuje nebo negeneruje vydanou fakturu.', 16, 1);
        RETURN;
    END

    -- The shapes the ERP's generating procedures read and fill.
    CREATE TABLE #tmpDOBJ_OznaceneProNavazGen (ID int NOT NULL PRIMARY KEY);
    CREATE TABLE #TabDosleObjGenDoklad (
        ID int NOT NULL,
        IDZboSklad int NOT NULL,
        Zarazeno bit NOT NULL DEFAULT 1,
        Skupina1 int NOT NULL DEFAULT 1,
        Skupina2 int NOT NULL DEFAULT 1,
        MnozstviChtene numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviJizGenCelkem numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviJizGen numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviMax numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviRealVydej numeric(19,6) NOT NULL DEFAULT 0.0,
        Upozorneni tinyint NOT NULL DEFAULT 0,
        Zpusob tinyint NOT NULL DEFAULT 0,
        RetValue tinyint NOT NULL DEFAULT 0,
        IDDoklad int NOT NULL DEFAULT 0,
        Grupovat bit NOT NULL DEFAULT 1,
        Blokovano tinyint NOT NULL DEFAULT 0,
        DalsiZprava int NOT NULL DEFAULT 0,
        JeVC bit NOT NULL DEFAULT 0,
        PRIMARY KEY (ID, IDZboSklad));
    CREATE TABLE #TabDosleObjGenTxtDoklad (
        ID int NOT NULL PRIMARY KEY,
        Zarazeno bit NOT NULL DEFAULT 1,
        Skupina1 int NOT NULL DEFAULT 1,
        Skupina2 int NOT NULL DEFAULT 1,
        MnozstviChtene numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviJizGen numeric(19,6) NOT NULL DEFAULT 0.0);
    CREATE TABLE #TabDosleObjGenDokladVC (
        ID int NOT NULL,
        Nazev1 nvarchar(100) COLLATE DATABASE_DEFAULT NOT NULL DEFAULT N'',
        IDZboSklad int NOT NULL,
        Zarazeno bit NOT NULL DEFAULT 1,
        MnozstviMax numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviChtene numeric(19,6) NOT NULL DEFAULT 0.0,
        IDPohyb int NOT NULL DEFAULT 0,
        Vyber bit NOT NULL DEFAULT 0,
        IDPuv int NOT NULL,
        ZdrojovaTab tinyint NULL);
    CREATE TABLE #TabDosleObjGenVazbyMeziProfily (Profil int, NavaznyProfil int);
    CREATE TABLE #TabDosleObjGenDokladHRID (HID int, RID int);
    INSERT INTO #tmpDOBJ_OznaceneProNavazGen (ID) VALUES (@IDDoslaObj);

    BEGIN TRY
        IF @TranCount = 0
            BEGIN TRANSACTION;
        ELSE
            SAVE TRANSACTION LumraUseCase;

        -- Two calls for one order (a double click) would both see the items not yet invoiced.
        SET @Zdroj = N'Lumra_GenerateInvoiceFromOrder_' + CAST(@IDDoslaObj AS nvarchar(12));
        EXEC @Zamek = sp_getapplock @Resource = @Zdroj, @LockMode = 'Exclusive', @LockOwner = 'Transaction', @LockTimeout = 0;
        IF @Zamek < 0
            RAISERROR (N'Generovani z teto objednavky uz prave bezi.', 16, 1);

        EXEC dbo.hp_DosleObj_PripravPolozkyProGenerovani02 @IDProfil = @IDProfil, @OdkudSpusteno = 0, @DruhVyberu = 0,
            @RadaZadana = NULL, @PrvniPruchod = 1, @JeStinPredchozi = 0, @ZpusobGenerovaniPolozekDodoOZ = 0, @Selectem = 0;

        DECLARE skupiny CURSOR LOCAL STATIC FOR
            SELECT Skupina2 FROM #TabDosleObjGenDoklad WHERE Zarazeno = 1 AND MnozstviChtene > 0
            UNION
            SELECT Skupina2 FROM #TabDosleObjGenTxtDoklad WHERE Zarazeno = 1 AND MnozstviChtene > 0;
        OPEN skupiny;
        FETCH NEXT FROM skupiny INTO @Skupina2;
        WHILE @@FETCH_STATUS = 0
        BEGIN
            SET @IDDokladNew = NULL;
            SET @ErrorCode = 0;
            SET @ChybaTramoru = N'';
            EXEC dbo.hp_DosleObj_GenNavaznyDoklad02 @Skupina1 = @IDDoslaObj, @Skupina2 = @Skupina2, @IDProfil = @IDProfil,
                @RadaDokladu = @RadaDokladu, @SkladPrevod = NULL, @RadaPrevod = NULL, @DruhPohybuZboPrevod = 0,
                @UZIVATEL = NULL, @IDDokladNew = @IDDokladNew OUTPUT, @ErrorCode = @ErrorCode OUTPUT,
                @TypGenerovani = 0, @ChybaSkladana = @ChybaTramoru OUTPUT;
            IF @IDDokladNew IS NULL OR @IDDokladNew <= 0 OR (@ErrorCode IS NOT NULL AND @ErrorCode <> 0)
            BEGIN
                SET @Chyba = LEFT(N'Tramor fakturu nevygeneroval'
                    + CASE WHEN ISNULL(@ChybaTramoru, N'') <> N'' THEN N': ' + @ChybaTramoru ELSE N'.' END, 2047);
                RAISERROR (N'%s', 16, 1, @Chyba);
            END
            INSERT INTO @Nove (ID) VALUES (@IDDokladNew);
            FETCH NEXT FROM skupiny INTO @Skupina2;
        END
        CLOSE skupiny;
        DEALLOCATE skupiny;

        SELECT @Pocet = COUNT(*) FROM @Nove;
        IF @Pocet = 0
            RAISERROR (N'Na objednavce neni nic k fakturaci (vse uz je vyfakturovane nebo nesplnuje podminky profilu).', 16, 1);

        -- Built before the commit, so that no invoice can remain that the user does not learn of.
        SET @Seznam = STUFF((
            SELECT N', ' + CONCAT(d.RadaDokladu, N'-', d.PoradoveCislo)
            FROM dbo.TabDokladyZbozi d
            INNER JOIN @Nove n ON n.ID = d.ID
            ORDER BY d.ID
            FOR XML PATH(''), TYPE).value('.', 'nvarchar(max)'), 1, 2, N'');
        IF @Seznam IS NULL
            RAISERROR (N'Tramor nevratil cislo vygenerovane faktury.', 16, 1);

        SET @Poznamka = LEFT(CASE WHEN @Pocet = 1 THEN N'Vygenerovana faktura ' ELSE N'Vygenerovany faktury ' END + @Seznam + N'.', 255);

        IF @TranCount = 0
            COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        -- A transaction that cannot commit any more goes whole; otherwise only this
        -- call's work is undone and a caller's transaction stays open and usable.
        IF XACT_STATE() = -1 OR (XACT_STATE() = 1 AND @TranCount = 0)
            ROLLBACK TRANSACTION;
        ELSE IF XACT_STATE() = 1
            ROLLBACK TRANSACTION LumraUseCase;
        SET @Poznamka = NULL;
        SET @Chyba = LEFT(ERROR_MESSAGE(), 2047);
        RAISERROR (N'%s', 16, 1, @Chyba);
        RETURN;
    END CATCH
END
GO
DECLARE @Login sysname = N'';
DECLARE @Sql nvarchar(max);
WHILE 1 = 1
BEGIN
    SELECT @Login = MIN(name)
    FROM sys.database_principals
    WHERE type = 'S'
      AND (name = N'lumra' OR name LIKE N'lumra[_]' + REPLICATE(N'[0-9a-f]', 8))
      AND name > @Login;
    IF @Login IS NULL
        BREAK;
    IF NOT EXISTS (SELECT 1 FROM sys.database_permissions
                   WHERE grantee_principal_id = DATABASE_PRINCIPAL_ID(@Login)
                     AND major_id = OBJECT_ID('dbo.epx_Lumra_UseCase_GenerateInvoiceFromOrder')
                     AND permission_name = 'EXECUTE' AND state = 'G')
    BEGIN
        SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_GenerateInvoiceFromOrder TO ' + QUOTENAME(@Login);
        EXEC sp_executesql @Sql;
    END
END
GO
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_GenerateOrdersBelowMinimum
    @IDSklad nvarchar(30),
    @RadaObjednavky nvarchar(3),
    @Poznamka nvarchar(255) OUT,
    @CisloOrg int = NULL
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @TranCount int = @@TRANCOUNT;
    DECLARE @Zdroj nvarchar(255);
    DECLARE @Zamek int;
    DECLARE @Ret int;
    DECLARE @Pocet int;
    DECLARE @Preskoceno int = 0;
    DECLARE @Seznam nvarchar(max);
    DECLARE @Chyba nvarchar(2047);

    SET @Poznamka = NULL;

    IF NOT EXISTS (SELECT 1 FROM dbo.TabDruhDokZbo WHERE DruhPohybuZbo = 6 AND RadaDokladu = @RadaObjednavky)
    BEGIN
        RAISERROR (N'Rada vydanych objednavek neexistuje.', 16, 1);
        RETURN;
    END

    -- The input table that the ERP's client normally creates, and the ERP's answer.
    CREATE TABLE #TabGenerObj (
        ID int IDENTITY(1,1) NOT NULL PRIMARY KEY,
        Generuj bit NOT NULL DEFAULT 1,
        Sklad nvarchar(30) COLLATE DATABASE_DEFAULT NOT NULL,
        IDKmeneZbozi int NOT NULL,
        Dodavatel int NULL,
        Mnozstvi numeric(19,6) NOT NULL,
        IDZakazka int NULL,
        IDZakazModif int NULL,
        PozadDatDod datetime NULL,
        TypVyrobnihoDokladu int NULL,
        IDPrikaz int NULL,
        DokladPrikazu int NULL,
        IDPohZbo int NULL);
    CREATE TABLE #TabIDNewObj (ID int NOT NULL);

    BEGIN TRY
        IF @TranCount = 0
            BEGIN TRANSACTION;
        ELSE
            SAVE TRANSACTION LumraUseCase;

        -- The goods are chosen only behind the lock: Objednano grows only once an order exists.
        SET @Zdroj = N'Lumra_GenerateOrdersBelowMinimum_' + ISNULL(@IDSklad, N'');
        EXEC @Zamek = sp_getapplock @Resource = @Zdroj, @LockMode = 'Exclusive', @LockOwner = 'Transaction', @LockTimeout = 0;
        IF @Zamek < 0
            RAISERROR (N'Objednavky pro tento sklad se uz prave zakladaji.', 16, 1);

        -- Dodavatel is the supplier's organisation ID, not its number.
        INSERT INTO #TabGenerObj (Sklad, IDKmeneZbozi, Dodavatel, Mnozstvi)
        SELECT v.IDSklad, v.IDKmenZbozi, org.ID, v.MnozstviObjednat
        FROM dbo.hvw_Lumra_ItemsBelowMinimum v
        INNER JOIN dbo.TabCisOrg org ON org.CisloOrg = v.CisloOrgDodavatele
        WHERE v.IDSklad = @IDSklad AND v.MnozstviObjednat > 0
          AND (@CisloOrg IS NULL OR v.CisloOrgDodavatele = @CisloOrg);

        IF @CisloOrg IS NULL
            SELECT @Preskoceno = COUNT(*)
            FROM dbo.hvw_Lumra_ItemsBelowMinimum
            WHERE IDSklad = @IDSklad AND MnozstviObjednat > 0 AND CisloOrgDodavatele IS NULL;

        IF NOT EXISTS (SELECT 1 FROM #TabGenerObj)
            RAISERROR (N'Na skladu neni zadne zbozi pod minimem s dodavatelem, ktere by slo objednat.', 16, 1);

        -- The ERP procedure raises no error: it answers 1 and removes what it made.
        EXEC @Ret = dbo.hp_GenerObj @RadaDokladu = @RadaObjednavky, @IDObdobi = NULL, @VytvoritSkladKarty = 0,
            @SkladProHlav = N'', @DatPorizeni = NULL, @SekejZakazky = 0;
        IF @Ret IS NULL OR @Ret <> 0 OR NOT EXISTS (SELECT 1 FROM #TabIDNewObj)
            RAISERROR (N'Tramor objednavky nezalozil.', 16, 1);

        SELECT @Pocet = COUNT(*) FROM #TabIDNewObj;
        SET @Seznam = STUFF((
            SELECT N', ' + CONCAT(d.RadaDokladu, N'-', d.PoradoveCislo)
            FROM dbo.TabDokladyZbozi d
            INNER JOIN #TabIDNewObj n ON n.ID = d.ID
            ORDER BY d.ID
            FOR XML PATH(''), TYPE).value('.', 'nvarchar(max)'), 1, 2, N'');
        IF @Seznam IS NULL
            RAISERROR (N'Tramor nevratil cisla zalozenych objednavek.', 16, 1);

        SET @Poznamka = LEFT(N'Zalozeno objednavek: ' + CAST(@Pocet AS nvarchar(12)) + N' (' + @Seznam + N')'
            + CASE WHEN @Preskoceno > 0 THEN N'; ' + CAST(@Preskoceno AS nvarchar(12)) + N' polozek bez dodavatele preskoceno' ELSE N'' END
            + N'.', 255);

        IF @TranCount = 0
            COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        -- A transaction that cannot commit any more goes whole; otherwise only this
        -- call's work is undone and a caller's transaction stays open and usable.
        IF XACT_STATE() = -1 OR (XACT_STATE() = 1 AND @TranCount = 0)
            ROLLBACK TRANSACTION;
        ELSE IF XACT_STATE() = 1
            ROLLBACK TRANSACTION LumraUseCase;
        SET @Poznamka = NULL;
        SET @Chyba = LEFT(ERROR_MESSAGE(), 2047);
        RAISERROR (N'%s', 16, 1, @Chyba);
        RETURN;
    END CATCH
END
GO
DECLARE @Login sysname = N'';
DECLARE @Sql nvarchar(max);
WHILE 1 = 1
BEGIN
    SELECT @Login = MIN(name)
    FROM sys.database_principals
    WHERE type = 'S'
      AND (name = N'lumra' OR name LIKE N'lumra[_]' + REPLICATE(N'[0-9a-f]', 8))
      AND name > @Login;
    IF @Login IS NULL
        BREAK;
    IF NOT EXISTS (SELECT 1 FROM sys.database_permissions
                   WHERE grantee_principal_id = DATABASE_PRINCIPAL_ID(@Login)
                     AND major_id = OBJECT_ID('dbo.epx_Lumra_UseCase_GenerateOrdersBelowMinimum')
                     AND permission_name = 'EXECUTE' AND state = 'G')
    BEGIN
        SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_GenerateOrdersBelowMinimum TO ' + QUOTENAME(@Login);
        EXEC sp_executesql @Sql;
    END
END

-- MIGRACE 14
-- E-mail use case with a browse number.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SendEmail
    @Email nvarchar(255),
    @Predmet nvarchar(255),
    @Telo nvarchar(max),
    @Poznamka nvarchar(255) OUT,
    @CisloFormulare int = NULL,
    @IDZaznamu int = NULL,
    @BIDPrehledu int = NULL
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @JeDoklad bit = 0;
    DECLARE @DruhPohybuZbo int;
    DECLARE @Doklad nvarchar(30);
    DECLARE @BrowseID int;
    DECLARE @FormNalezen bit = 0;
    DECLARE @NazevFormulare nvarchar(max);
    DECLARE @VystupniFormat int;
    DECLARE @MessageID int;

    SET @Poznamka = NULL;
    SET @Email = LTRIM(RTRIM(ISNULL(@Email, N'')));
    IF @Email = N'' OR CHARINDEX(N'@', @Email) < 2 OR CHARINDEX(N'@', @Email) = LEN(@Email)
    BEGIN
        RAISERROR (N'Neplatna e-mailova adresa prijemce.', 16, 1);
        RETURN;
    END

    SET @Predmet = LTRIM(RTRIM(ISNULL(@Predmet, N'')));
    IF @Predmet = N''
    BEGIN
        RAISERROR (N'Chybi predmet e-mailu.', 16, 1);
        RETURN;
    END

    IF @CisloFormulare IS NOT NULL AND @IDZaznamu IS NULL
    BEGIN
        RAISERROR (N'K formulari chybi zaznam, pro ktery se ma vytisknout.', 16, 1);
        RETURN;
    END

    IF @BIDPrehledu IS NOT NULL AND @BIDPrehledu <= 0
    BEGIN
        RAISERROR (N'Neplatne cislo prehledu pro tisk formulare.', 16, 1);
        RETURN;
    END

    -- Without a form: a plain message, nothing else is read.
    IF @CisloFormulare IS NULL
    BEGIN
        INSERT INTO dbo.TabESServiceMessages (RecipientsList, MailSubject, MailBody, HasAttachment, Archive)
        VALUES (@Email, @Predmet, ISNULL(@Telo, N''), 0, 1);
        SET @Poznamka = LEFT(N'E-mail zarazen do fronty k odeslani na ' + @Email + N'.', 255);
        RETURN;
    END

    -- With a form everything is checked before anything is written.
    IF @BIDPrehledu IS NOT NULL
        SET @BrowseID = @BIDPrehledu;
    ELSE
    BEGIN
        SELECT @JeDoklad = 1,
            @DruhPohybuZbo = DruhPohybuZbo,
            @Doklad = CONCAT(CAST(RadaDokladu AS nvarchar(6)), N'-', PoradoveCislo)
        FROM dbo.TabDokladyZbozi WITH (NOLOCK)
        WHERE ID = @IDZaznamu;
        IF @JeDoklad = 0
        BEGIN
            RAISERROR (N'Bez cisla prehledu jde formular prilozit jen k dokladu; doklad s timto ID neexistuje.', 16, 1);
            RETURN;
        END
        EXEC dbo.hp_DruhPohybuZbo2BID @DruhPohybuZbo, @BrowseID OUTPUT;
        IF @BrowseID IS NULL
        BEGIN
            RAISERROR (N'K tomuto druhu dokladu Tramor tisk do e-mailu nepodporuje.', 16, 1);
            RETURN;
        END
    END

    SELECT @FormNalezen = 1, @NazevFormulare = Nazev FROM dbo.TabFormDef WHERE ID = @CisloFormulare;
    IF @FormNalezen = 0
    BEGIN
        RAISERROR (N'Tiskovy formular s timto cislem neexistuje.', 16, 1);
        RETURN;
    END

    SELECT TOP (1) @VystupniFormat = IDAutTypDoSouboru FROM dbo.TabHGlob;
    IF @VystupniFormat IS NULL
    BEGIN
        RAISERROR (N'V Tramoru neni nastaveny vystupni format tisku pro automatizaci (Konfigurace).', 16, 1);
        RETURN;
    END

    -- The attachment row has the shape the ERP's own print-to-e-mail automation writes.
    BEGIN TRY
        BEGIN TRANSACTION;
        INSERT INTO dbo.TabESServiceMessages (RecipientsList, MailSubject, MailBody, HasAttachment, Archive)
        VALUES (@Email, @Predmet, ISNULL(@Telo, N''), 1, 1);
        SET @MessageID = SCOPE_IDENTITY();
        INSERT INTO dbo.TabESServiceAttachments (MessageID, Print_browseIdent, Print_printFormId, Print_recordIds,
            UsePrintToFileSpecification, AttachmentName, Print_outputFormatId, Print_saveToDB,
            Print_addToGeneralDocuments, Print_relativeDirectory, Print_createDirectory, Print_documentTreeId,
            Print_addToDocuments)
        SELECT TOP (1) @MessageID, CONVERT(nvarchar(20), @BrowseID), @CisloFormulare, CONVERT(nvarchar(20), @IDZaznamu),
            1, @NazevFormulare, @VystupniFormat, ISNULL(h.AutUlozitDoDB, 0),
            ISNULL(h.AutZahrnoutDoVseobDok, 3), ISNULL(h.AutDoSouboruCesta, N''), ISNULL(h.AutVytvorAdresar, 0), h.AutIDDokumStrom,
            1
        FROM dbo.TabHGlob h;
        COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        IF @@TRANCOUNT > 0
            ROLLBACK TRANSACTION;
        THROW;
    END CATCH

    SET @Poznamka = LEFT(N'E-mail s formularem ' + ISNULL(@NazevFormulare, N'') + CASE WHEN @JeDoklad = 1 THEN N' k dokladu ' + ISNULL(@Doklad, N'') ELSE N' k zaznamu ' + CAST(@IDZaznamu AS nvarchar(12)) END
        + N' zarazen do fronty k odeslani na ' + @Email + N'.', 255);
END
GO
DECLARE @Login sysname = N'';
DECLARE @Sql nvarchar(max);
WHILE 1 = 1
BEGIN
    SELECT @Login = MIN(name)
    FROM sys.database_principals
    WHERE type = 'S'
      AND (name = N'lumra' OR name LIKE N'lumra[_]' + REPLICATE(N'[0-9a-f]', 8))
      AND name > @Login;
    IF @Login IS NULL
        BREAK;
    IF NOT EXISTS (SELECT 1 FROM sys.database_permissions
                   WHERE grantee_principal_id = DATABASE_PRINCIPAL_ID(@Login)
                     AND major_id = OBJECT_ID('dbo.epx_Lumra_UseCase_SendEmail')
                     AND permission_name = 'EXECUTE' AND state = 'G')
    BEGIN
        SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_SendEmail TO ' + QUOTENAME(@Login);
        EXEC sp_executesql @Sql;
    END
END

-- MIGRACE 15
-- E-mail use case, final form; CR LF line ends for stored definitions.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SendEmail
    @Email nvarchar(255),
    @Predmet nvarchar(255),
    @Telo nvarchar(max),
    @Poznamka nvarchar(255) OUT,
    @CisloFormulare int = NULL,
    @IDZaznamu int = NULL,
    @BIDPrehledu int = NULL
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @JeDoklad bit = 0;
    DECLARE @DruhPohybuZbo int;
    DECLARE @Doklad nvarchar(30);
    DECLARE @BrowseID int;
    DECLARE @FormNalezen bit = 0;
    DECLARE @NazevFormulare nvarchar(max);
    DECLARE @VystupniFormat int;
    DECLARE @MessageID int;

    SET @Poznamka = NULL;
    SET @Email = LTRIM(RTRIM(ISNULL(@Email, N'')));
    IF @Email = N'' OR CHARINDEX(N'@', @Email) < 2 OR CHARINDEX(N'@', @Email) = LEN(@Email)
    BEGIN
        RAISERROR (N'Neplatná e-mailová adresa příjemce.', 16, 1);
        RETURN;
    END

    SET @Predmet = LTRIM(RTRIM(ISNULL(@Predmet, N'')));
    IF @Predmet = N''
    BEGIN
        RAISERROR (N'Chybí předmět e-mailu.', 16, 1);
        RETURN;
    END

    IF @CisloFormulare IS NOT NULL AND @IDZaznamu IS NULL
    BEGIN
        RAISERROR (N'K formuláři chybí záznam, pro který se má vytisknout.', 16, 1);
        RETURN;
    END

    IF @BIDPrehledu IS NOT NULL AND @BIDPrehledu <= 0
    BEGIN
        RAISERROR (N'Neplatné číslo přehledu pro tisk formuláře.', 16, 1);
        RETURN;
    END

    -- Without a form: a plain message, nothing else is read.
    IF @CisloFormulare IS NULL
    BEGIN
        INSERT INTO dbo.TabESServiceMessages (RecipientsList, MailSubject, MailBody, HasAttachment, Archive)
        VALUES (@Email, @Predmet, ISNULL(@Telo, N''), 0, 1);
        SET @Poznamka = LEFT(N'E-mail je zařazený do fronty k odeslání na ' + @Email + N'.', 255);
        RETURN;
    END

    -- With a form everything is checked before anything is written.
    IF @BIDPrehledu IS NOT NULL
        SET @BrowseID = @BIDPrehledu;
    ELSE
    BEGIN
        SELECT @JeDoklad = 1,
            @DruhPohybuZbo = DruhPohybuZbo,
            @Doklad = CONCAT(CAST(RadaDokladu AS nvarchar(6)), N'-', PoradoveCislo)
        FROM dbo.TabDokladyZbozi WITH (NOLOCK)
        WHERE ID = @IDZaznamu;
        IF @JeDoklad = 0
        BEGIN
            RAISERROR (N'Bez čísla přehledu jde formulář přiložit jen k dokladu a doklad s tímto ID neexistuje.', 16, 1);
            RETURN;
        END
        EXEC dbo.hp_DruhPohybuZbo2BID @DruhPohybuZbo, @BrowseID OUTPUT;
        IF @BrowseID IS NULL
        BEGIN
            RAISERROR (N'K tomuto druhu dokladu Tramor tisk do e-mailu nepodporuje.', 16, 1);
            RETURN;
        END
    END

    SELECT @FormNalezen = 1, @NazevFormulare = Nazev FROM dbo.TabFormDef WHERE ID = @CisloFormulare;
    IF @FormNalezen = 0
    BEGIN
        RAISERROR (N'Tiskový formulář s tímto číslem neexistuje.', 16, 1);
        RETURN;
    END

    SELECT TOP (1) @VystupniFormat = IDAutTypDoSouboru FROM dbo.TabHGlob;
    IF @VystupniFormat IS NULL
    BEGIN
        RAISERROR (N'V Tramoru není nastavený výstupní formát tisku pro automatizaci (Konfigurace).', 16, 1);
        RETURN;
    END

    -- The attachment row has the shape the ERP's own print-to-e-mail automation writes.
    BEGIN TRY
        BEGIN TRANSACTION;
        INSERT INTO dbo.TabESServiceMessages (RecipientsList, MailSubject, MailBody, HasAttachment, Archive)
        VALUES (@Email, @Predmet, ISNULL(@Telo, N''), 1, 1);
        SET @MessageID = SCOPE_IDENTITY();
        INSERT INTO dbo.TabESServiceAttachments (MessageID, Print_browseIdent, Print_printFormId, Print_recordIds,
            UsePrintToFileSpecification, AttachmentName, Print_outputFormatId, Print_saveToDB,
            Print_addToGeneralDocuments, Print_relativeDirectory, Print_createDirectory, Print_documentTreeId,
            Print_addToDocuments)
        SELECT TOP (1) @MessageID, CONVERT(nvarchar(20), @BrowseID), @CisloFormulare, CONVERT(nvarchar(20), @IDZaznamu),
            1, @NazevFormulare, @VystupniFormat, ISNULL(h.AutUlozitDoDB, 0),
            ISNULL(h.AutZahrnoutDoVseobDok, 3), ISNULL(h.AutDoSouboruCesta, N''), ISNULL(h.AutVytvorAdresar, 0), h.AutIDDokumStrom,
            1
        FROM dbo.TabHGlob h;
        COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        IF @@TRANCOUNT > 0
            ROLLBACK TRANSACTION;
        THROW;
    END CATCH

    SET @Poznamka = LEFT(N'E-mail s formulářem ' + ISNULL(@NazevFormulare, N'') + CASE WHEN @JeDoklad = 1 THEN N' k dokladu ' + ISNULL(@Doklad, N'') ELSE N' k záznamu ' + CAST(@IDZaznamu AS nvarchar(12)) END
        + N' je zařazený do fronty k odeslání na ' + @Email + N'.', 255);
END
GO
-- Procedures and views stored before the program sent CR LF have bare LF line
-- ends; each is rewritten once with CR LF through ALTER, which keeps its grants.
-- Only modules created with ANSI_NULLS and QUOTED_IDENTIFIER on are touched (the
-- settings of the program's connections), so behaviour does not change; an
-- object that no longer compiles stays as it is.
DECLARE @PosledniID int = 0;
DECLARE @ID int;
DECLARE @Definice nvarchar(max);
DECLARE @Pozice int;
WHILE 1 = 1
BEGIN
    SET @ID = NULL;
    SELECT TOP (1) @ID = m.object_id, @Definice = m.definition
    FROM sys.sql_modules m
    INNER JOIN sys.objects o ON o.object_id = m.object_id
    WHERE m.object_id > @PosledniID
      AND o.schema_id = SCHEMA_ID('dbo')
      AND (o.name LIKE N'epx[_]Lumra[_]%' OR o.name LIKE N'hvw[_]Lumra[_]%')
      AND m.uses_ansi_nulls = 1
      AND m.uses_quoted_identifier = 1
      AND CHARINDEX(NCHAR(10), REPLACE(m.definition, NCHAR(13) + NCHAR(10), N'')) > 0
    ORDER BY m.object_id;
    IF @ID IS NULL
        BREAK;
    SET @PosledniID = @ID;

    SET @Definice = REPLACE(REPLACE(@Definice, NCHAR(13) + NCHAR(10), NCHAR(10)), NCHAR(10), NCHAR(13) + NCHAR(10));
    -- The stored text begins with the comment lines before the CREATE (which may hold
    -- the word too), and CREATE OR ALTER is stored as CREATE: the header is the first
    -- line that begins with CREATE.
    IF @Definice LIKE N'CREATE%'
        SET @Pozice = 1;
    ELSE
    BEGIN
        SET @Pozice = CHARINDEX(NCHAR(10) + N'CREATE', @Definice);
        IF @Pozice > 0
            SET @Pozice = @Pozice + 1;
    END

    IF @Pozice > 0
    BEGIN
        SET @Definice = STUFF(@Definice, @Pozice, 6, N'ALTER');
        BEGIN TRY
            EXEC sp_executesql @Definice;
        END TRY
        BEGIN CATCH
            SET @Pozice = 0;
        END CATCH
    END
END

-- MIGRACE 16
-- Final forms of the other use cases and their grants.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_CreateOrganization
    @Firma nvarchar(255),
    @IDOrg int OUT,
    @CisloOrg int OUT,
    @Poznamka nvarchar(255) OUT,
    @ICO nvarchar(20) = N'',
    @DIC nvarchar(15) = N'',
    @Ulice nvarchar(100) = N'',
    @Misto nvarchar(100) = N'',
    @PSC nvarchar(10) = NULL,
    @IDZeme nvarchar(3) = NULL,
    @JeOdberatel bit = 0,
    @JeDodavatel bit = 0,
    @Jazyk nvarchar(15) = NULL
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @CisloOrgMin int;
    DECLARE @CisloOrgMax int;

    SET @IDOrg = NULL;
    SET @CisloOrg = NULL;
    SET @Poznamka = NULL;

    SET @Firma = ISNULL(@Firma, N'');
    SET @ICO = REPLACE(REPLACE(ISNULL(@ICO, N''), N'-', N''), N' ', N'');
    SET @DIC = REPLACE(REPLACE(ISNULL(@DIC, N''), N'-', N''), N' ', N'');
    SET @Ulice = ISNULL(@Ulice, N'');
    SET @Misto = ISNULL(@Misto, N'');
    SET @PSC = NULLIF(@PSC, N'');
    SET @IDZeme = NULLIF(@IDZeme, N'');
    SET @Jazyk = NULLIF(@Jazyk, N'');
    SET @JeOdberatel = ISNULL(@JeOdberatel, 0);
    SET @JeDodavatel = ISNULL(@JeDodavatel, 0);

    IF @Firma = N''
    BEGIN
        RAISERROR (N'Není zadaný název firmy – organizaci nelze založit.', 16, 1);
        RETURN;
    END

    SELECT @CisloOrgMin = ISNULL(CisloOrgMin, 1), @CisloOrgMax = ISNULL(CisloOrgMax, 99999999)
    FROM dbo.TabHGlob;
    SET @CisloOrgMin = ISNULL(@CisloOrgMin, 1);
    SET @CisloOrgMax = ISNULL(@CisloOrgMax, 99999999);

    EXEC @CisloOrg = dbo.hp_NajdiPrvniVolny @Tabulka = N'TabCisOrg', @Atribut = N'CisloOrg',
        @Odkud = @CisloOrgMin, @Kam = @CisloOrgMax, @Returnem = 1;

    -- The ERP accepts a new organisation only with the editor lock field at 0; the
    -- second statement fills the rest and releases it. Both or neither stay.
    BEGIN TRY
        BEGIN TRANSACTION;
        INSERT INTO dbo.TabCisOrg (CisloOrg, BlokovaniEditoru, RezimPenalizace, Penale, KonsolidaceStatu, Legislativa, PravniForma)
        VALUES (@CisloOrg, 0, 0, 0, 0, 0, 1);
        SET @IDOrg = SCOPE_IDENTITY();
        UPDATE dbo.TabCisOrg
        SET BlokovaniEditoru = NULL,
            Nazev = @Firma,
            ICO = @ICO,
            DIC = @DIC,
            Ulice = @Ulice,
            Misto = @Misto,
            PSC = @PSC,
            IdZeme = @IDZeme,
            JeOdberatel = @JeOdberatel,
            JeDodavatel = @JeDodavatel,
            Jazyk = @Jazyk
        WHERE ID = @IDOrg;
        COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        IF @@TRANCOUNT > 0
            ROLLBACK TRANSACTION;
        SET @IDOrg = NULL;
        SET @CisloOrg = NULL;
        THROW;
    END CATCH

    SET @Poznamka = LEFT(N'Byla založena organizace číslo ' + CAST(@CisloOrg AS nvarchar(12)) + N' – ' + @Firma, 255);
END
GO
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_RealizeInvoice
    @IDDoklad int,
    @Poznamka nvarchar(255) OUT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @DatumRealizace datetime;
    DECLARE @Nalezen bit = 0;
    DECLARE @Realizovano int;
    DECLARE @RadaDokladu nvarchar(6);
    DECLARE @PoradoveCislo int;

    SET @Poznamka = NULL;
    SET @DatumRealizace = GETDATE();

    SELECT @Nalezen = 1,
        @Realizovano = Realizovano,
        @RadaDokladu = CAST(RadaDokladu AS nvarchar(6)),
        @PoradoveCislo = PoradoveCislo
    FROM dbo.TabDokladyZbozi
    WHERE ID = @IDDoklad AND DruhPohybuZbo = 13;

    IF @Nalezen = 0
    BEGIN
        RAISERROR (N'Vydaná faktura s tímto ID neexistuje.', 16, 1);
        RETURN;
    END
    IF @Realizovano = 1
    BEGIN
        RAISERROR (N'Faktura už je realizovaná – není co realizovat.', 16, 1);
        RETURN;
    END

    -- The ERP procedure has no return code; success shows only in the document row.
    EXEC dbo.hp_realizuj_fak @ID = @IDDoklad, @DatumRealizace = @DatumRealizace, @Uzivatel = 0;

    SET @Realizovano = NULL;
    SELECT @Realizovano = Realizovano FROM dbo.TabDokladyZbozi WHERE ID = @IDDoklad;
    IF ISNULL(@Realizovano, 0) = 0
    BEGIN
        RAISERROR (N'Realizace v Tramoru neproběhla – faktura zůstala nerealizovaná.', 16, 1);
        RETURN;
    END

    SET @Poznamka = LEFT(CONCAT(N'Faktura ', @RadaDokladu, N'-', @PoradoveCislo, N' byla realizována.'), 255);
END
GO
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_QueueInvoiceEmail
    @IDDoklad int,
    @Email nvarchar(255),
    @Poznamka nvarchar(255) OUT,
    @Predmet nvarchar(255) = NULL,
    @Telo nvarchar(max) = NULL
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @Nalezen bit = 0;
    DECLARE @RadaDokladu nvarchar(6);
    DECLARE @PoradoveCislo int;
    DECLARE @Doklad nvarchar(30);

    SET @Poznamka = NULL;
    SET @Email = LTRIM(RTRIM(ISNULL(@Email, N'')));

    -- A light shape check (something@something); the user confirms the address first.
    IF @Email = N'' OR CHARINDEX(N'@', @Email) < 2 OR CHARINDEX(N'@', @Email) = LEN(@Email)
    BEGIN
        RAISERROR (N'Neplatná e-mailová adresa příjemce.', 16, 1);
        RETURN;
    END

    SELECT @Nalezen = 1,
        @RadaDokladu = CAST(RadaDokladu AS nvarchar(6)),
        @PoradoveCislo = PoradoveCislo
    FROM dbo.TabDokladyZbozi WITH (NOLOCK)
    WHERE ID = @IDDoklad AND DruhPohybuZbo = 13;

    IF @Nalezen = 0
    BEGIN
        RAISERROR (N'Vydaná faktura s tímto ID neexistuje.', 16, 1);
        RETURN;
    END

    SET @Doklad = CONCAT(@RadaDokladu, N'-', @PoradoveCislo);
    SET @Predmet = LTRIM(RTRIM(@Predmet));
    IF @Predmet IS NULL OR @Predmet = N''
        SET @Predmet = N'Faktura ' + @Doklad;
    IF @Telo IS NULL OR @Telo = N''
        SET @Telo = N'Dobrý den,' + NCHAR(13) + NCHAR(10) + N'zasíláme informace k faktuře ' + @Doklad + N'.';

    INSERT INTO dbo.TabESServiceMessages (RecipientsList, MailSubject, MailBody, HasAttachment, Archive)
    VALUES (@Email, @Predmet, @Telo, 0, 1);

    SET @Poznamka = LEFT(N'E-mail k faktuře ' + @Doklad + N' je zařazený do fronty k odeslání na ' + @Email + N'.', 255);
END
GO
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SaveTranslations
    @ItemsJson nvarchar(max),
    @Poznamka nvarchar(255) OUT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @Pocet int;

    SET @Poznamka = NULL;
    IF ISJSON(ISNULL(@ItemsJson, N'')) = 0 OR LEFT(LTRIM(@ItemsJson), 1) <> N'['
    BEGIN
        RAISERROR (N'Překlady nepřišly ve srozumitelném tvaru (očekává se pole JSON).', 16, 1);
        RETURN;
    END

    -- The source name Nazev1 is never overwritten.
    UPDATE kz
    SET Nazev2 = LEFT(j.[text], 100)
    FROM dbo.TabKmenZbozi kz
    INNER JOIN OPENJSON (@ItemsJson) WITH ([id] int, [text] nvarchar(max)) j ON j.[id] = kz.ID
    WHERE ISNULL(j.[text], N'') <> N'';
    SET @Pocet = @@ROWCOUNT;

    IF @Pocet = 0
    BEGIN
        RAISERROR (N'Žádný překlad se neuložil – položky nebyly nalezeny.', 16, 1);
        RETURN;
    END

    SET @Poznamka = LEFT(N'Uloženo překladů do druhého názvu zboží: ' + CAST(@Pocet AS nvarchar(12)) + N'.', 255);
END
GO
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SaveSelectedTranslations
    @ItemsJson nvarchar(max),
    @CilovySloupec nvarchar(10),
    @Poznamka nvarchar(255) OUT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @Pocet int;

    SET @Poznamka = NULL;
    SET @CilovySloupec = LTRIM(RTRIM(ISNULL(@CilovySloupec, N'')));

    -- A closed list and a CASE: the column name never becomes SQL text.
    IF @CilovySloupec NOT IN (N'Nazev2', N'Nazev3', N'Nazev4')
    BEGIN
        RAISERROR (N'Cílový sloupec musí být Nazev2, Nazev3 nebo Nazev4 – Nazev1 se nepřepisuje.', 16, 1);
        RETURN;
    END
    IF ISJSON(ISNULL(@ItemsJson, N'')) = 0 OR LEFT(LTRIM(@ItemsJson), 1) <> N'['
    BEGIN
        RAISERROR (N'Překlady nepřišly ve srozumitelném tvaru (očekává se pole JSON).', 16, 1);
        RETURN;
    END

    UPDATE kz
    SET Nazev2 = CASE WHEN @CilovySloupec = N'Nazev2' THEN LEFT(j.[text], 100) ELSE kz.Nazev2 END,
        Nazev3 = CASE WHEN @CilovySloupec = N'Nazev3' THEN LEFT(j.[text], 100) ELSE kz.Nazev3 END,
        Nazev4 = CASE WHEN @CilovySloupec = N'Nazev4' THEN LEFT(j.[text], 100) ELSE kz.Nazev4 END
    FROM dbo.TabKmenZbozi kz
    INNER JOIN OPENJSON (@ItemsJson) WITH ([id] int, [text] nvarchar(max)) j ON j.[id] = kz.ID
    WHERE ISNULL(j.[text], N'') <> N'';
    SET @Pocet = @@ROWCOUNT;

    IF @Pocet = 0
    BEGIN
        RAISERROR (N'Žádný překlad se neuložil – položky nebyly nalezeny.', 16, 1);
        RETURN;
    END

    SET @Poznamka = LEFT(N'Uloženo překladů do sloupce ' + @CilovySloupec + N': ' + CAST(@Pocet AS nvarchar(12)) + N'.', 255);
END
GO
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_GenerateInvoiceFromOrder
    @IDDoslaObj int,
    @IDProfil int = NULL,
    @Poznamka nvarchar(255) OUT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @TranCount int = @@TRANCOUNT;
    DECLARE @Nalezena bit = 0;
    DECLARE @Stornovano int;
    DECLARE @PocetProfilu int;
    DECLARE @ProfilNalezen bit = 0;
    DECLARE @RadaDokladu nvarchar(3);
    DECLARE @Zdroj nvarchar(255);
    DECLARE @Zamek int;
    DECLARE @Skupina2 int;
    DECLARE @IDDokladNew int;
    DECLARE @ErrorCode int;
    DECLARE @ChybaTramoru nvarchar(4000);
    DECLARE @Chyba nvarchar(2047);
    DECLARE @Seznam nvarchar(max);
    DECLARE @Pocet int;
    DECLARE @Nove TABLE (ID int NOT NULL);

    SET @Poznamka = NULL;

    SELECT @Nalezena = 1, @Stornovano = Stornovano FROM dbo.TabDosleObjH02 WHERE ID = @IDDoslaObj;
    IF @Nalezena = 0
    BEGIN
        RAISERROR (N'Došlá objednávka s tímto ID neexistuje.', 16, 1);
        RETURN;
    END
    IF @Stornovano = 1
    BEGIN
        RAISERROR (N'Objednávka je stornovaná – fakturu z ní generovat nejde.', 16, 1);
        RETURN;
    END

    IF @IDProfil IS NULL
    BEGIN
        SELECT @PocetProfilu = COUNT(*), @IDProfil = MIN(ID) FROM dbo.TabDosleObjGenProfil WHERE DruhPohybuZbo = 13;
        IF @PocetProfilu = 0
        BEGIN
            RAISERROR (N'V Tramoru není profil generování návazného dokladu pro vydanou fakturu. Je potřeba ho založit v Došlých objednávkách.', 16, 1);
            RETURN;
        END
        IF @PocetProfilu > 1
        BEGIN
            RAISERROR (N'V Tramoru je víc profilů generování faktury – je potřeba vybrat jeden.', 16, 1);
            RETURN;
        END
    END

    SELECT @ProfilNalezen = 1, @RadaDokladu = CAST(RadaDokladu AS nvarchar(3))
    FROM dbo.TabDosleObjGenProfil
    WHERE ID = @IDProfil AND DruhPohybuZbo = 13;
    IF @ProfilNalezen = 0
    BEGIN
        RAISERROR (N'Profil generování neexistuje nebo negeneruje vydanou fakturu.', 16, 1);
        RETURN;
    END

    -- The shapes the ERP's generating procedures read and fill.
    CREATE TABLE #tmpDOBJ_OznaceneProNavazGen (ID int NOT NULL PRIMARY KEY);
    CREATE TABLE #TabDosleObjGenDoklad (
        ID int NOT NULL,
        IDZboSklad int NOT NULL,
        Zarazeno bit NOT NULL DEFAULT 1,
        Skupina1 int NOT NULL DEFAULT 1,
        Skupina2 int NOT NULL DEFAULT 1,
        MnozstviChtene numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviJizGenCelkem numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviJizGen numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviMax numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviRealVydej numeric(19,6) NOT NULL DEFAULT 0.0,
        Upozorneni tinyint NOT NULL DEFAULT 0,
        Zpusob tinyint NOT NULL DEFAULT 0,
        RetValue tinyint NOT NULL DEFAULT 0,
        IDDoklad int NOT NULL DEFAULT 0,
        Grupovat bit NOT NULL DEFAULT 1,
        Blokovano tinyint NOT NULL DEFAULT 0,
        DalsiZprava int NOT NULL DEFAULT 0,
        JeVC bit NOT NULL DEFAULT 0,
        PRIMARY KEY (ID, IDZboSklad));
    CREATE TABLE #TabDosleObjGenTxtDoklad (
        ID int NOT NULL PRIMARY KEY,
        Zarazeno bit NOT NULL DEFAULT 1,
        Skupina1 int NOT NULL DEFAULT 1,
        Skupina2 int NOT NULL DEFAULT 1,
        MnozstviChtene numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviJizGen numeric(19,6) NOT NULL DEFAULT 0.0);
    CREATE TABLE #TabDosleObjGenDokladVC (
        ID int NOT NULL,
        Nazev1 nvarchar(100) COLLATE DATABASE_DEFAULT NOT NULL DEFAULT N'',
        IDZboSklad int NOT NULL,
        Zarazeno bit NOT NULL DEFAULT 1,
        MnozstviMax numeric(19,6) NOT NULL DEFAULT 0.0,
        MnozstviChtene numeric(19,6) NOT NULL DEFAULT 0.0,
        IDPohyb int NOT NULL DEFAULT 0,
        Vyber bit NOT NULL DEFAULT 0,
        IDPuv int NOT NULL,
        ZdrojovaTab tinyint NULL);
    CREATE TABLE #TabDosleObjGenVazbyMeziProfily (Profil int, NavaznyProfil int);
    CREATE TABLE #TabDosleObjGenDokladHRID (HID int, RID int);
    INSERT INTO #tmpDOBJ_OznaceneProNavazGen (ID) VALUES (@IDDoslaObj);

    BEGIN TRY
        IF @TranCount = 0
            BEGIN TRANSACTION;
        ELSE
            SAVE TRANSACTION LumraUseCase;

        -- Two calls for one order (a double click) would both see the items not yet invoiced.
        SET @Zdroj = N'Lumra_GenerateInvoiceFromOrder_' + CAST(@IDDoslaObj AS nvarchar(12));
        EXEC @Zamek = sp_getapplock @Resource = @Zdroj, @LockMode = 'Exclusive', @LockOwner = 'Transaction', @LockTimeout = 0;
        IF @Zamek < 0
            RAISERROR (N'Generování z této objednávky už právě běží.', 16, 1);

        EXEC dbo.hp_DosleObj_PripravPolozkyProGenerovani02 @IDProfil = @IDProfil, @OdkudSpusteno = 0, @DruhVyberu = 0,
            @RadaZadana = NULL, @PrvniPruchod = 1, @JeStinPredchozi = 0, @ZpusobGenerovaniPolozekDodoOZ = 0, @Selectem = 0;

        DECLARE skupiny CURSOR LOCAL STATIC FOR
            SELECT Skupina2 FROM #TabDosleObjGenDoklad WHERE Zarazeno = 1 AND MnozstviChtene > 0
            UNION
            SELECT Skupina2 FROM #TabDosleObjGenTxtDoklad WHERE Zarazeno = 1 AND MnozstviChtene > 0;
        OPEN skupiny;
        FETCH NEXT FROM skupiny INTO @Skupina2;
        WHILE @@FETCH_STATUS = 0
        BEGIN
            SET @IDDokladNew = NULL;
            SET @ErrorCode = 0;
            SET @ChybaTramoru = N'';
            EXEC dbo.hp_DosleObj_GenNavaznyDoklad02 @Skupina1 = @IDDoslaObj, @Skupina2 = @Skupina2, @IDProfil = @IDProfil,
                @RadaDokladu = @RadaDokladu, @SkladPrevod = NULL, @RadaPrevod = NULL, @DruhPohybuZboPrevod = 0,
                @UZIVATEL = NULL, @IDDokladNew = @IDDokladNew OUTPUT, @ErrorCode = @ErrorCode OUTPUT,
                @TypGenerovani = 0, @ChybaSkladana = @ChybaTramoru OUTPUT;
            IF @IDDokladNew IS NULL OR @IDDokladNew <= 0 OR (@ErrorCode IS NOT NULL AND @ErrorCode <> 0)
            BEGIN
                SET @Chyba = LEFT(N'Tramor fakturu nevygeneroval'
                    + CASE WHEN ISNULL(@ChybaTramoru, N'') <> N'' THEN N': ' + @ChybaTramoru ELSE N'.' END, 2047);
                RAISERROR (N'%s', 16, 1, @Chyba);
            END
            INSERT INTO @Nove (ID) VALUES (@IDDokladNew);
            FETCH NEXT FROM skupiny INTO @Skupina2;
        END
        CLOSE skupiny;
        DEALLOCATE skupiny;

        SELECT @Pocet = COUNT(*) FROM @Nove;
        IF @Pocet = 0
            RAISERROR (N'Na objednávce není nic k fakturaci (vše už je vyfakturované nebo nesplňuje podmínky profilu).', 16, 1);

        -- Built before the commit, so that no invoice can remain that the user does not learn of.
        SET @Seznam = STUFF((
            SELECT N', ' + CONCAT(d.RadaDokladu, N'-', d.PoradoveCislo)
            FROM dbo.TabDokladyZbozi d
            INNER JOIN @Nove n ON n.ID = d.ID
            ORDER BY d.ID
            FOR XML PATH(''), TYPE).value('.', 'nvarchar(max)'), 1, 2, N'');
        IF @Seznam IS NULL
            RAISERROR (N'Tramor nevrátil číslo vygenerované faktury.', 16, 1);

        SET @Poznamka = LEFT(CASE WHEN @Pocet = 1 THEN N'Vygenerovaná faktura ' ELSE N'Vygenerované faktury ' END + @Seznam + N'.', 255);

        IF @TranCount = 0
            COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        -- A transaction that cannot commit any more goes whole; otherwise only this
        -- call's work is undone and a caller's transaction stays open and usable.
        IF XACT_STATE() = -1 OR (XACT_STATE() = 1 AND @TranCount = 0)
            ROLLBACK TRANSACTION;
        ELSE IF XACT_STATE() = 1
            ROLLBACK TRANSACTION LumraUseCase;
        SET @Poznamka = NULL;
        SET @Chyba = LEFT(ERROR_MESSAGE(), 2047);
        RAISERROR (N'%s', 16, 1, @Chyba);
        RETURN;
    END CATCH
END
GO
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_GenerateOrdersBelowMinimum
    @IDSklad nvarchar(30),
    @RadaObjednavky nvarchar(3),
    @Poznamka nvarchar(255) OUT,
    @CisloOrg int = NULL
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @TranCount int = @@TRANCOUNT;
    DECLARE @Zdroj nvarchar(255);
    DECLARE @Zamek int;
    DECLARE @Ret int;
    DECLARE @Pocet int;
    DECLARE @Preskoceno int = 0;
    DECLARE @Seznam nvarchar(max);
    DECLARE @Chyba nvarchar(2047);

    SET @Poznamka = NULL;

    IF NOT EXISTS (SELECT 1 FROM dbo.TabDruhDokZbo WHERE DruhPohybuZbo = 6 AND RadaDokladu = @RadaObjednavky)
    BEGIN
        RAISERROR (N'Řada vydaných objednávek neexistuje.', 16, 1);
        RETURN;
    END

    -- The input table that the ERP's client normally creates, and the ERP's answer.
    CREATE TABLE #TabGenerObj (
        ID int IDENTITY(1,1) NOT NULL PRIMARY KEY,
        Generuj bit NOT NULL DEFAULT 1,
        Sklad nvarchar(30) COLLATE DATABASE_DEFAULT NOT NULL,
        IDKmeneZbozi int NOT NULL,
        Dodavatel int NULL,
        Mnozstvi numeric(19,6) NOT NULL,
        IDZakazka int NULL,
        IDZakazModif int NULL,
        PozadDatDod datetime NULL,
        TypVyrobnihoDokladu int NULL,
        IDPrikaz int NULL,
        DokladPrikazu int NULL,
        IDPohZbo int NULL);
    CREATE TABLE #TabIDNewObj (ID int NOT NULL);

    BEGIN TRY
        IF @TranCount = 0
            BEGIN TRANSACTION;
        ELSE
            SAVE TRANSACTION LumraUseCase;

        -- The goods are chosen only behind the lock: Objednano grows only once an order exists.
        SET @Zdroj = N'Lumra_GenerateOrdersBelowMinimum_' + ISNULL(@IDSklad, N'');
        EXEC @Zamek = sp_getapplock @Resource = @Zdroj, @LockMode = 'Exclusive', @LockOwner = 'Transaction', @LockTimeout = 0;
        IF @Zamek < 0
            RAISERROR (N'Objednávky pro tento sklad se už právě zakládají.', 16, 1);

        -- Dodavatel is the supplier's organisation ID, not its number.
        INSERT INTO #TabGenerObj (Sklad, IDKmeneZbozi, Dodavatel, Mnozstvi)
        SELECT v.IDSklad, v.IDKmenZbozi, org.ID, v.MnozstviObjednat
        FROM dbo.hvw_Lumra_ItemsBelowMinimum v
        INNER JOIN dbo.TabCisOrg org ON org.CisloOrg = v.CisloOrgDodavatele
        WHERE v.IDSklad = @IDSklad AND v.MnozstviObjednat > 0
          AND (@CisloOrg IS NULL OR v.CisloOrgDodavatele = @CisloOrg);

        IF @CisloOrg IS NULL
            SELECT @Preskoceno = COUNT(*)
            FROM dbo.hvw_Lumra_ItemsBelowMinimum
            WHERE IDSklad = @IDSklad AND MnozstviObjednat > 0 AND CisloOrgDodavatele IS NULL;

        IF NOT EXISTS (SELECT 1 FROM #TabGenerObj)
            RAISERROR (N'Na skladu není žádné zboží pod minimem s dodavatelem, které by šlo objednat.', 16, 1);

        -- The ERP procedure raises no error: it answers 1 and removes what it made.
        EXEC @Ret = dbo.hp_GenerObj @RadaDokladu = @RadaObjednavky, @IDObdobi = NULL, @VytvoritSkladKarty = 0,
            @SkladProHlav = N'', @DatPorizeni = NULL, @SekejZakazky = 0;
        IF @Ret IS NULL OR @Ret <> 0 OR NOT EXISTS (SELECT 1 FROM #TabIDNewObj)
            RAISERROR (N'Tramor objednávky nezaložil.', 16, 1);

        SELECT @Pocet = COUNT(*) FROM #TabIDNewObj;
        SET @Seznam = STUFF((
            SELECT N', ' + CONCAT(d.RadaDokladu, N'-', d.PoradoveCislo)
            FROM dbo.TabDokladyZbozi d
            INNER JOIN #TabIDNewObj n ON n.ID = d.ID
            ORDER BY d.ID
            FOR XML PATH(''), TYPE).value('.', 'nvarchar(max)'), 1, 2, N'');
        IF @Seznam IS NULL
            RAISERROR (N'Tramor nevrátil čísla založených objednávek.', 16, 1);

        SET @Poznamka = LEFT(N'Založeno objednávek: ' + CAST(@Pocet AS nvarchar(12)) + N' (' + @Seznam + N')'
            + CASE WHEN @Preskoceno > 0 THEN N', ' + CAST(@Preskoceno AS nvarchar(12)) + N' položek bez dodavatele přeskočeno' ELSE N'' END
            + N'.', 255);

        IF @TranCount = 0
            COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        -- A transaction that cannot commit any more goes whole; otherwise only this
        -- call's work is undone and a caller's transaction stays open and usable.
        IF XACT_STATE() = -1 OR (XACT_STATE() = 1 AND @TranCount = 0)
            ROLLBACK TRANSACTION;
        ELSE IF XACT_STATE() = 1
            ROLLBACK TRANSACTION LumraUseCase;
        SET @Poznamka = NULL;
        SET @Chyba = LEFT(ERROR_MESSAGE(), 2047);
        RAISERROR (N'%s', 16, 1, @Chyba);
        RETURN;
    END CATCH
END
GO
-- Every database user of the program's SQL logins may run the seven procedures.
DECLARE @Login sysname = N'';
DECLARE @Procedura sysname;
DECLARE @Sql nvarchar(max);
WHILE 1 = 1
BEGIN
    SELECT @Login = MIN(name)
    FROM sys.database_principals
    WHERE type = 'S'
      AND (name = N'lumra' OR name LIKE N'lumra[_]' + REPLICATE(N'[0-9a-f]', 8))
      AND name > @Login;
    IF @Login IS NULL
        BREAK;
    SET @Procedura = N'';
    WHILE 1 = 1
    BEGIN
        SELECT @Procedura = MIN(name)
        FROM sys.procedures
        WHERE schema_id = SCHEMA_ID('dbo')
          AND name IN (
        N'epx_Lumra_UseCase_CreateOrganization',
        N'epx_Lumra_UseCase_RealizeInvoice',
        N'epx_Lumra_UseCase_QueueInvoiceEmail',
        N'epx_Lumra_UseCase_SaveTranslations',
        N'epx_Lumra_UseCase_SaveSelectedTranslations',
        N'epx_Lumra_UseCase_GenerateInvoiceFromOrder',
        N'epx_Lumra_UseCase_GenerateOrdersBelowMinimum')
          AND name > @Procedura;
        IF @Procedura IS NULL
            BREAK;
        IF NOT EXISTS (SELECT 1 FROM sys.database_permissions
                       WHERE grantee_principal_id = DATABASE_PRINCIPAL_ID(@Login)
                         AND major_id = OBJECT_ID(N'dbo.' + QUOTENAME(@Procedura))
                         AND permission_name = 'EXECUTE' AND state = 'G')
        BEGIN
            SET @Sql = N'GRANT EXECUTE ON dbo.' + QUOTENAME(@Procedura) + N' TO ' + QUOTENAME(@Login);
            EXEC sp_executesql @Sql;
        END
    END
END

-- MIGRACE 17
-- E-mail use case: the attachment is written from the automation settings read
-- and checked once before the transaction; a missing settings row is refused.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SendEmail
    @Email nvarchar(255),
    @Predmet nvarchar(255),
    @Telo nvarchar(max),
    @Poznamka nvarchar(255) OUT,
    @CisloFormulare int = NULL,
    @IDZaznamu int = NULL,
    @BIDPrehledu int = NULL
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @JeDoklad bit = 0;
    DECLARE @DruhPohybuZbo int;
    DECLARE @Doklad nvarchar(30);
    DECLARE @BrowseID int;
    DECLARE @FormNalezen bit = 0;
    DECLARE @NazevFormulare nvarchar(max);
    DECLARE @NastaveniNalezeno bit = 0;
    DECLARE @VystupniFormat int;
    DECLARE @UlozitDoDB int;
    DECLARE @ZahrnoutDoVseobDok int;
    DECLARE @DoSouboruCesta nvarchar(max);
    DECLARE @VytvorAdresar int;
    DECLARE @IDDokumStrom int;
    DECLARE @MessageID int;

    SET @Poznamka = NULL;
    SET @Email = LTRIM(RTRIM(ISNULL(@Email, N'')));
    IF @Email = N'' OR CHARINDEX(N'@', @Email) < 2 OR CHARINDEX(N'@', @Email) = LEN(@Email)
    BEGIN
        RAISERROR (N'Neplatná e-mailová adresa příjemce.', 16, 1);
        RETURN;
    END

    SET @Predmet = LTRIM(RTRIM(ISNULL(@Predmet, N'')));
    IF @Predmet = N''
    BEGIN
        RAISERROR (N'Chybí předmět e-mailu.', 16, 1);
        RETURN;
    END

    IF @CisloFormulare IS NOT NULL AND @IDZaznamu IS NULL
    BEGIN
        RAISERROR (N'K formuláři chybí záznam, pro který se má vytisknout.', 16, 1);
        RETURN;
    END

    IF @BIDPrehledu IS NOT NULL AND @BIDPrehledu <= 0
    BEGIN
        RAISERROR (N'Neplatné číslo přehledu pro tisk formuláře.', 16, 1);
        RETURN;
    END

    -- Without a form: a plain message, nothing else is read.
    IF @CisloFormulare IS NULL
    BEGIN
        INSERT INTO dbo.TabESServiceMessages (RecipientsList, MailSubject, MailBody, HasAttachment, Archive)
        VALUES (@Email, @Predmet, ISNULL(@Telo, N''), 0, 1);
        SET @Poznamka = LEFT(N'E-mail je zařazený do fronty k odeslání na ' + @Email + N'.', 255);
        RETURN;
    END

    -- With a form everything is checked before anything is written.
    IF @BIDPrehledu IS NOT NULL
        SET @BrowseID = @BIDPrehledu;
    ELSE
    BEGIN
        SELECT @JeDoklad = 1,
            @DruhPohybuZbo = DruhPohybuZbo,
            @Doklad = CONCAT(CAST(RadaDokladu AS nvarchar(6)), N'-', PoradoveCislo)
        FROM dbo.TabDokladyZbozi WITH (NOLOCK)
        WHERE ID = @IDZaznamu;
        IF @JeDoklad = 0
        BEGIN
            RAISERROR (N'Bez čísla přehledu jde formulář přiložit jen k dokladu a doklad s tímto ID neexistuje.', 16, 1);
            RETURN;
        END
        EXEC dbo.hp_DruhPohybuZbo2BID @DruhPohybuZbo, @BrowseID OUTPUT;
        IF @BrowseID IS NULL
        BEGIN
            RAISERROR (N'K tomuto druhu dokladu Tramor tisk do e-mailu nepodporuje.', 16, 1);
            RETURN;
        END
    END

    SELECT @FormNalezen = 1, @NazevFormulare = Nazev FROM dbo.TabFormDef WHERE ID = @CisloFormulare;
    IF @FormNalezen = 0
    BEGIN
        RAISERROR (N'Tiskový formulář s tímto číslem neexistuje.', 16, 1);
        RETURN;
    END

    -- The automation settings are read once: the attachment is written from
    -- exactly the row checked here, and without a row nothing is written.
    SELECT TOP (1) @NastaveniNalezeno = 1, @VystupniFormat = IDAutTypDoSouboru, @UlozitDoDB = AutUlozitDoDB,
        @ZahrnoutDoVseobDok = AutZahrnoutDoVseobDok, @DoSouboruCesta = AutDoSouboruCesta,
        @VytvorAdresar = AutVytvorAdresar, @IDDokumStrom = AutIDDokumStrom
    FROM dbo.TabHGlob;
    IF @NastaveniNalezeno = 0 OR @VystupniFormat IS NULL
    BEGIN
        RAISERROR (N'V Tramoru není nastavený výstupní formát tisku pro automatizaci (Konfigurace).', 16, 1);
        RETURN;
    END

    -- The attachment row has the shape the ERP's own print-to-e-mail automation writes.
    BEGIN TRY
        BEGIN TRANSACTION;
        INSERT INTO dbo.TabESServiceMessages (RecipientsList, MailSubject, MailBody, HasAttachment, Archive)
        VALUES (@Email, @Predmet, ISNULL(@Telo, N''), 1, 1);
        SET @MessageID = SCOPE_IDENTITY();
        INSERT INTO dbo.TabESServiceAttachments (MessageID, Print_browseIdent, Print_printFormId, Print_recordIds,
            UsePrintToFileSpecification, AttachmentName, Print_outputFormatId, Print_saveToDB,
            Print_addToGeneralDocuments, Print_relativeDirectory, Print_createDirectory, Print_documentTreeId,
            Print_addToDocuments)
        VALUES (@MessageID, CONVERT(nvarchar(20), @BrowseID), @CisloFormulare, CONVERT(nvarchar(20), @IDZaznamu),
            1, @NazevFormulare, @VystupniFormat, ISNULL(@UlozitDoDB, 0),
            ISNULL(@ZahrnoutDoVseobDok, 3), ISNULL(@DoSouboruCesta, N''), ISNULL(@VytvorAdresar, 0), @IDDokumStrom,
            1);
        COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        IF @@TRANCOUNT > 0
            ROLLBACK TRANSACTION;
        THROW;
    END CATCH

    SET @Poznamka = LEFT(N'E-mail s formulářem ' + ISNULL(@NazevFormulare, N'') + CASE WHEN @JeDoklad = 1 THEN N' k dokladu ' + ISNULL(@Doklad, N'') ELSE N' k záznamu ' + CAST(@IDZaznamu AS nvarchar(12)) END
        + N' je zařazený do fronty k odeslání na ' + @Email + N'.', 255);
END
