-- Lumra: installation script.
--
-- Run only by the installation, which fills the placeholders after cutting the
-- script into batches: a line holding only GO separates batches, and lines that
-- begin with -- (these included) never reach the server. Everything is guarded
-- (IF NOT EXISTS, CREATE OR ALTER) except Tabx_Lumra_Config, which every
-- installation replaces. Later schema changes go into migrations.sql only.


-- 1. Work in the chosen database.
USE [{DATABASE_NAME}]
GO

-- 2. The installation mark: replaced by every installation, exactly one row.
IF OBJECT_ID('dbo.Tabx_Lumra_Config', 'U') IS NOT NULL
    DROP TABLE dbo.Tabx_Lumra_Config;
CREATE TABLE dbo.Tabx_Lumra_Config (
    InstalledAt datetime NOT NULL DEFAULT GETDATE(),
    InstalledBy nvarchar(100) NULL,
    Version nvarchar(20) NULL
);
INSERT INTO dbo.Tabx_Lumra_Config (InstalledBy, Version) VALUES (LEFT(N'{USERNAME}', 100), LEFT(N'{VERSION}', 20));
GO

-- 3. Query log (the program itself writes no rows).
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Log' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_Log (
    ID int IDENTITY(1,1) PRIMARY KEY,
    DatumCas datetime NOT NULL DEFAULT GETDATE(),
    Uzivatel nvarchar(100) NULL,
    SqlDotaz nvarchar(max) NULL,
    Vysledek nvarchar(max) NULL,
    Chyba nvarchar(max) NULL,
    Status nvarchar(20) NOT NULL DEFAULT 'hotovo' CHECK (Status IN ('hotovo', 'chyba'))
);
GO

-- 4. SQL mode: the server login derived from the token; an existing one gets its password reset.
-- Names go through QUOTENAME and the password through a doubled-quote literal, never raw.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Heslo nvarchar(256) = N'{PASSWORD}';
    DECLARE @Sql nvarchar(max);
    IF NOT EXISTS (SELECT 1 FROM sys.server_principals WHERE name = @Login)
        SET @Sql = N'CREATE LOGIN ' + QUOTENAME(@Login) + N' WITH PASSWORD = N''' + REPLACE(@Heslo, N'''', N'''''') + N''', CHECK_POLICY = OFF';
    ELSE
        SET @Sql = N'ALTER LOGIN ' + QUOTENAME(@Login) + N' WITH PASSWORD = N''' + REPLACE(@Heslo, N'''', N'''''') + N'''';
    EXEC sp_executesql @Sql;
END
GO

-- 5. SQL mode: the database user of the login, reading rights on schema dbo; the older shared
-- login's database user goes (its server login stays for other databases).
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    IF EXISTS (SELECT 1 FROM sys.database_principals WHERE name = 'lumra' AND type = 'S')
        EXEC('DROP USER [lumra]');
    IF NOT EXISTS (SELECT 1 FROM sys.database_principals WHERE name = @Login)
    BEGIN
        SET @Sql = N'CREATE USER ' + QUOTENAME(@Login) + N' FOR LOGIN ' + QUOTENAME(@Login);
        EXEC sp_executesql @Sql;
    END
    SET @Sql = N'GRANT SELECT ON SCHEMA::dbo TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 6. Deny patterns: a login or * for everybody; a table name or a prefix followed by *.
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Deny' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_Deny (
    LoginName nvarchar(100) NOT NULL,
    TableName nvarchar(128) NOT NULL,
    PRIMARY KEY (LoginName, TableName)
);
GO

-- 7. The default deny list for every login. Rows removed by hand come back; rows added by hand stay.
-- Payroll.
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabMz*')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabMz*');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabZamMzd*')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabZamMzd*');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabZamDan')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabZamDan');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabZamRPr*')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabZamRPr*');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabZamVyp')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabZamVyp');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabTar*')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabTar*');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabZadVyp*')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabZadVyp*');
-- Personnel.
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabPer*')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabPer*');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabCisZam')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabCisZam');
-- Bank statements.
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabBankVypisH')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabBankVypisH');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabBankVypisR')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabBankVypisR');
-- Payment orders (domestic and foreign).
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabPlat*')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabPlat*');
-- Order definitions, leasing payments.
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabDefPlatPrik')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabDefPlatPrik');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabSTDLeaUhradyB')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabSTDLeaUhradyB');
-- Security and access.
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabUziv')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabUziv');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabUserCfg')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabUserCfg');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabRole')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabRole');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabPrava*')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabPrava*');
-- Personal data.
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabSouhlasy')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabSouhlasy');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabDatoveSchranky')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabDatoveSchranky');
-- E-mails.
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabEmail')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabEmail');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabEMailProfil')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabEMailProfil');
-- System tables of no use to users.
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabTramorPatches')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabTramorPatches');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabRibbonDefinition')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabRibbonDefinition');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabToolbarDefinition')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabToolbarDefinition');
IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = 'TabTriggeryZakazane')
    INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabTriggeryZakazane');
GO

-- 8. Employees' names without their personal data (TabCisZam itself stays denied).
CREATE OR ALTER VIEW dbo.hvw_Lumra_Employees
AS
SELECT
    zam.ID AS ID,
    zam.Cislo AS OsobniCislo,
    LTRIM(RTRIM(ISNULL(zam.Jmeno, N'') + N' ' + ISNULL(zam.Prijmeni, N''))) AS JmenoPrijmeni
FROM dbo.TabCisZam zam;
GO

-- 9. The program's users; then the installation's user list.
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Users' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_Users (
    LoginName nvarchar(100) NOT NULL PRIMARY KEY,
    IsActive bit NOT NULL DEFAULT 1
);
{USERS_INSERT}
GO

-- 10. Context hand-overs from ERP screens.
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Context' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_Context (
    ID int IDENTITY(1,1) PRIMARY KEY,
    [Login] nvarchar(100) NOT NULL,
    [Context] nvarchar(max) NULL,
    Processed bit NOT NULL DEFAULT 0,
    CreatedAt datetime NOT NULL DEFAULT GETDATE()
);
GO

-- 11. The unprocessed hand-overs, newest first.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'IX_Tabx_Lumra_Context_Processed' AND object_id = OBJECT_ID('dbo.Tabx_Lumra_Context'))
CREATE INDEX IX_Tabx_Lumra_Context_Processed ON dbo.Tabx_Lumra_Context (Processed, ID DESC) WHERE Processed = 0;
GO

-- 12. The marked records of a hand-over.
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_ContextRecordIDs' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_ContextRecordIDs (
    ID int IDENTITY(1,1) PRIMARY KEY,
    IDContext int NOT NULL CONSTRAINT FK_Lumra_ContextRecordIDs_Context FOREIGN KEY REFERENCES dbo.Tabx_Lumra_Context(ID),
    TableName nvarchar(128) NOT NULL,
    RecordID int NOT NULL
);
GO

-- 13. Stores the context of an ERP screen; run by the per-view actions under the ERP user's login.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_SaveContext
    @TableName sysname,
    @BrowseID int
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @Json nvarchar(max);
    DECLARE @NewID int;
    DECLARE @Cutoff datetime;

    -- One fresh row per login: the previous hand-over of this login goes, processed or not.
    DELETE r
    FROM dbo.Tabx_Lumra_ContextRecordIDs r
    INNER JOIN dbo.Tabx_Lumra_Context c ON c.ID = r.IDContext
    WHERE c.[Login] = SUSER_SNAME();
    DELETE FROM dbo.Tabx_Lumra_Context WHERE [Login] = SUSER_SNAME();

    -- The user's own last filter of this view, else anybody's newest one.
    SET @Json = (
        SELECT TOP 1 @TableName AS TableName, @BrowseID AS BrowseID, Nazev, Vytvoril, Vytvoreno,
            xSELECT, xWHERE, xWhereSQL, xORDERBY, xSELECTBarva, NazvySloupcu
        FROM dbo.TabFiltr
        WHERE BrowseID = @BrowseID AND KdoPosledniPouzil = SUSER_SNAME()
        ORDER BY PosledniPouziti DESC
        FOR JSON PATH, WITHOUT_ARRAY_WRAPPER);
    IF @Json IS NULL
        SET @Json = (
            SELECT TOP 1 @TableName AS TableName, @BrowseID AS BrowseID, Nazev, Vytvoril, Vytvoreno,
                xSELECT, xWHERE, xWhereSQL, xORDERBY, xSELECTBarva, NazvySloupcu
            FROM dbo.TabFiltr
            WHERE BrowseID = @BrowseID
            ORDER BY PosledniPouziti DESC
            FOR JSON PATH, WITHOUT_ARRAY_WRAPPER);
    IF @Json IS NULL
        SET @Json = (SELECT @TableName AS TableName, @BrowseID AS BrowseID FOR JSON PATH, WITHOUT_ARRAY_WRAPPER);

    INSERT INTO dbo.Tabx_Lumra_Context ([Context], [Login]) VALUES (@Json, SUSER_SNAME());
    SET @NewID = SCOPE_IDENTITY();

    -- The ERP fills #TabExtKomID with the marked records before it runs the action.
    IF OBJECT_ID('tempdb..#TabExtKomID') IS NOT NULL
        INSERT INTO dbo.Tabx_Lumra_ContextRecordIDs (IDContext, TableName, RecordID)
        SELECT @NewID, @TableName, ID FROM #TabExtKomID;

    -- Claimed hand-overs older than a day go, whoever made them.
    SET @Cutoff = DATEADD(day, -1, GETDATE());
    DELETE r
    FROM dbo.Tabx_Lumra_ContextRecordIDs r
    INNER JOIN dbo.Tabx_Lumra_Context c ON c.ID = r.IDContext
    WHERE c.Processed = 1 AND c.CreatedAt < @Cutoff;
    DELETE c
    FROM dbo.Tabx_Lumra_Context c
    WHERE c.Processed = 1 AND c.CreatedAt < @Cutoff
      AND NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_ContextRecordIDs r WHERE r.IDContext = c.ID);
END
GO

-- 14. Marks a hand-over as taken; the runtime login may not UPDATE, so this is a procedure.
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

-- 15. Display settings per login.
IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_UserSettings' AND schema_id = SCHEMA_ID('dbo'))
CREATE TABLE dbo.Tabx_Lumra_UserSettings (
    [Login] nvarchar(100) NOT NULL PRIMARY KEY,
    Theme nvarchar(10) NOT NULL DEFAULT 'light',
    FontSize nvarchar(10) NOT NULL DEFAULT 'medium',
    UpdatedAt datetime NOT NULL DEFAULT GETDATE()
);
GO

-- 16. Reads the display settings of one login.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_GetUserSettings
    @Login nvarchar(100)
AS
BEGIN
    SET NOCOUNT ON;
    SELECT Theme, FontSize FROM dbo.Tabx_Lumra_UserSettings WHERE [Login] = @Login;
END
GO

-- 17. Stores the display settings of one login.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_SaveUserSettings
    @Login nvarchar(100),
    @Theme nvarchar(10),
    @FontSize nvarchar(10)
AS
BEGIN
    SET NOCOUNT ON;
    IF EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_UserSettings WHERE [Login] = @Login)
        UPDATE dbo.Tabx_Lumra_UserSettings
        SET Theme = @Theme, FontSize = @FontSize, UpdatedAt = GETDATE()
        WHERE [Login] = @Login;
    ELSE
        INSERT INTO dbo.Tabx_Lumra_UserSettings ([Login], Theme, FontSize) VALUES (@Login, @Theme, @FontSize);
END
GO

-- 18. SQL mode: the runtime login runs the settings and claim procedures.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_GetUserSettings TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_SaveUserSettings TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_ClaimContext TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 19. Use case: create an organisation.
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

-- 20. SQL mode: the runtime login may run it.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_CreateOrganization TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 21. Use case: realise an issued invoice.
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

-- 22. SQL mode: the runtime login may run it.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_RealizeInvoice TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 23. Use case: queue an e-mail about an issued invoice.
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

-- 24. SQL mode: the runtime login may run it.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_QueueInvoiceEmail TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 25. Use case: queue an e-mail, optionally with a print form attached.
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
GO

-- 26. SQL mode: the runtime login may run it.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_SendEmail TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 27. Use case: store translations into the goods' second name.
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

-- 28. SQL mode: the runtime login may run it.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_SaveTranslations TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 29. Use case: store translations into a chosen name column.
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

-- 30. SQL mode: the runtime login may run it.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_SaveSelectedTranslations TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 31. What to order, and how much, for the goods below their minimum stock.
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

-- 32. Use case: issued invoices from a received order.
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

-- 33. SQL mode: the runtime login may run it.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_GenerateInvoiceFromOrder TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 34. Use case: issued orders for the goods below minimum, one per supplier.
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

-- 35. SQL mode: the runtime login may run it.
IF '{RUNTIME_AUTH}' = 'sql'
BEGIN
    DECLARE @Login sysname = N'{LOGIN}';
    DECLARE @Sql nvarchar(max);
    SET @Sql = N'GRANT EXECUTE ON dbo.epx_Lumra_UseCase_GenerateOrdersBelowMinimum TO ' + QUOTENAME(@Login);
    EXEC sp_executesql @Sql;
END
GO

-- 36. Registers one per-view action of the program in the ERP.
CREATE OR ALTER PROCEDURE dbo.epx_Lumra_NewExternalAction
    @GUID uniqueidentifier,
    @IDBrowse int,
    @NavaznaAkce int,
    @Tabulka sysname
AS
BEGIN
    SET NOCOUNT ON;
    -- The ERP runs: EXEC dbo.epx_Lumra_SaveContext 'TabCisOrg', 1
    DECLARE @Parametry nvarchar(400) =
        N'''' + REPLACE(@Tabulka, N'''', N'''''') + N''', ' + CAST(@IDBrowse AS nvarchar(100));

    -- An action for the same view from an older or hand-made installation makes way for ours.
    DELETE FROM dbo.TabExtKom
    WHERE IdBrowse = @IDBrowse AND Skupina IN (N'Lumra', N'LU/TRA') AND GUID != @GUID;

    IF NOT EXISTS (SELECT 1 FROM dbo.TabExtKom WHERE GUID = @GUID)
        INSERT dbo.TabExtKom (GUID, Popis, UP, Parametry, IdBrowse, TextBrowse, NavaznaAkce, Skupina, NazevPodmenu,
            Hotkey, ParamHe, Typ, ZobrUkonceni, ObnovitPoUkonceni)
        VALUES (@GUID, N'Lumra', N'dbo.epx_Lumra_SaveContext', @Parametry, @IDBrowse, @IDBrowse, @NavaznaAkce, N'Lumra', N'Lumra',
            16457, 2, 0, 0, 0);
END
GO

-- 37. The program's actions in the ERP, in the group and submenu Lumra.
DECLARE @IDMaster int;

-- The master action starts the program with the database name; an existing one is kept as it is.
IF NOT EXISTS (SELECT 1 FROM dbo.TabExtKom WHERE GUID = '88DE1CE0-BD8A-4704-B045-C2595F422C26')
    INSERT dbo.TabExtKom (GUID, Popis, UP, Parametry, IdBrowse, TextBrowse, Skupina, NazevPodmenu,
        ParamHe, Typ, ZobrUkonceni, ObnovitPoUkonceni, VerejnaAkce)
    VALUES ('88DE1CE0-BD8A-4704-B045-C2595F422C26', N'Lumra Agent', N'lumra.exe', N'''{DATABASE_NAME}''', 999999999, 999999999, N'Lumra', N'Lumra',
        0, 2, 0, 0, 0);
SELECT @IDMaster = ID FROM dbo.TabExtKom WHERE GUID = '88DE1CE0-BD8A-4704-B045-C2595F422C26';

-- One action per supported view (Ctrl+I): store the screen's context, then run the master action.
-- The GUIDs are constants: the same in every installation.
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '1500B4DD-1C9D-4284-80FA-B260DD2BF52A', @IDBrowse = 1, @NavaznaAkce = @IDMaster, @Tabulka = N'TabCisOrg';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '9F8F5C60-07B8-403B-BAB7-9065BAF50782', @IDBrowse = 2, @NavaznaAkce = @IDMaster, @Tabulka = N'TabKmenZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'FB07F2DD-9AF9-4DB4-8332-A5A28C2B9D88', @IDBrowse = 4, @NavaznaAkce = @IDMaster, @Tabulka = N'TabStrom';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'EA029D92-6B57-4872-9680-7505B3E766FF', @IDBrowse = 5, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokumenty';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'A0841842-B363-4C30-966A-7CC60C8972B4', @IDBrowse = 8, @NavaznaAkce = @IDMaster, @Tabulka = N'TabStavSkladu';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '0211AA4A-3721-4F4B-9395-01618941A591', @IDBrowse = 15, @NavaznaAkce = @IDMaster, @Tabulka = N'TabSkupinyZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '93281999-B1EE-47D4-954F-13D3F67AEB53', @IDBrowse = 16, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokladyZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '729505AE-B05C-4B70-9F49-6FCCD6F7C96F', @IDBrowse = 18, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokladyZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '4C560989-EA72-4AA1-9763-16A67F5BB15A', @IDBrowse = 22, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokladyZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '94DCB336-F6EB-49BD-A748-F747221C857E', @IDBrowse = 25, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokladyZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '98EB708C-4FF5-46A1-8408-4CA453ABC52C', @IDBrowse = 26, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokladyZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'F8486656-C8D3-456E-9748-EAA06623C8DC', @IDBrowse = 27, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokladyZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'C81B509E-C601-415C-B363-F5C77129A0A2', @IDBrowse = 29, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokladyZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'C2180D89-09E7-4EE4-B03C-7FC785DB94A9', @IDBrowse = 34, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDruhDokZbo';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '8685C513-2473-4440-9A0E-2E03FD24F54C', @IDBrowse = 44, @NavaznaAkce = @IDMaster, @Tabulka = N'TabSoz';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'FFBA9ED4-83D6-4457-8381-1A97F84CF2C0', @IDBrowse = 47, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDenik';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'C7618A19-9E27-48DA-A567-D2B4548EE39E', @IDBrowse = 51, @NavaznaAkce = @IDMaster, @Tabulka = N'TabCisNC';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '7C7C8AA0-0632-46FE-9217-42ABAFD298A9', @IDBrowse = 53, @NavaznaAkce = @IDMaster, @Tabulka = N'TabPlatTuz';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '91EA2C63-44C0-4621-AC72-9F4D23CE72D2', @IDBrowse = 59, @NavaznaAkce = @IDMaster, @Tabulka = N'TabZakazka';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '16896A08-2CC3-4B8D-B84A-A75620A182E7', @IDBrowse = 73, @NavaznaAkce = @IDMaster, @Tabulka = N'TabPlatZahr';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '93EDC9C6-0685-4605-9FCB-368F44BD695B', @IDBrowse = 84, @NavaznaAkce = @IDMaster, @Tabulka = N'TabPokladna';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '216ECE84-0CF5-4F96-910C-18F6361DA538', @IDBrowse = 86, @NavaznaAkce = @IDMaster, @Tabulka = N'TabCisZam';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '771F176F-C868-4FA1-A104-142FC1D38754', @IDBrowse = 99, @NavaznaAkce = @IDMaster, @Tabulka = N'TabBankVypisH';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '164B28DE-C5BB-4FA0-8E22-79EC0000172F', @IDBrowse = 106, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDenik';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'D39CAEE2-9FA0-430F-8C7A-1605B107FE68', @IDBrowse = 115, @NavaznaAkce = @IDMaster, @Tabulka = N'TabCisKOs';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'F2021EEB-4255-454B-BF4D-A40D1A0AF630', @IDBrowse = 116, @NavaznaAkce = @IDMaster, @Tabulka = N'TabKontakty';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '832E01BA-6AC4-4807-A11D-DAD5F465A3F1', @IDBrowse = 134, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokladyZbozi';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'B4317FD0-D8A5-4544-9405-10F9B8D5AC3B', @IDBrowse = 144, @NavaznaAkce = @IDMaster, @Tabulka = N'TabMaKar';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'E467EE8F-582F-4D79-A59E-4D7C4E93CF74', @IDBrowse = 176, @NavaznaAkce = @IDMaster, @Tabulka = N'TabMaUmis';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '7988414E-710D-41B1-9F8A-145BAC8F83A4', @IDBrowse = 193, @NavaznaAkce = @IDMaster, @Tabulka = N'TabKontaktJednani';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'E80AE5F5-00F1-49F1-8F50-BF74379A386A', @IDBrowse = 221, @NavaznaAkce = @IDMaster, @Tabulka = N'TabKontaktJednani';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'D4C32F79-9A41-4C95-B6FA-D06AD4B9B543', @IDBrowse = 240, @NavaznaAkce = @IDMaster, @Tabulka = N'TabUkoly';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '692A555A-432D-45AB-93D0-6F4304F7F8A0', @IDBrowse = 247, @NavaznaAkce = @IDMaster, @Tabulka = N'TabMaPrZa';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '40BFC801-E022-4D7F-8A85-E8ACE9CED8B8', @IDBrowse = 284, @NavaznaAkce = @IDMaster, @Tabulka = N'TabUzivAtr';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '30000098-C5AB-4712-8E1B-2047B2D1CF99', @IDBrowse = 304, @NavaznaAkce = @IDMaster, @Tabulka = N'TabHlaZapocty';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '114B5046-3010-47BD-BCA0-3279D1FACE8D', @IDBrowse = 324, @NavaznaAkce = @IDMaster, @Tabulka = N'TabAkce';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'D6E0BC29-5A16-40EB-A60A-D6A60DA63E03', @IDBrowse = 397, @NavaznaAkce = @IDMaster, @Tabulka = N'TabUpomHlavicka';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '34024EA4-5569-4DA7-BAFC-D6C35C3E406F', @IDBrowse = 453, @NavaznaAkce = @IDMaster, @Tabulka = N'TabInvHead';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '9AFBAAA8-2288-4C7E-BDB6-11AD2FF96C44', @IDBrowse = 477, @NavaznaAkce = @IDMaster, @Tabulka = N'TabObecnyPrehled';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '4859A96A-33BB-4226-8BE6-27BB32A424E5', @IDBrowse = 536, @NavaznaAkce = @IDMaster, @Tabulka = N'TabPlatTuz';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '5E66A5A6-8E62-419C-BCBF-31C1B66589A3', @IDBrowse = 546, @NavaznaAkce = @IDMaster, @Tabulka = N'TabExtKom';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'BB995060-2CF9-46EF-99B2-BFA8B1231A74', @IDBrowse = 633, @NavaznaAkce = @IDMaster, @Tabulka = N'TabUctenkaH';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '17670D5A-CD3B-4D10-9BB8-471FDC9128EB', @IDBrowse = 774, @NavaznaAkce = @IDMaster, @Tabulka = N'TabObecnaVazba';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '14D968C4-1E7D-4599-9B0D-C048576AD73E', @IDBrowse = 776, @NavaznaAkce = @IDMaster, @Tabulka = N'TabSortiment';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '7DF37549-A22A-48BB-ACF5-D80D27335A69', @IDBrowse = 955, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDosleObjRada';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'DBB03849-CC82-48F4-8AA5-C4F3ABA1B9C8', @IDBrowse = 959, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDosleObjH02';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '5D7A5125-B1F8-4B98-9E92-9F0E867EC9CC', @IDBrowse = 992, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDosleObjH20';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '762D4843-42DD-44A7-9FBC-CDA2E442BEB6', @IDBrowse = 1368, @NavaznaAkce = @IDMaster, @Tabulka = N'TabFakturyPrehledy';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '585EB6C4-5F0A-42D4-9431-A26843AA2167', @IDBrowse = 1461, @NavaznaAkce = @IDMaster, @Tabulka = N'TabUpomHlavicka';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = '32621538-1A83-4F62-80D1-FCBB27F26323', @IDBrowse = 1820, @NavaznaAkce = @IDMaster, @Tabulka = N'TabKontaktJednani';
EXEC dbo.epx_Lumra_NewExternalAction @GUID = 'FF8511C3-106C-4B6B-819C-BB31178CB355', @IDBrowse = 1873, @NavaznaAkce = @IDMaster, @Tabulka = N'TabDokumenty';
GO
