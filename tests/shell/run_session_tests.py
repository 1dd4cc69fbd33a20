#!/usr/bin/env python3
"""Page tests of the ERP hand-over, sessions, database switching, user
settings and external links: the real program, driven by the page's own
calls, talks through the FreeTDS driver to the scripted TDS responder.

Usage: run_session_tests.py --binary PATH --artifacts DIR --responder PY
                            --erp-host HOST --maker-host HOST SCENARIO

Like run_shell_test.py, each run gets its own display, window manager,
D-Bus session bus and https test page server."""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Responder, check, odbc_environment, page, reexec_under_bus,  # noqa: E402
                     run_in_display)
from run_shell_test import READY_JS, Context, read, wait_for  # noqa: E402

NOT_ALLOWED = "Nemáte oprávnění používat Lumra. Obraťte se na správce systému."
CANNOT_SWITCH = "Do téhle databáze se přepnout nedá: Lumra v ní není nainstalovaná, nebo ji tam nemáte povolenou."
SA_PASSWORD = "Secret-Pass-123"
BAD_PASSWORD = "Bad-Pass-456"

UNPROCESSED = "SELECT TOP 1 CAST(ID AS varchar) FROM dbo.Tabx_Lumra_Context WHERE Processed = 0 ORDER BY ID DESC"
LATEST = "SELECT TOP 1 CAST(ID AS varchar) FROM dbo.Tabx_Lumra_Context ORDER BY ID DESC"
WHO = "SELECT SUSER_SNAME() + CHAR(31) + CAST(ISNULL(IS_SRVROLEMEMBER('sysadmin'), 0) AS nvarchar(1))"
SCHEMA = "SELECT CASE WHEN OBJECT_ID('dbo.Tabx_Lumra_Config', 'U') IS NULL THEN 0 ELSE 1 END"
SYSADMIN = "SELECT CAST(ISNULL(IS_SRVROLEMEMBER('sysadmin'), 0) AS nvarchar(1))"
LIST = ("SELECT name FROM sys.databases WHERE HAS_DBACCESS(name) = 1 AND name NOT IN ('master', 'model', 'msdb', "
        "'tempdb') ORDER BY name")


def claim(n):
    return "EXEC dbo.epx_Lumra_ClaimContext @ID = %d" % n


def context_row(i):
    return "SELECT [Login], [Context] FROM dbo.Tabx_Lumra_Context WHERE ID = %s" % i


def record_ids(i):
    return "SELECT CAST(RecordID AS varchar) FROM dbo.Tabx_Lumra_ContextRecordIDs WHERE IDContext = %s" % i


def active_user(login):
    q = login.replace("'", "''").replace("'", "''")
    return ("IF OBJECT_ID('dbo.Tabx_Lumra_Users', 'U') IS NULL SELECT 0 ELSE EXEC(N'SELECT COUNT(*) FROM "
            "dbo.Tabx_Lumra_Users WHERE LoginName = N''" + q + "'' AND IsActive = 1')")


def column(*values, name="c"):
    return {"columns": [name], "rows": [[v] for v in values]}


def rule(sql, reply, **where):
    r = {"sql": sql, "replies": [reply]}
    r.update(where)
    return r


def url_handler_stub(work):
    """A stand-in xdg-open first on PATH: it records its arguments."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder, exist_ok=True)
    record = os.path.join(work, "opened.txt")
    stub = os.path.join(folder, "xdg-open")
    with open(stub, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$#\" \"$@\" >> '%s'\n" % record)
    os.chmod(stub, 0o755)
    return folder, record


def start_program(ctx, responder, ini, *args):
    prog = ctx.program(ini=ini, tramor_ini="[sqlserver]\nserver=%s\n" % responder.address)
    prog.env.update(odbc_environment(ctx.work))
    bin_folder, _ = url_handler_stub(ctx.work)
    prog.env["PATH"] = bin_folder + os.pathsep + prog.env.get("PATH", "/usr/bin:/bin")
    for key in ("TDSDUMP", "TDSHOST", "TDSPORT", "DSQUERY", "SYBASE"):
        prog.env.pop(key, None)
    prog.start(*args)
    return prog


def no_secrets(prog, *secrets):
    log = read(os.path.join(prog.appdata, "Lumra", "lumra.log"))
    check(log, "the debug log was not written")
    for secret in secrets:
        check(secret not in prog.everything() and secret not in log, "%s reached the output or the log" % secret)


# ------------------------------------------------------------------ hand-over

SCREEN = '{"TableName":"TabKmenZbozi","BrowseID":11}'
SCREEN_WITH_IDS = '{"BrowseID":11,"RecordIDs":[12,7],"TableName":"TabKmenZbozi"}'
NEWER = '{"RecordIDs":[3],"TableName":"TabCisOrg"}'


def handover_script():
    rules = [rule("SELECT 1", column(1))]
    for db, active in (("DbActive", 1), ("DbInactive", 0)):
        rules += [
            rule(UNPROCESSED, column("41"), database=db),
            rule(claim(41), column("1", name="Claimed"), database=db),
            rule(context_row(41), {"columns": ["Login", "Context"], "rows": [["jnovak", SCREEN]]}, database=db),
            rule(record_ids(41), column(" 12 ", "+7", "x"), database=db),
            rule(LATEST, column("42"), database=db),
            rule(context_row(42), {"columns": ["Login", "Context"], "rows": [["jnovak", '{"TableName":"TabCisOrg"}']]},
                 database=db),
            rule(record_ids(42), column("3"), database=db),
            rule(active_user("jnovak"), column(active), database=db),
            rule("SELECT 1 AS a", column("1", name="a"), database=db),
        ]
    return {"rules": rules, "databases": ["DbActive", "DbInactive"]}


def scenario_handover(ctx):
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    responder = Responder(ctx.args.responder, ctx.work, handover_script())
    ini = "[lumra]\ntoken=TOK1\ndebug=1\n"
    try:
        prog = start_program(ctx, responder, ini, "DbActive")
        try:
            srv.wait_kind("ready", 60)
            # Nothing tells the page when the hand-over is done: it asks again.
            got = wait_for(lambda: srv.value("return await api().get_context();") or None, 30, "the hand-over")
            check(got == SCREEN_WITH_IDS, "context %r" % got)
            check(srv.value("return await api().get_login();") == "jnovak", "login")
            check(claim(41) in responder.batches(), "the row was not claimed")
            r = srv.value("return await api().run_sql('SELECT 1 AS a');")
            check(r == {"result": "a\n1\n", "error": None, "error_stage": None, "refusal": False},
                  "run_sql for an active user: %r" % r)

            # A second launch from the ERP: the running window reads the newest row.
            second = prog.start("DbActive", detach=True)
            check(prog.wait_exit(second, 30) == 0, "the second launch did not end with 0")
            wait_for(lambda: srv.value("return document.getElementById('messages').lastElementChild.textContent;")
                     == "Kontext z\u00a0Tramoru aktualizován (TabCisOrg), 1 označených.", 30, "the refreshed context")
            check(srv.value("return await api().get_context();") == NEWER, "context after the refresh")
            check(srv.value("return await api().refresh_context();") == NEWER, "refresh_context answer")
            ctx.screenshot("handover")
            srv.send_js("api().close();")
            check(prog.wait_exit() == 0, "close did not end the program with 0")
        finally:
            prog.stop()

        # A user who is not active: UNAUTHORIZED and every query refused.
        prog = start_program(ctx, responder, ini, "DbInactive")
        try:
            srv.wait_kind("ready", 60)
            got = wait_for(lambda: srv.value("return await api().get_context();") or None, 30, "the hand-over")
            check(got == "UNAUTHORIZED", "context %r" % got)
            check(srv.value("return await api().get_login();") == "", "login kept for an inactive user")
            before = len(responder.batches())
            r = srv.value("return await api().run_sql('SELECT 1 AS a');")
            check(r == {"result": "", "error": NOT_ALLOWED, "error_stage": "not_sent", "refusal": True},
                  "run_sql for an inactive user: %r" % r)
            check("SELECT 1 AS a" not in responder.batches()[before:], "the refused query reached the server")
            r = srv.run_js("return await api().refresh_context();")
            check(not r["ok"] and r["error"] == "UNAUTHORIZED", "refresh_context: %r" % r)
            srv.send_js("api().close();")
            check(prog.wait_exit() == 0, "close did not end the program with 0")
        finally:
            prog.stop()
    finally:
        responder.close()


# ------------------------------------------------------------------ sessions

def sessions_script():
    def settings(login):
        return "EXEC dbo.epx_Lumra_GetUserSettings @Login = N'%s'" % login

    return {
        "rules": [
            rule("SELECT 1", column(1)),
            rule(WHO, column("sa\x1f1"), user="sa"),
            rule(LIST, column("DbActive", "DbInactive", "DbOther", "DbPlain"), database="DbActive"),
            rule(SCHEMA, column("1"), database="DbInactive"),
            rule(SCHEMA, column("1"), database="DbOther"),
            rule(SCHEMA, column("0"), database="DbPlain"),
            rule(active_user("sa"), column(0), database="DbInactive"),
            rule(active_user("sa"), column(1), database="DbOther"),
            rule(settings("sa"), {"columns": ["Theme", "FontSize"], "rows": [["dark", "large"]]}),
            rule("EXEC dbo.epx_Lumra_SaveUserSettings @Login = N'sa', @Theme = N'dark', @FontSize = N'large'",
                 {"done": True}),
        ],
        "refuse_logins": ["baduser"],
        "databases": ["DbActive", "DbInactive", "DbOther", "DbPlain"],
    }


def scenario_sessions(ctx):
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    responder = Responder(ctx.args.responder, ctx.work, sessions_script())
    erp, maker = ctx.args.erp_host, ctx.args.maker_host
    try:
        prog = start_program(ctx, responder, "[lumra]\ntoken=TOK1\ndatabase=DbActive\nprihlaseni=sql\ndebug=1\n")
        try:
            srv.wait_kind("ready", 60)
            info = srv.value("return await api().get_start_info();")
            check(info == {"zTramoru": False, "auth": "sql", "database": "DbActive", "server": responder.address,
                           "tokenNastaven": True, "prihlaseno": False, "sessionAuth": "", "verze": "1.1.32",
                           "prihlaseni": "sql"}, "start info %r" % info)
            # Without a login: defaults, and nothing is stored.
            check(srv.value("return await api().get_user_settings();") == {"theme": "light", "font_size": "medium"},
                  "defaults without a login")
            check(srv.value("return await api().save_user_settings('dark', 'large');") is None, "save without login")
            check(not any("UserSettings" in b for b in responder.batches()), "settings reached the server")
            r = srv.run_js("return await api().session_logout();")
            check(r["ok"] and r["value"] is None, "logout without a session: %r" % r)

            # Bad credentials: the driver's words, never the password.
            r = srv.run_js("return await api().session_login({dbUser: 'baduser', dbPass: %s, winAuth: false,"
                           " database: 'DbActive'});" % json.dumps(BAD_PASSWORD))
            check(not r["ok"] and "Login failed for user 'baduser'." in r["error"] and
                  r["error"].startswith("Připojení: ") and BAD_PASSWORD not in r["error"], "bad login: %r" % r)
            check(srv.value("return (await api().get_start_info()).prihlaseno;") is False, "state changed")

            login = srv.value("return await api().session_login({dbUser: 'sa', dbPass: %s, winAuth: false,"
                              " database: 'DbActive'});" % json.dumps(SA_PASSWORD))
            check(login == {"login": "sa", "sysadmin": True}, "login %r" % login)
            prog.wait_output("[relace] přihlášení bez Tramoru: sa")
            info = srv.value("return await api().get_start_info();")
            check(info["prihlaseno"] is True and info["sessionAuth"] == "sql" and info["database"] == "DbActive",
                  "start info after login %r" % info)
            status = srv.value("return await api().admin_status();")
            check(status == {"zjisteno": True, "sysadmin": True,
                             "conn": {"dbUser": "sa", "dbPass": SA_PASSWORD, "winAuth": False,
                                      "database": "DbActive"}}, "admin status %r" % status)
            check(srv.value("return await api().get_login() + '|' + await api().get_context();") == "sa|",
                  "login and context after the session login")

            # Settings of the session's user.
            check(srv.value("return await api().save_user_settings('dark', 'large');") is None, "save")
            check(srv.value("return await api().get_user_settings();") == {"theme": "dark", "font_size": "large"},
                  "settings read back")

            # Listing and switching.
            dbs = srv.value("return await api().session_list_databases();")
            check(dbs == [{"name": "DbActive", "current": True, "allowed": True},
                          {"name": "DbInactive", "current": False, "allowed": False},
                          {"name": "DbOther", "current": False, "allowed": True}], "databases %r" % dbs)
            r = srv.run_js("return await api().session_switch_database('DbInactive');")
            check(not r["ok"] and r["error"] == CANNOT_SWITCH, "switch to DbInactive: %r" % r)
            check(srv.value("return await api().session_switch_database('DbOther');") is None, "switch")
            prog.wait_output("[relace] přepnutí databáze: DbOther")
            check(srv.value("return (await api().get_start_info()).database;") == "DbOther", "database after switch")
            check(srv.value("return (await api().admin_status()).conn.database;") == "DbOther", "session database")

            check(srv.value("return await api().session_logout();") is None, "logout")
            prog.wait_output("[relace] odhlášení: sa")
            info = srv.value("return await api().get_start_info();")
            check(info["prihlaseno"] is False and info["database"] == "DbActive", "after logout %r" % info)

            # External links: allowed ones reach the desktop's handler, others do not.
            record = os.path.join(ctx.work, "opened.txt")
            allowed = ["https://%s/podpora" % erp, "https://%s" % maker, "mailto:podpora@%s" % maker.upper()]
            for url in allowed:
                check(srv.value("return await api().open_external(%s);" % json.dumps(url)) is None, url)
            for url in ["https://evil.example/", "http://%s/" % erp, "https://%s/a b" % erp,
                        "mailto:x@%s?subject=y" % maker, "javascript:alert(1)"]:
                r = srv.run_js("return await api().open_external(%s);" % json.dumps(url))
                check(not r["ok"] and r["error"] == "url not allowed", "%s: %r" % (url, r))
            opened = read(record) or ""
            check(opened == "".join("1\n%s\n" % u for u in allowed), "opened: %r" % opened)

            ctx.screenshot("sessions")
            no_secrets(prog, SA_PASSWORD, BAD_PASSWORD)
            srv.send_js("api().close();")
            check(prog.wait_exit() == 0, "close did not end the program with 0")
        finally:
            prog.stop()
    finally:
        responder.close()


def scenario_late_answer(ctx):
    """A command still running when the window closes answers after the
    event loop has ended; the answer is dropped and the program ends cleanly.
    The test build stays alive a while after its loop so that the answer
    arrives in that time."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    delay_ms = 2500
    responder = Responder(ctx.args.responder, ctx.work,
                          {"rules": [rule(SYSADMIN, column("1"), delay_ms=delay_ms)]})
    try:
        prog = ctx.program(ini="[lumra]\ntoken=TOK1\n", tramor_ini="[sqlserver]\nserver=%s\n" % responder.address)
        prog.env.update(odbc_environment(ctx.work))
        prog.env["LUMRA_TEST_LINGER_MS"] = str(delay_ms + 3000)
        check(ctx.args.thread_probe, "run with --thread-probe")
        prog.env["LD_PRELOAD"] = ctx.args.thread_probe
        prog.start()
        try:
            srv.wait_kind("ready", 60)
            conn = "{dbUser: 'sa', dbPass: %s, winAuth: false, database: 'Db'}" % json.dumps(SA_PASSWORD)
            srv.send_js("api().settings_is_sysadmin(%s); api().settings_is_sysadmin(%s);" % (conn, conn))
            # The window closes only once both commands are at the server, so a
            # loaded machine cannot close it before they have started.
            wait_for(lambda: len(responder.batches()) == 2, 20, "both slow commands to reach the server")
            srv.send_js("api().close();")
            wait_for(lambda: not ctx.display.windows(), 20, "the window to close")
            closed = time.time()
            rc = prog.wait_exit(timeout=60)
            out = prog.everything()
            check(rc == 0, "the program ended with %r after a late answer:\n%s" % (rc, out[-3000:]))
            check(time.time() - closed >= delay_ms / 1000.0, "the program did not wait for the late answer")
            check(responder.batches() == [SYSADMIN] * 2, "the slow commands did not reach the server: %r"
                  % responder.batches())
            # A machine without an accessibility bus has the toolkit say so;
            # that warning is the machine's, not the late answer's.
            lines = [line for line in out.splitlines()
                     if not any(w in line for w in ("a11y", "accessibility bus", "atspi", "AT-SPI"))]
            for bad in ("THREAD-PROBE", "CRITICAL", "WARNING", "ERROR", "AddressSanitizer", "runtime error",
                        "terminate"):
                check(not any(bad in line for line in lines), "%s in the output:\n%s" % (bad, out[-3000:]))
        finally:
            prog.stop()
    finally:
        responder.close()


SCENARIOS = {"handover": scenario_handover, "sessions": scenario_sessions, "late_answer": scenario_late_answer}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--responder", required=True)
    parser.add_argument("--erp-host", required=True)
    parser.add_argument("--maker-host", required=True)
    parser.add_argument("--thread-probe", default=None)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()

    code = reexec_under_bus(__file__)
    if code is not None:
        return code

    def body(work, display, server, cert, key):
        SCENARIOS[args.scenario](Context(args, work, display, server, cert))

    return run_in_display("lumra-sessions-", args.scenario, body)


if __name__ == "__main__":
    sys.exit(main())
