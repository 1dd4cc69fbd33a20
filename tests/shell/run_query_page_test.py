#!/usr/bin/env python3
"""The guarded read query from the real page: window.pywebview.api.run_sql
through the injected bridge, the real program and the real FreeTDS driver to
the scripted TDS server (tests/tools/tds_responder.py).

Usage: run_query_page_test.py --binary PATH --artifacts DIR

Same set-up as run_shell_test.py: its own Xvfb display, openbox, D-Bus
session bus and https test page; the program gets a private ODBC
configuration that registers FreeTDS as "ODBC Driver 18 for SQL Server"."""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import (Program, Responder, check, odbc_environment, page, reexec_under_bus,  # noqa: E402
                     run_in_display)

RESPONDER = os.path.join(os.path.dirname(HERE), "tools", "tds_responder.py")

READY_JS = "whenBridge(function () { report({kind: 'ready', url: location.href}); serve(); });"

# The rights lookups of a session without a login (texts as the program sends them).
MODE_SQL = ("IF COL_LENGTH('dbo.Tabx_Lumra_Users', 'AccessMode') IS NOT NULL EXEC(N'SELECT AccessMode FROM "
            "dbo.Tabx_Lumra_Users WHERE LoginName = N''''')")
DENY_SQL = "SELECT TableName FROM dbo.Tabx_Lumra_Deny WHERE LoginName = N'' OR LoginName = '*'"
QUERY = "SELECT Nazev, Cena FROM TabKmenZbozi WHERE Nazev LIKE N'Šroub%'"
DENIED_QUERY = "SELECT * FROM TabMzdy"

OUTSIDE_RIGHTS = ("K těmhle datům nemáš v Lumra přístup. Kdo se k čemu dostane, nastavuje správce systému — "
                  "když je k práci potřebuješ, řekni si mu o ně.")


def column(values, name="c"):
    return {"columns": [name], "rows": [[v] for v in values]}


SCRIPT = {"rules": [
    {"sql": "SELECT 1", "replies": [column(["1"])]},  # the SQL-login probe of the first connection
    {"sql": MODE_SQL, "replies": [column([], "AccessMode")]},
    {"sql": DENY_SQL, "replies": [column(["TabMz*"], "TableName")]},
    {"sql": QUERY, "replies": [{"columns": ["Nazev", "Cena"], "rows": [["Šroub M6", "1.50"], ["Šroub\tM8", None]]}]},
]}


def queries_sent(responder):
    """SQL texts received, without the login probe."""
    return [sql for sql in responder.batches() if sql != "SELECT 1"]


def scenario(args, work, display, server, cert, responder):
    server.pages["/s/main"] = page(READY_JS)
    prog = Program(args.binary, work, display, server.url("/s/main"), cert,
                   "[lumra]\ntoken=TOK1\ndatabase=DB1\nprihlaseni=sql\n")
    with open(os.path.join(prog.folder, "Tramor.INI"), "w", encoding="utf-8") as f:
        f.write("[sqlserver]\nserver=127.0.0.1,%d\n" % responder.port)
    for name in ("TDSDUMP", "TDSHOST", "TDSPORT", "DSQUERY", "SYBASE"):
        prog.env.pop(name, None)
    prog.env.update(odbc_environment(work))
    prog.start()
    try:
        server.wait_kind("ready", 60)

        # A permitted query: the rows text, after the rights lookups.
        got = server.value("return await window.pywebview.api.run_sql(%s);" % json.dumps(QUERY), 60)
        want = {"result": "Nazev\tCena\nŠroub M6\t1.50\nŠroub M8\t\n", "error": None, "error_stage": None,
                "refusal": False}
        check(got == want, "run_sql answered %r, expected %r" % (got, want))
        check(queries_sent(responder) == [MODE_SQL, DENY_SQL, QUERY], "sent %r" % queries_sent(responder))

        # A table that the deny list of everybody withholds: refused, never sent.
        got = server.value("return await window.pywebview.api.run_sql(%s);" % json.dumps(DENIED_QUERY), 60)
        want = {"result": "", "error": OUTSIDE_RIGHTS, "error_stage": "not_sent", "refusal": True}
        check(got == want, "run_sql answered %r, expected %r" % (got, want))
        prog.wait_output("[guard] dotaz odmítnut, mimo práva: TabMzdy\n")

        # The read guard refuses before anything is looked up.
        got = server.value("return await window.pywebview.api.run_sql('DELETE FROM TabA');", 60)
        want = {"result": "",
                "error": "Dotaz nesmí do databáze — dotaz nezačíná SELECT ani WITH, DELETE. Lumra smí jen číst, "
                         "a to jedním dotazem SELECT.",
                "error_stage": "not_sent", "refusal": False}
        check(got == want, "run_sql answered %r, expected %r" % (got, want))
        prog.wait_output("[guard] LMR288 čtecí dotaz odmítnut: dotaz nezačíná SELECT ani WITH, DELETE\n")

        sent = queries_sent(responder)
        check(sent == [MODE_SQL, DENY_SQL, QUERY, MODE_SQL, DENY_SQL], "sent %r" % sent)
        check("TOK1" not in prog.everything(), "the token reached the output")

        server.send_js("window.pywebview.api.close();")
        check(prog.wait_exit() == 0, "close did not end the program with 0")
    finally:
        prog.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()

    code = reexec_under_bus(__file__)
    if code is not None:
        return code

    def body(work, display, server, cert, key):
        responder = Responder(RESPONDER, work, SCRIPT)
        try:
            scenario(args, work, display, server, cert, responder)
        finally:
            responder.close()

    return run_in_display("lumra-query-page-", "query_page", body)


if __name__ == "__main__":
    sys.exit(main())
