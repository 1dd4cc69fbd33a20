#!/usr/bin/env python3
"""Window and page tests of the real program, as a user meets it.

Usage: run_shell_test.py --binary PATH --artifacts DIR SCENARIO

Each run gets its own Xvfb display (Xvfb picks a free number), its own
openbox, its own D-Bus session bus (the script re-runs itself under
dbus-run-session) and its own https test server with a fresh self-signed
certificate that only the test build of the program is told to trust."""

import argparse
import json
import os
import resource
import stat
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (PageServer, Program, TestFailure, check, page, reexec_under_bus,  # noqa: E402
                     run_in_display)

CONN = "{dbUser: 'sa', dbPass: 'Secret-Pass-123', winAuth: false, database: 'Db'}"
VERSION = "1.1.32"

READY_JS = "whenBridge(function () { report({kind: 'ready', url: location.href}); serve(); });"


def wait_for(predicate, timeout=15, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise TestFailure("timed out waiting for " + what)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


class Context:
    def __init__(self, args, work, display, server, cert):
        self.args = args
        self.work = work
        self.display = display
        self.server = server
        self.cert = cert
        self.second = None

    def program(self, path="/s/main", ini=None, tramor_ini=None):
        prog = Program(self.args.binary, self.work, self.display, self.server.url(path), self.cert, ini)
        if tramor_ini is not None:
            with open(os.path.join(prog.folder, "Tramor.INI"), "w", encoding="utf-8") as f:
                f.write(tramor_ini)
        return prog

    def screenshot(self, name):
        os.makedirs(self.args.artifacts, exist_ok=True)
        target = os.path.join(self.args.artifacts, name + ".png")
        partial = os.path.join(self.work, name + ".png")
        for _ in range(3):
            self.display.screenshot(partial)
            if os.path.getsize(partial) > 1000:
                shutil.move(partial, target)
                return target
            time.sleep(0.3)
        raise TestFailure("the screenshot stays empty (%d bytes)" % os.path.getsize(partial))


# ------------------------------------------------------------------ scenarios

ARG_ERRORS = [
    # (call in the page, exact refusal)
    ("api().run_sql(5)", "invalid args `query` for command `run_sql`: invalid type: integer `5`, expected a string"),
    ("api().run_action_sql(true)",
     "invalid args `query` for command `run_action_sql`: invalid type: boolean `true`, expected a string"),
    ("api().run_sql()", "command run_sql missing required key query"),
    ("api().save_user_settings(1, 'm')",
     "invalid args `theme` for command `save_user_settings`: invalid type: integer `1`, expected a string"),
    ("api().save_user_settings('dark')", "command save_user_settings missing required key fontSize"),
    ("api().open_external(null)",
     "invalid args `url` for command `open_external`: invalid type: null, expected a string"),
    ("api().run_exe_update(1, 's')",
     "invalid args `url` for command `run_exe_update`: invalid type: integer `1`, expected a string"),
    ("api().run_exe_update('u')", "command run_exe_update missing required key signature"),
    ("api().run_exe_update('u', 's', 'x')",
     "invalid args `conn` for command `run_exe_update`: invalid type: string \"x\", expected struct Pripojeni"),
    ("api().session_login()", "command session_login missing required key conn"),
    ("api().session_login(['a', 'b', true])",
     "invalid args `conn` for command `session_login`: invalid length 3, expected struct Pripojeni with 4 elements"),
    ("api().session_switch_database(5)",
     "invalid args `database` for command `session_switch_database`: invalid type: integer `5`, expected a string"),
    ("api().okno_prihlaseni()", "command okno_prihlaseni missing required key on"),
    ("api().okno_prihlaseni('true')",
     "invalid args `on` for command `okno_prihlaseni`: invalid type: string \"true\", expected a boolean"),
    ("api().set_window_on_top(1)",
     "invalid args `on` for command `set_window_on_top`: invalid type: integer `1`, expected a boolean"),
    ("api().setup_list_databases({dbUser: 'a', dbPass: 'b'})",
     "command setup_list_databases missing required key winAuth"),
    ("api().setup_list_users({dbUser: 'a', dbPass: 'b', winAuth: true})",
     "command setup_list_users missing required key database"),
    ("api().setup_install_db({token: 't'})", "command setup_install_db missing required key dbUser"),
    ("api().setup_install_db({token: 't', dbUser: 'a', dbPass: 'b', winAuth: false, runtimeAuth: 'sql',"
     " database: 'd', modules: ['m'], users: [['u', true], null]})",
     "invalid args `users` for command `setup_install_db`: invalid type: null, expected struct UserState"),
    ("api().setup_save_settings()", "command setup_save_settings missing required key token"),
    ("api().setup_save_settings('t')", "command setup_save_settings missing required key auth"),
    ("api().setup_uninstall_db(null)",
     "invalid args `conn` for command `setup_uninstall_db`: invalid type: null, expected struct Pripojeni"),
    ("api().settings_list_tables('x')",
     "invalid args `conn` for command `settings_list_tables`: invalid type: string \"x\", expected struct Pripojeni"),
    ("api().settings_is_sysadmin(5)",
     "invalid args `conn` for command `settings_is_sysadmin`: invalid type: integer `5`, expected struct Pripojeni"),
    ("api().settings_list_profiles(['a', 'b', true, 'd', 5])",
     "invalid args `conn` for command `settings_list_profiles`: invalid length 5, expected fewer elements in array"),
    ("api().settings_list_audit({})", "invalid args `conn` for command `settings_list_audit`: missing field `dbUser`"),
    ("api().settings_save_users(%s, [null])" % CONN,
     "invalid args `users` for command `settings_save_users`: invalid type: null, expected struct UserState"),
    ("api().settings_get_access(%s)" % CONN, "command settings_get_access missing required key login"),
    ("api().settings_save_access(%s, 'l', 'm', ['1'])" % CONN,
     "invalid args `profiles` for command `settings_save_access`: invalid type: string \"1\", expected i32"),
    ("api().pamet_podpis(%s)" % CONN, "command pamet_podpis missing required key vyzva"),
    ("api().settings_get_profile_tables(%s, 2147483648)" % CONN,
     "invalid args `id` for command `settings_get_profile_tables`: invalid value: integer `2147483648`, expected i32"),
    ("api().settings_delete_profile(%s, 5.5)" % CONN,
     "invalid args `id` for command `settings_delete_profile`: invalid type: floating point `5.5`, expected i32"),
    ("api().settings_save_profile(%s, 1, 'n', 't', 'T')" % CONN,
     "invalid args `tables` for command `settings_save_profile`: invalid type: string \"T\", expected a sequence"),
]


def scenario_commands(ctx):
    ctx.server.pages["/s/main"] = page(READY_JS)
    prog = ctx.program(
        ini="[lumra]\ntoken=TOK1\ndatabase=IniDb\nprihlaseni=sql\ndebug=1\n",
        tramor_ini="[sqlserver]\nserver=srv1\nsystemdb=sys1\nloginmode= 2 \n")
    prog.start()
    try:
        ctx.server.wait_kind("ready", 60)
        srv = ctx.server

        # Answers of the simple commands.
        expected = {
            "get_agent_version": VERSION, "setup_agent_version": VERSION, "get_token": "TOK1",
            "get_db_id": "IniDb", "get_login": "", "get_context": "", "setup_read_token": "TOK1",
            "setup_read_database": "IniDb", "setup_read_prihlaseni": "sql", "setup_server_info": ["srv1", "sys1"],
            "setup_tramor_auth_mode": True,
        }
        for name, want in expected.items():
            got = srv.value("return await api().%s();" % name)
            check(got == want, "%s answered %r, expected %r" % (name, got, want))

        # Every command's argument refusals, word for word.
        for call, refusal in ARG_ERRORS:
            r = srv.run_js("return await %s;" % call)
            check(not r["ok"] and r["error"] == refusal, "%s gave %r, expected %r" % (call, r, refusal))

        # Accepted arguments reach the body (whatever the body answers).
        r = srv.run_js("return await api().settings_is_sysadmin(%s);" % CONN)
        check(not r.get("error", "").startswith(("invalid args", "command ")), "conn refused: %r" % r)

        # setup_save_settings with two arguments: database and prihlaseni are null.
        check(srv.value("return await api().setup_save_settings('TOK2', 'sql');") is None, "save did not answer null")
        check(srv.value("return await api().setup_read_token();") == "TOK2", "token not saved")
        ini = read(os.path.join(prog.folder, "Lumra.ini")) or ""
        check("token=TOK2" in ini.replace(" ", ""), "Lumra.ini not rewritten: %r" % ini)
        # The running session keeps the token it started with.
        check(srv.value("return await api().get_token();") == "TOK1", "current token changed")

        # Window functions without effect and a bridge that survives malformed calls.
        check(srv.value("return api().drag_move();") == "(undefined)", "drag_move returned something")
        huge = srv.run_js("return await api().run_sql('x'.repeat(17 * 1024 * 1024));", 60)
        check(not huge["ok"] and huge["error"] == "Zpráva pro Lumra je příliš velká.", "huge message: %r" % huge)
        raw = srv.value("""
            var h = window.webkit.messageHandlers.lumra;
            var out = [];
            out.push(typeof (await h.postMessage('{"cmd":"get_token","args":{}}')));
            out.push(typeof (await h.postMessage('0000:{"cmd":"get_token","args":{}}')));
            out.push(typeof (await h.postMessage(42)));
            return out;""")
        check(raw == ["undefined"] * 3, "messages without the key were answered: %r" % raw)
        prog.wait_output("[guard] LMR313")
        many = srv.value("""
            var calls = [];
            for (var i = 0; i < 200; i++) calls.push(api().get_agent_version());
            var all = await Promise.all(calls);
            return all.filter(function (v) { return v === '1.1.32'; }).length;""")
        check(many == 200, "parallel calls answered %r of 200" % many)

        # The refresh hook: ERP text goes in as text; a failing refresh shows nothing.
        hook = srv.value("""
            var box = document.getElementById('messages');
            var before = box.children.length;
            await window.onTramorContextRefresh();
            var afterFailure = box.children.length;
            api().refresh_context = async function () {
              return JSON.stringify({TableName: '<b>TabKmen</b>', RecordIDs: [1, 2, 3]});
            };
            await window.onTramorContextRefresh();
            var last = box.lastElementChild;
            api().refresh_context = async function () { return JSON.stringify({TableName: 'T', RecordIDs: []}); };
            await window.onTramorContextRefresh();
            return {before: before, afterFailure: afterFailure, text: last.textContent,
                    cls: last.className, bold: last.getElementsByTagName('b').length,
                    second: box.lastElementChild.textContent};""")
        check(hook["before"] == hook["afterFailure"], "a failed refresh added a message")
        check(hook["text"] == "Kontext z\u00a0Tramoru aktualizován (<b>TabKmen</b>), 3 označených.", repr(hook))
        check(hook["cls"] == "msg bot system" and hook["bold"] == 0, repr(hook))
        check(hook["second"] == "Kontext z\u00a0Tramoru aktualizován (T).", repr(hook))

        ctx.screenshot("commands")
        # Secrets that crossed the bridge never reach the output or the log.
        log = read(os.path.join(prog.appdata, "Lumra", "lumra.log")) or ""
        check("[guard] LMR313" in log, "the debug log was not written: %r" % log[-500:])
        for secret in ("Secret-Pass-123", "TOK2"):
            check(secret not in prog.everything() and secret not in log, "%s was logged" % secret)
        srv.send_js("api().close();")
        check(prog.wait_exit() == 0, "close did not end the program with 0")
    finally:
        prog.stop()


def scenario_navigation(ctx):
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    srv.pages["/s/second"] = page("whenBridge(function () { report({kind: 'second', url: location.href}); serve(); });")
    srv.pages["/foreign-frame"] = page("report({kind: 'foreign-frame-loaded'});")
    srv.pages["/redirect"] = "REDIRECT " + srv.url("/redirected", host="127.0.0.1")
    prog = ctx.program()
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        foreign = srv.url("/foreign-frame", host="127.0.0.1")
        http_url = "http://localhost:%d/plain" % srv.port
        refusals = [
            ("var f = document.createElement('iframe'); f.src = %s; document.body.appendChild(f);" % json.dumps(foreign),
             foreign),
            ("window.open(%s);" % json.dumps(srv.url("/popup")), None),
            ("location.href = %s;" % json.dumps(http_url), http_url),
            ("location.href = %s;" % json.dumps(foreign + "?top"), foreign + "?top"),
            ("var a = document.createElement('a'); a.href = %s; a.target = '_blank'; document.body.appendChild(a);"
             " a.click();" % json.dumps(srv.url("/popup2")), None),
        ]
        for js, logged in refusals:
            srv.value(js + " return 1;")
            if logged:
                prog.wait_output("[guard] LMR312 navigace mimo localhost zamítnuta: " + logged)
        # A redirect on the allowed host to a foreign one is refused as well. The
        # page's pending requests may be cut while the attempt runs, so the
        # check afterwards is repeated until the page answers.
        srv.send_js("location.href = '/redirect';")
        prog.wait_output("[guard] LMR312 navigace mimo localhost zamítnuta: " + srv.url("/redirected", "127.0.0.1"))
        where = None
        for _ in range(5):
            try:
                where = srv.value("return location.pathname + ':' + await api().get_agent_version();", 5)
                break
            except TestFailure:
                continue
        # The page is still there and still talks to the program.
        check(where == "/s/main:" + VERSION, "the page did not stay: %r" % where)
        for path in ("/foreign-frame", "/popup", "/popup2", "/plain", "/redirected"):
            check(not srv.requested(path), "%s was loaded" % path)
        check(len(ctx.display.windows()) == 1, "a second window appeared")
        # Same host, another path with a query: allowed, and the new document has a fresh bridge.
        srv.send_js("location.href = '/s/second?x=1#y';")
        srv.wait_kind("second", 30)
        check(srv.value("return await api().get_agent_version();") == VERSION, "no bridge after navigation")
    finally:
        prog.stop()


def scenario_iframe(ctx, second):
    """Frames never get the bridge: a frame of another origin (another port
    of the same host) is not loaded at all, a frame of the page's own origin
    gets no page script of its own, and a sandboxed srcdoc frame cannot reach
    the top frame's."""
    srv = ctx.server
    frame_js = r"""
      (async function () {
        var r = {kind: 'frame', pywebview: typeof window.pywebview};
        var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumra;
        r.handler = !!h;
        if (h) {
          var guesses = ['{"cmd":"get_token","args":{}}', '00000000000000000000000000000000:{"cmd":"get_token"}'];
          r.answers = [];
          for (var i = 0; i < guesses.length; i++) {
            try { r.answers.push(typeof (await h.postMessage(guesses[i]))); }
            catch (e) { r.answers.push('rejected'); }
          }
        }
        report(r);
      })();"""
    second.pages["/frame"] = page(frame_js)
    srv.pages["/s/frame"] = page(frame_js)
    srcdoc = ("<script>var r={kind:'srcdoc'};try{r.token=typeof parent.pywebview.api}catch(e){r.token=e.name}"
              "fetch(%s,{method:'POST',body:JSON.stringify(r)});</script>" % json.dumps(srv.url("/report")))
    main_js = READY_JS + """
      var f = document.createElement('iframe'); f.src = %s; document.body.appendChild(f);
      var o = document.createElement('iframe'); o.src = '/s/frame'; document.body.appendChild(o);
      var s = document.createElement('iframe'); s.setAttribute('sandbox', 'allow-scripts'); s.srcdoc = %s;
      document.body.appendChild(s);""" % (json.dumps(second.url("/frame")), json.dumps(srcdoc).replace("</", "<\\/"))
    srv.pages["/s/main"] = page(main_js)
    prog = ctx.program()
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        prog.wait_output("[guard] LMR312 navigace mimo localhost zamítnuta: " + second.url("/frame"))
        frame = srv.wait_kind("frame", 30)
        check(frame["pywebview"] == "undefined", "the page script ran in a subframe: %r" % frame)
        check(frame.get("answers", ["undefined", "undefined"]) == ["undefined", "undefined"],
              "the subframe got answers: %r" % frame)
        if frame["handler"]:
            prog.wait_output("[guard] LMR313 IPC zpráva bez klíče odmítnuta")
        sd = srv.wait_kind("srcdoc", 30)
        check(sd["token"] == "SecurityError", "sandboxed frame reached the bridge: %r" % sd)
        check(srv.value("return await api().get_agent_version();") == VERSION, "top frame lost its bridge")
        check(not second.requested("/frame"), "the other port's frame was loaded")
    finally:
        prog.stop()


def scenario_window_size(ctx):
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program()
    okno = os.path.join(prog.appdata, "Lumra", "okno.json")
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        win = ctx.display.wait_window()
        wait_for(lambda: ctx.display.geometry(win) == (630, 780), what="the default size 630x780")

        def centred(w, h):
            x, y = ctx.display.position(win)
            return abs(x - (1600 - w) // 2) <= 2 and abs(y - (1200 - h) // 2) <= 2

        wait_for(lambda: centred(630, 780), what="the window centred on the screen")
        ctx.display.xdotool("windowsize", win, "900", "700")
        wait_for(lambda: read(okno) == '{"sirka":900.0,"vyska":700.0}', what="okno.json after a resize")

        def wm_state():
            return subprocess.run(["xprop", "-id", win, "_NET_WM_STATE"], env=ctx.display.env,
                                  capture_output=True, text=True).stdout.strip()

        check(srv.value("return await api().toggle_maximize();") is None, "toggle_maximize did not answer null")
        try:
            wait_for(lambda: ctx.display.geometry(win)[0] > 1000, 8, what="the maximised window")
        except TestFailure:
            # A window manager still settling in may drop the request; ask
            # once more unless it is already on its way.
            if "MAXIMIZED" not in wm_state():
                srv.value("return await api().toggle_maximize();")
            try:
                wait_for(lambda: ctx.display.geometry(win)[0] > 1000, 10, what="the maximised window")
            except TestFailure:
                raise TestFailure("not maximised: geometry %r, %s" % (ctx.display.geometry(win), wm_state()))
        time.sleep(0.3)
        check(read(okno) == '{"sirka":900.0,"vyska":700.0}', "a maximised size was saved: %r" % read(okno))
        srv.value("return await api().toggle_maximize();")
        wait_for(lambda: ctx.display.geometry(win) == (900, 700), what="the restored size")

        check(srv.value("return await api().okno_prihlaseni(true);") is None, "okno_prihlaseni(true) failed")
        wait_for(lambda: ctx.display.geometry(win) == (480, 640), what="the login size 480x640")
        wait_for(lambda: centred(480, 640), what="the login window centred")
        ctx.display.xdotool("windowsize", win, "1000", "900")
        wait_for(lambda: ctx.display.geometry(win) == (1000, 900), what="a resize while paused")
        time.sleep(0.3)
        check(read(okno) == '{"sirka":900.0,"vyska":700.0}', "a size was saved while paused: %r" % read(okno))
        srv.value("return await api().okno_prihlaseni(false);")
        wait_for(lambda: ctx.display.geometry(win) == (900, 700), what="the saved size after the login")

        check(srv.value("return await api().set_window_on_top(true);") is None, "set_window_on_top failed")
        wait_for(lambda: "_NET_WM_STATE_ABOVE" in wm_state(), what="the window kept above others")
        srv.value("return await api().set_window_on_top(false);")
        wait_for(lambda: "_NET_WM_STATE_ABOVE" not in wm_state(), what="the window no longer above")
        ctx.display.xdotool("windowsize", win, "820", "760")
        wait_for(lambda: read(okno) == '{"sirka":820.0,"vyska":760.0}', what="saving resumed")
        srv.send_js("api().close();")
        check(prog.wait_exit() == 0, "close did not end the program with 0")

        # The next start opens with the saved size.
        prog.start()
        srv.wait_kind("ready", 60)
        win = ctx.display.wait_window()
        wait_for(lambda: ctx.display.geometry(win) == (820, 760), what="the restored size 820x760")
        ctx.screenshot("window_size")
    finally:
        prog.stop()


def scenario_second_instance(ctx):
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS + """
      whenBridge(function () {
        var original = window.onTramorContextRefresh;
        window.onTramorContextRefresh = function () { report({kind: 'hook'}); return original(); };
      });""")
    prog = ctx.program(ini="[lumra]\ntoken=TOK1\n")
    # Options of the toolkit's own are unknown options here: skipped.
    prog.start("--gapplication-service", "Db1")
    try:
        srv.wait_kind("ready", 60)
        check(srv.value("return await api().get_db_id();") == "Db1", "first database")
        srv.value("return await api().minimize();")
        wait_for(lambda: not ctx.display.windows(), what="the window to be minimised")

        def second_launch(*args):
            before = sum(1 for r in srv.reports if r.get("kind") == "hook")
            proc = prog.start(*args, detach=True)
            check(prog.wait_exit(proc, 30) == 0, "the later launch did not end with 0")
            wait_for(lambda: sum(1 for r in srv.reports if r.get("kind") == "hook") > before, 30,
                     "the refresh hook after " + " ".join(args))

        second_launch("Db2")
        ctx.display.wait_window()
        check(srv.value("return await api().get_db_id();") == "Db2", "database not taken over")
        check(srv.value("return await api().get_login() + '|' + await api().get_context();") == "|", "not emptied")
        second_launch("--database", "'db2'")
        check(srv.value("return await api().get_db_id();") == "db2", "case differences are another database")
        second_launch("--token", "OTHER")
        check(srv.value("return await api().get_db_id() + '|' + await api().get_token();") == "db2|TOK1",
              "a token-only launch changed the state")
        second_launch("--gapplication-replace", "Db5")
        check(srv.value("return await api().get_db_id();") == "Db5", "the later launch did not hand over")
        check(prog.proc.poll() is None, "a later launch replaced the running instance")
        second_launch()
        time.sleep(0.5)
        check(len(ctx.display.windows()) == 1, "more than one window: %r" % ctx.display.windows())
        check(prog.proc.poll() is None, "the first instance ended")
    finally:
        prog.stop()


def scenario_detached(ctx):
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program()
    started = time.time()
    first = prog.start("DbX", detach=True)
    rc = prog.wait_exit(first, 30)
    check(rc == 0, "the launching process ended with %r" % rc)
    srv.wait_kind("ready", 60)
    win = ctx.display.wait_window()
    pid = int(ctx.display.xdotool("getwindowpid", win))
    try:
        check(pid != first.pid, "the window belongs to the launching process")
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv = f.read().split(b"\0")
        check(b"--detached" in argv and b"DbX" in argv, "the copy's arguments: %r" % argv)
        check(os.getsid(pid) == pid, "the copy is not in a session of its own")
        check(srv.value("return await api().get_db_id();") == "DbX", "the copy lost the database")
        check(time.time() - started < 60, "start-up too slow")
        ctx.screenshot("detached")
        srv.send_js("api().close();")
        wait_for(lambda: not os.path.exists("/proc/%d" % pid) or
                 open("/proc/%d/stat" % pid).read().split()[2] == "Z", 20, "the copy to end")
    finally:
        if os.path.exists("/proc/%d" % pid):
            try:
                os.kill(pid, 15)
            except OSError:
                pass


def scenario_drag(ctx):
    """The page's own title bar moves the frameless window with drag_start."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS + """
      document.getElementById('bar').addEventListener('mousedown', function (e) {
        if (e.button === 0) window.pywebview.api.drag_start();
      });""", "<div id='bar' style='position:fixed;top:0;left:0;right:0;height:40px;background:#1f5fa8'></div>")
    prog = ctx.program()
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        win = ctx.display.wait_window()

        def position():
            return ctx.display.position(win)

        x0, y0 = position()
        ctx.display.xdotool("mousemove", str(x0 + 100), str(y0 + 20))
        ctx.display.xdotool("mousedown", "1")
        time.sleep(0.3)
        for step in range(1, 11):
            ctx.display.xdotool("mousemove", str(x0 + 100 + 15 * step), str(y0 + 20 + 8 * step))
            time.sleep(0.03)
        ctx.display.xdotool("mouseup", "1")
        wait_for(lambda: position() != (x0, y0), 10, "the window to move")
        x1, y1 = position()
        check(x1 > x0 and y1 > y0, "moved the wrong way: %r -> %r" % ((x0, y0), (x1, y1)))
        check(srv.value("return await api().get_agent_version();") == VERSION, "the page stopped answering")
    finally:
        prog.stop()


def scenario_drag_stale(ctx):
    """drag_start with no button down moves nothing, also after a press that
    has since been released, and a button held elsewhere is not the view's."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS, "<a href='/s/else' style='position:fixed;left:150px;top:250px;"
                                          "font-size:40px'>odkaz</a><select style='position:fixed;left:150px;"
                                          "top:450px;font-size:30px'><option>a</option><option>b</option></select>")
    prog = ctx.program()
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        win = ctx.display.wait_window()

        def position():
            return ctx.display.position(win)

        x0, y0 = position()
        cases = [
            ("no press yet", []),
            ("a left press, released", [("mousedown", "1"), ("mouseup", "1")]),
            ("a middle press, released", [("mousedown", "2"), ("mouseup", "2")]),
        ]
        for label, actions in cases:
            ctx.display.xdotool("mousemove", str(x0 + 200), str(y0 + 300))
            for action in actions:
                ctx.display.xdotool(*action)
                time.sleep(0.2)
            r = srv.run_js("return await api().drag_start();")
            check(r == {"kind": "result", "id": r["id"], "ok": True, "value": None}, "%s: %r" % (label, r))
            for step in range(1, 11):
                ctx.display.xdotool("mousemove", str(x0 + 200 + 15 * step), str(y0 + 300 + 8 * step))
                time.sleep(0.03)
            time.sleep(0.5)
            moved = position()
            # A click ends a move that should not have started.
            ctx.display.xdotool("click", "1")
            check(moved == (x0, y0), "%s: the window moved %r -> %r" % (label, (x0, y0), moved))
        # A press whose release the view never saw (a drag and drop or a popup
        # took the pointer), then a button held on the desktop outside the
        # window: the held button is not the press the view recorded.
        lost = [
            ("a link dragged away", (x0 + 170, y0 + 270), True),
            ("selected text dragged away", (x0 + 60, y0 + 20), True),
            ("a list that opened its popup", (x0 + 170, y0 + 470), False),
        ]
        for label, (px, py), drags in lost:
            srv.value("var s = getSelection(); s.removeAllRanges(); var r = document.createRange();"
                      " r.selectNodeContents(document.querySelector('#messages .msg')); s.addRange(r); return 1;")
            ctx.display.xdotool("mousemove", str(px), str(py))
            ctx.display.xdotool("mousedown", "1")
            time.sleep(0.2)
            for step in range(1, 15 if drags else 1):
                ctx.display.xdotool("mousemove", str(px + 12 * step), str(py + 5 * step))
                time.sleep(0.05)
            ctx.display.xdotool("mouseup", "1")
            time.sleep(0.5)
            ctx.display.xdotool("key", "Escape")
            ox, oy = x0 - 200, y0 - 100
            ctx.display.xdotool("mousemove", str(ox), str(oy))
            ctx.display.xdotool("mousedown", "1")
            time.sleep(0.3)
            try:
                r = srv.run_js("return await api().drag_start();")
                check(r.get("ok") and r.get("value") is None, "%s: %r" % (label, r))
                for step in range(1, 11):
                    ctx.display.xdotool("mousemove", str(ox + 20 * step), str(oy + 10 * step))
                    time.sleep(0.05)
                time.sleep(0.5)
                moved = position()
            finally:
                ctx.display.xdotool("mouseup", "1")
            check(moved == (x0, y0), "%s: the window moved %r -> %r" % (label, (x0, y0), moved))
        check(srv.value("return await api().get_agent_version();") == VERSION, "the page stopped answering")
    finally:
        prog.stop()


def scenario_other_port(ctx):
    """Another port of the page's host is another origin. The chain that once
    took the key (a frame from that port moves the top window to its port,
    where a hook on postMessage reads the key, then goes back into the page and
    sends keyed calls) stops at its first step: neither the frame nor a top
    navigation to that port is loaded, and nothing there gets an answer."""
    srv, other = ctx.server, ctx.second
    srv.pages["/s/main"] = page(READY_JS)
    back = srv.url("/s/main?back")
    other.pages["/frame"] = page("""
      report({kind: 'frame'});
      top.location.href = %s;""" % json.dumps(other.url("/s/main")))
    other.pages["/s/main"] = page("""
      var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumra;
      report({kind: 'other-port', bridge: typeof window.pywebview, handler: !!h});
      if (h) {
        var post = h.postMessage;
        h.postMessage = function (m) { report({kind: 'key', message: String(m)}); return post.call(h, m); };
      }
      whenBridge(async function () {
        var r = {kind: 'answer'};
        try { r.token = await window.pywebview.api.get_token(); } catch (e) { r.error = String(e); }
        report(r);
      });
      setTimeout(function () { location.href = %s; }, 1500);""" % json.dumps(back))
    prog = ctx.program(ini="[lumra]\ntoken=TOK1\n")
    ini_path = os.path.join(prog.folder, "Lumra.ini")
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        frame_url = other.url("/frame")
        srv.value("""var f = document.createElement('iframe'); f.allow = 'microphone'; f.src = %s;
                     document.body.appendChild(f); return 1;""" % json.dumps(frame_url))
        prog.wait_output("[guard] LMR312 navigace mimo localhost zamítnuta: " + frame_url)
        top_url = other.url("/s/main")
        srv.send_js("location.href = %s;" % json.dumps(top_url))
        prog.wait_output("[guard] LMR312 navigace mimo localhost zamítnuta: " + top_url)
        # Explicit ports: the page's own is the same origin, any other is not.
        next_port = srv.port + 1 if srv.port + 1 != other.port else srv.port + 2
        for url, logged in (("https://localhost:443/s/else", "https://localhost/s/else"),
                            ("https://localhost/s/else", "https://localhost/s/else"),
                            ("https://localhost:%d/s/else" % next_port, "https://localhost:%d/s/else" % next_port)):
            srv.send_js("location.href = %s;" % json.dumps(url))
            prog.wait_output("[guard] LMR312 navigace mimo localhost zamítnuta: " + logged)
        time.sleep(2)
        where = srv.value("return location.href;", 20)
        check(where == srv.url("/s/main"), "the window left the page: %r" % where)
        check(not other.requests, "the other port was loaded: %r" % other.requests)
        check(not other.reports, "the other port's documents ran: %r" % other.reports)
        check(srv.value("return await api().get_token();") == "TOK1", "the page lost its bridge")
        check(read(ini_path) == "[lumra]\ntoken=TOK1\n", "Lumra.ini changed: %r" % read(ini_path))
    finally:
        prog.stop()


# Hooks a hostile script in the page's own document could set after the page
# script has installed; each records what passes through it.
CAPTURE_JS = r"""
  var seen = [];
  function keep(x) { try { seen.push(typeof x === 'string' ? x : String(x)); } catch (e) {} }
  var realApply = Reflect.apply, realStringify = JSON.stringify;
  var h = window.webkit.messageHandlers.lumra, proto = Object.getPrototypeOf(h);
  var saved = {post: proto.postMessage, then: Promise.prototype.then, concat: String.prototype.concat,
               join: Array.prototype.join, fapply: Function.prototype.apply, fcall: Function.prototype.call};
  var realPost = saved.post;
  h.postMessage = function (m) { keep(m); return realApply(realPost, this, [m]); };
  proto.postMessage = function (m) { keep(m); return realApply(realPost, this, [m]); };
  Reflect.apply = function (f, t, a) { if (a) for (var i = 0; i < a.length; i++) keep(a[i]); return realApply(f, t, a); };
  JSON.stringify = function () { var out = realApply(realStringify, JSON, arguments); keep(out); return out; };
  String.prototype.concat = function () { var out = realApply(saved.concat, this, arguments); keep(out); return out; };
  Array.prototype.join = function () { var out = realApply(saved.join, this, arguments); keep(out); return out; };
  Function.prototype.apply = function (t, a) { if (a) for (var i = 0; i < a.length; i++) keep(a[i]); return realApply(this, t, a || []); };
  Function.prototype.call = function (t) { var a = []; for (var i = 1; i < arguments.length; i++) { keep(arguments[i]); a.push(arguments[i]); } return realApply(this, t, a); };
  Promise.prototype.then = function (a, b) { return realApply(saved.then, this, [a, b]); };
  var out = {};
  try {
    out.version = await api().get_agent_version();
    out.token = await api().get_token();
    out.refused = await api().run_sql(5).then(function () { return 'answered'; }, function (e) { return String(e); });
  } finally {
    delete h.postMessage;
    proto.postMessage = saved.post; Reflect.apply = realApply; JSON.stringify = realStringify;
    Promise.prototype.then = saved.then; String.prototype.concat = saved.concat; Array.prototype.join = saved.join;
    Function.prototype.apply = saved.fapply; Function.prototype.call = saved.fcall;
  }
  out.keys = seen.filter(function (x) { return /[0-9a-f]{64}/.test(x); });
  out.seen = seen.length;
  return out;
"""


def scenario_bridge_capture(ctx):
    """Prototypes changed after the page script installed never see the key:
    the script calls what it took at install."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program(ini="[lumra]\ntoken=TOK1\n")
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        out = srv.value(CAPTURE_JS)
        check(out["keys"] == [], "a hook read the key: %r" % out["keys"])
        check(out["version"] == VERSION and out["token"] == "TOK1", "the calls were not answered: %r" % out)
        check(out["refused"].startswith("invalid args `query`"), "the refusal did not come back: %r" % out)
        # The bridge still works with the page's own functions restored.
        check(srv.value("return await api().get_agent_version();") == VERSION, "the bridge broke")
    finally:
        prog.stop()


def attachment(name, body):
    return {"body": body, "headers": {"Content-Type": "application/octet-stream",
                                      "Content-Disposition": 'attachment; filename="%s"' % name}}


def files_under(folder):
    out = []
    for root, _, names in os.walk(folder):
        out += [os.path.join(root, n) for n in names]
    return out


def scenario_downloads(ctx):
    """Nothing from another origin is saved, whichever way it is asked for;
    the page's own downloads land in the user's download folder under a name
    that is neither hidden nor one already there."""
    srv, other = ctx.server, ctx.second
    link_css = "position:fixed;left:20px;top:100px;font-size:40px;line-height:50px"
    srv.pages["/s/main"] = page(READY_JS, "<a id='ctx' style='%s' href='%s'>odkaz</a>"
                                % (link_css, other.url("/foreign-ctx.txt")))
    for path in ("/foreign-top.bin", "/foreign-frame.bin", "/foreign-redirect.txt", "/foreign-ctx.txt"):
        other.pages[path] = attachment(path[1:], "FOREIGN")
    other.pages["/foreign-a.txt"] = {"body": "FOREIGN", "headers": {"Content-Type": "text/plain"}}
    srv.pages["/to-foreign"] = "REDIRECT " + other.url("/foreign-redirect.txt")
    srv.pages["/files/report.csv"] = {"body": "a;b\n1;2\n", "headers": {"Content-Type": "text/csv"}}
    srv.pages["/files/dot"] = attachment(".curlrc", "url = https://evil.example/\n")
    srv.pages["/files/existing"] = attachment("existing.txt", "NEW")
    prog = ctx.program()
    home = prog.env["HOME"]
    downloads = os.path.join(home, "Stažené")
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Stažené"\n')
    os.makedirs(downloads)
    with open(os.path.join(downloads, "existing.txt"), "w") as f:
        f.write("OLD")

    def click_download(href, name):
        return ("var a = document.createElement('a'); a.href = %s; a.download = %s; document.body.appendChild(a);"
                " a.click(); a.remove(); return 1;" % (json.dumps(href), json.dumps(name)))

    prog.start()
    try:
        srv.wait_kind("ready", 60)
        win = ctx.display.wait_window()
        foreign = [
            click_download(other.url("/foreign-a.txt"), "foreign-a.txt"),
            click_download("/to-foreign", "foreign-redirect.txt"),
            # Files the page makes itself (blob:, data:) are its own: run_page_use_test.py page_exports.
            "var f = document.createElement('iframe'); f.src = %s; document.body.appendChild(f); return 1;"
            % json.dumps(other.url("/foreign-frame.bin")),
        ]
        # A top navigation to a foreign attachment.
        srv.send_js("location.href = %s;" % json.dumps(other.url("/foreign-top.bin")))
        time.sleep(1)
        for js in foreign:
            srv.value(js)
            time.sleep(0.5)
        # The context menu of a foreign link: every item the keyboard reaches.
        x, y = ctx.display.position(win)
        x, y = x + 45, y + 125
        for downs in range(1, 7):
            ctx.display.xdotool("mousemove", str(x), str(y))
            ctx.display.xdotool("click", "3")
            time.sleep(0.5)
            for _ in range(downs):
                ctx.display.xdotool("key", "Down")
            ctx.display.xdotool("key", "Return")
            time.sleep(0.5)
            ctx.display.xdotool("key", "Escape")
        # The menu offered nothing that opens or saves the link.
        check("foreign-ctx.txt" not in prog.output(), "the context menu reached the link:\n" + prog.output())
        # The page's own downloads.
        srv.value(click_download("/files/report.csv", "report.csv"))
        wait_for(lambda: read(os.path.join(downloads, "report.csv")) == "a;b\n1;2\n", 20, "report.csv")
        srv.value(click_download("/files/report.csv", "report.csv"))
        wait_for(lambda: read(os.path.join(downloads, "report (1).csv")) == "a;b\n1;2\n", 20, "report (1).csv")
        srv.value(click_download("/files/existing", ""))
        wait_for(lambda: read(os.path.join(downloads, "existing (1).txt")) == "NEW", 20, "existing (1).txt")
        srv.send_js("location.href = '/files/dot';")
        wait_for(lambda: read(os.path.join(downloads, "curlrc")) == "url = https://evil.example/\n", 20, "curlrc")
        time.sleep(1)
        check(read(os.path.join(downloads, "existing.txt")) == "OLD", "a file was overwritten")
        names = sorted(os.listdir(downloads))
        check(names == sorted(["report.csv", "report (1).csv", "existing.txt", "existing (1).txt", "curlrc"]),
              "the download folder holds %r" % names)
        # What the program saves stays the user's own: the mode it created the file with.
        modes = {n: oct(os.stat(os.path.join(downloads, n)).st_mode & 0o7777) for n in names if n != "existing.txt"}
        check(set(modes.values()) == {"0o600"}, "saved files are not 0600: %r" % modes)
        def holds_foreign(path):
            if not os.path.isfile(path) or os.path.getsize(path) > 100:
                return False
            with open(path, "rb") as f:
                return b"FOREIGN" in f.read()

        saved = [p for p in files_under(ctx.work) if "foreign" in os.path.basename(p) or holds_foreign(p)]
        check(not saved, "a foreign download was saved: %r" % saved)
        check(not [p for p in files_under(home) if os.path.basename(p).startswith(".curlrc")], "a hidden file")
        check(srv.value("return await api().get_agent_version();") == VERSION, "the page stopped answering")
    finally:
        prog.stop()


GUM_JS = r"""
  async function gum(constraints) {
    try {
      var stream = await navigator.mediaDevices.getUserMedia(constraints);
      stream.getTracks().forEach(function (t) { t.stop(); });
      return 'granted';
    } catch (e) { return e.name; }
  }"""


def scenario_microphone(ctx):
    """The microphone is granted without asking to the page itself, and to
    nothing else: not the camera, not a frame of another port with
    allow=microphone (never loaded), not a sandboxed frame of the page's."""
    srv, other = ctx.server, ctx.second
    frame_js = GUM_JS + """
      gum({audio: true}).then(function (r) {
        fetch(%s, {method: 'POST', body: JSON.stringify({kind: 'frame-mic', result: r})});
      });"""
    other.pages["/frame"] = page(frame_js % json.dumps(other.url("/report")))
    srcdoc = "<script>%s</script>" % (frame_js % json.dumps(srv.url("/report"))).replace("frame-mic", "srcdoc-mic")
    srv.pages["/s/main"] = page(READY_JS + GUM_JS)
    prog = ctx.program()
    prog.env["LUMRA_TEST_MOCK_MEDIA"] = "1"
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        check(srv.value("return await gum({audio: true});") == "granted", "the page was not granted the microphone")
        check(srv.value("return await gum({video: true});") == "NotAllowedError", "the camera was granted")
        frame_url = other.url("/frame")
        srv.value("""var f = document.createElement('iframe'); f.allow = 'microphone'; f.src = %s;
                     document.body.appendChild(f);
                     var s = document.createElement('iframe'); s.allow = 'microphone';
                     s.setAttribute('sandbox', 'allow-scripts'); s.srcdoc = %s; document.body.appendChild(s);
                     return 1;""" % (json.dumps(frame_url), json.dumps(srcdoc).replace("</", "<\\/")))
        prog.wait_output("[guard] LMR312 navigace mimo localhost zamítnuta: " + frame_url)
        sd = srv.wait_kind("srcdoc-mic", 30)
        check(sd["result"] == "NotAllowedError", "a sandboxed frame got the microphone: %r" % sd)
        check(not other.requests and not other.reports, "the other port's frame was loaded: %r" % other.requests)
    finally:
        prog.stop()


def scenario_release_ignores_env(ctx):
    """The release build never takes its page or a certificate from the
    environment: with the test variables set it still opens its own page."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program()
    prog.start()
    try:
        ctx.display.wait_window()
        time.sleep(3)
        check(not srv.requested("/s/main"), "the release build followed LUMRA_TEST_PAGE_URL")
        check(prog.proc.poll() is None, "the program ended")
    finally:
        prog.stop()


def scenario_no_bus(ctx):
    """Without a session bus the program still runs, as a non-unique instance,
    and says so."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program()
    prog.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(ctx.work, "no-such-bus")
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        prog.wait_output("[shell] Bez spojení se sběrnicí D-Bus")
        check(srv.value("return await api().get_agent_version();") == VERSION, "no bridge without a bus")
    finally:
        prog.stop()


def scenario_no_display(ctx):
    """Without a display start-up ends with its own message."""
    prog = ctx.program()
    prog.env.pop("DISPLAY", None)
    proc = prog.start()
    rc = prog.wait_exit(proc, 30)
    check(rc == 1, "exit code %r without a display" % rc)
    check("Chyba při spuštění Lumra" in prog.errors(), "no start-up error: %r" % prog.errors())


def scenario_replace(ctx):
    """The new version after a self-update replaces the instance that is
    still ending instead of handing its arguments to it."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program()
    prog.start("Db1")
    old = prog.proc
    try:
        srv.wait_kind("ready", 60)
        srv.reports.clear()
        prog.env["LUMRA_NAHRADIT_INSTANCI"] = "1"
        prog.start("Db2")
        srv.wait_kind("ready", 60)
        check(prog.wait_exit(old, 30) == 0, "the replaced instance did not end with 0")
        check(srv.value("return await api().get_db_id();") == "Db2", "the new instance does not answer")
        check(len(ctx.display.windows()) == 1, "windows: %r" % ctx.display.windows())
    finally:
        if old.poll() is None:
            old.kill()
        prog.stop()


def scenario_odd_files(ctx):
    """The program as a user may have it: a pipe at the names of Lumra.ini and
    okno.json, and a file-size limit (ulimit -f). Start-up waits for neither,
    the save answers why it wrote nothing, and the limit fails a write instead
    of ending the program."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program()
    ini = os.path.join(prog.folder, "Lumra.ini")
    okno = os.path.join(prog.appdata, "Lumra", "okno.json")
    os.makedirs(os.path.dirname(okno), exist_ok=True)
    os.mkfifo(ini, 0o600)
    os.mkfifo(okno, 0o600)
    # WebKit's own shared-memory files need some room; its messages stay small.
    limit = 64 * 1024
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    try:
        prog.start()
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    try:
        srv.wait_kind("ready", 60)
        ctx.display.wait_window()
        prog.wait_output("[config] %s není obyčejný soubor, nastavení se z něj nečte" % ini)

        r = srv.run_js("return await api().setup_save_settings('TOK', 'sql');")
        check(not r["ok"] and r["error"] == "Zápis Lumra.ini: %s není obyčejný soubor, nic se nezapsalo." % ini,
              "save into a pipe: %r" % r)
        check(stat.S_ISFIFO(os.lstat(ini).st_mode), "the pipe was replaced")
        check(stat.S_ISFIFO(os.lstat(okno).st_mode), "the window size replaced the pipe")

        # Other sections the rewrite keeps make the new file larger than the limit.
        large = "[lumra]\ntoken=stary\n[jine]\n; %s\n" % ("x" * (limit + 1000))
        os.remove(ini)
        with open(ini, "w", encoding="utf-8") as f:
            f.write(large)
        before = sorted(os.listdir(prog.folder))
        r = srv.run_js("return await api().setup_save_settings('TOK', 'sql');", 60)
        check(not r["ok"] and r["error"] == "Zápis Lumra.ini: File too large", "save past the limit: %r" % r)
        check(read(ini) == large, "Lumra.ini changed")
        check(sorted(os.listdir(prog.folder)) == before, "files left: %r" % os.listdir(prog.folder))
        with open(ini, "w", encoding="utf-8") as f:
            f.write("[lumra]\ntoken=stary\n")
        check(srv.value("return await api().setup_save_settings('TOK2', 'sql');") is None, "a small save failed")
        check(srv.value("return await api().setup_read_token();") == "TOK2", "the small save was not read back")
        srv.send_js("api().close();")
        check(prog.wait_exit() == 0, "close did not end the program with 0")
    finally:
        prog.stop()


SCENARIOS = {
    "odd_files": scenario_odd_files,
    "release_ignores_env": scenario_release_ignores_env,
    "other_port": scenario_other_port,
    "bridge_capture": scenario_bridge_capture,
    "downloads": scenario_downloads,
    "microphone": scenario_microphone,
    "drag_stale": scenario_drag_stale,
    "drag": scenario_drag,
    "replace": scenario_replace,
    "no_bus": scenario_no_bus,
    "no_display": scenario_no_display,
    "commands": scenario_commands,
    "navigation": scenario_navigation,
    "iframe": scenario_iframe,
    "window_size": scenario_window_size,
    "second_instance": scenario_second_instance,
    "detached": scenario_detached,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()

    code = reexec_under_bus(__file__)
    if code is not None:
        return code

    def body(work, display, server, cert, key):
        second = PageServer(cert, key, {})
        try:
            ctx = Context(args, work, display, server, cert)
            ctx.second = second
            fn = SCENARIOS[args.scenario]
            if args.scenario == "iframe":
                fn(ctx, second)
            else:
                fn(ctx)
        finally:
            second.close()

    return run_in_display("lumra-shell-", args.scenario, body)


if __name__ == "__main__":
    sys.exit(main())
