#!/usr/bin/env python3
"""Window tests of a page's normal life in the window: a page that is slow
or stalls, reloads that would loop, the page's own drops, downloads and
website data, a download cut short, markup pasted from elsewhere and
documents the window does not show.

Usage: run_page_use_test.py --binary PATH --artifacts DIR --drag-source PATH SCENARIO"""

import json
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TestFailure, check, page, send_page  # noqa: E402
import run_drop_test  # noqa: E402
from run_drop_test import DragSource, Listener, clipboard_owner, paste_into, web_processes  # noqa: E402
from run_shell_test import READY_JS, read, wait_for  # noqa: E402

INI = "[lumra]\ntoken=TOK1\nauth=sql\n"


class Stall:
    """A page server answer that never comes: the connection is accepted and
    the request read, then nothing is sent until the test ends. `times`
    requests stall, later ones get `then` (a page text)."""

    def __init__(self, server, path, then, times=1, partial=None):
        self.server, self.path, self.then, self.left = server, path, then, times
        self.partial = partial
        self.release = threading.Event()
        server.pages[path] = self

    def __call__(self, handler):
        with self.server.cond:
            stall = self.left > 0
            self.left -= 1
        if not stall:
            send_page(handler, self.then)
            return
        if self.partial is not None:
            # Headers and the start of the document, then silence.
            handler.send_response(200)
            handler.send_header("Content-Type", "text/html; charset=utf-8")
            handler.send_header("Cache-Control", "no-store")
            handler.end_headers()
            handler.wfile.write(self.partial.encode("utf-8"))
            handler.wfile.flush()
        self.release.wait(300)
        handler.close_connection = True


def requests_of(server, path):
    with server.cond:
        return sum(1 for p in server.requests if p == path)


def window_not_blank(ctx, win):
    """True when the window shows something besides one flat colour."""
    shot = os.path.join(ctx.work, "window.png")
    subprocess.run(["import", "-window", win, shot], env=ctx.display.env, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = subprocess.run(["convert", shot, "-colorspace", "gray", "-format", "%[fx:standard_deviation]", "info:"],
                         capture_output=True, text=True, timeout=60).stdout.strip()
    return float(out or 0) > 0.01


def start(ctx, path="/s/main", ini=INI, wait_ready=True):
    prog = ctx.program(path=path, ini=ini)
    prog.start()
    if wait_ready:
        ctx.server.wait_kind("ready", 90)
    return prog


def downloads_folder(prog):
    home = prog.env["HOME"]
    folder = os.path.join(home, "Stažené")
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Stažené"\n')
    return folder


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


# ------------------------------------------------------------------ a page that does not come

def scenario_stalled_page(ctx):
    """A server that takes the request for the page and never answers it (or
    sends the start of the document and stops) does not leave the window
    white for good: the load is stopped and tried again, and until the page
    is there the window shows a message of its own. The same holds for the
    shell's own reload after the web process ended."""
    srv = ctx.server
    for label, partial in (("no answer", None), ("half a document", "<!doctype html><html><body><p>")):
        srv.reports.clear()
        stall = Stall(srv, "/s/main", page(READY_JS), times=1, partial=partial)
        prog = start(ctx, wait_ready=False)
        try:
            win = ctx.display.wait_window()
            wait_for(lambda: requests_of(srv, "/s/main") >= 1, 30, "the first request")
            time.sleep(2)
            check(window_not_blank(ctx, win), "%s: the window is blank while the page does not come" % label)
            srv.wait_kind("ready", 120)
            check(srv.value("return await api().get_token();") == "TOK1", "%s: no bridge" % label)
            check("[shell] " in prog.output(), "%s: nothing said why the page did not come:\n%s"
                  % (label, prog.output()))
            # The shell's own reload after the web process ended stalls as well.
            srv.reports.clear()
            stall.left = 1
            before = requests_of(srv, "/s/main")
            for pid in web_processes(prog.proc.pid):
                os.kill(pid, signal.SIGKILL)
            wait_for(lambda: requests_of(srv, "/s/main") > before, 30, "the reload")
            srv.wait_kind("ready", 120)
            check(prog.proc.poll() is None, "%s: the program ended" % label)
        finally:
            stall.release.set()
            prog.stop()
            srv.requests.clear()


# ------------------------------------------------------------------ reloads that loop

def scenario_reload_pace(ctx):
    """Reloads that something else keeps forcing (a frame the page lets send
    the top to about:blank, a web process killed after every load) come at
    a slowing pace, and the program keeps running. Loads are counted over
    a time window; a loop without a pause makes dozens."""
    srv = ctx.server
    window_s = 30
    # The page lets a frame of its own navigate the top to about:blank.
    srv.pages["/s/main"] = page(READY_JS + r"""
      var f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts allow-top-navigation');
      f.srcdoc = '<script>top.location = "about:blank";<\/script>';
      setTimeout(function () { document.body.appendChild(f); }, 200);""")
    prog = start(ctx)
    try:
        start_count = requests_of(srv, "/s/main")
        time.sleep(window_s)
        loads = requests_of(srv, "/s/main") - start_count
        check(prog.proc.poll() is None, "the program ended in the about:blank loop")
        print("about:blank loop: %d loads of the page in %d s" % (loads, window_s), flush=True)
        check(2 <= loads <= 10, "about:blank loop: %d loads of the page in %d s" % (loads, window_s))
    finally:
        prog.stop()
    srv.requests.clear()
    srv.reports.clear()
    srv.pages["/s/main"] = page(READY_JS)
    prog = start(ctx)
    try:
        stop = threading.Event()
        kills = [0]

        def killer():
            seen = 0
            while not stop.is_set():
                ready = sum(1 for r in srv.reports if r.get("kind") == "ready")
                if ready > seen:
                    seen = ready
                    for pid in web_processes(prog.proc.pid):
                        try:
                            os.kill(pid, signal.SIGKILL)
                            kills[0] += 1
                        except OSError:
                            pass
                time.sleep(0.05)

        thread = threading.Thread(target=killer, daemon=True)
        start_count = requests_of(srv, "/s/main")
        thread.start()
        time.sleep(window_s)
        stop.set()
        thread.join()
        loads = requests_of(srv, "/s/main") - start_count
        check(prog.proc.poll() is None, "the program ended while its web processes were killed")
        print("killed web processes: %d loads of the page in %d s" % (loads, window_s), flush=True)
        check(2 <= loads <= 10, "killed web processes: %d loads of the page in %d s" % (loads, window_s))
        srv.reports.clear()
        srv.wait_kind("ready", 120)
        check(srv.value("return await api().get_token();") == "TOK1", "the page did not come back")

        # Web processes killed the moment they appear: WebKit's launch of
        # them fails over and over. The program does not end: where a page
        # process died before it said who it is, the program started itself
        # again, a bounded number of times (run_page_load_test.py measures
        # that road on its own).
        stop.clear()
        restarts_before = prog.output().count("Lumra se spouští znovu")

        def starter_killer():
            while not stop.is_set():
                for pid in web_processes(prog.proc.pid):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                time.sleep(0.002)

        thread = threading.Thread(target=starter_killer, daemon=True)
        thread.start()
        time.sleep(window_s)
        stop.set()
        thread.join()
        check(prog.proc.poll() is None, "the program ended while its web processes were killed as they started:\n"
              + prog.everything()[-3000:])
        restarts = prog.output().count("Lumra se spouští znovu") - restarts_before
        print("web processes killed as they started: %d restarts of the program" % restarts, flush=True)
        check(restarts <= 5, "%d restarts of the program:\n%s" % (restarts, prog.output()[-3000:]))
        if "Proces stránky se nedaří spustit" not in prog.output():
            srv.reports.clear()
            srv.wait_kind("ready", 120)
            check(srv.value("return await api().get_token();") == "TOK1", "the page did not come back")
    finally:
        prog.stop()


# ------------------------------------------------------------------ the page's own drops

OWN_DROP_HTML = (
    "<div id='outer' style='position:fixed;left:0;top:0;width:260px;height:100%;background:#cde'>vnější"
    "<div id='inner' style='position:absolute;left:20px;top:200px;width:200px;height:200px;background:#9bd'>"
    "vnitřní</div></div>"
    "<textarea id='field' style='position:fixed;left:300px;top:420px;width:400px;height:100px;font:24px monospace'>"
    "</textarea>")

# The usual idiom of nested drop zones: the inner zone takes the drop, the
# outer one leaves alone what another handler took.
OWN_DROP_JS = READY_JS + r"""
  window.drops = [];
  window.onDropAction = null;
  var outer = document.getElementById('outer'), inner = document.getElementById('inner');
  [outer, inner].forEach(function (z) {
    z.addEventListener('dragover', function (e) { if (!e.defaultPrevented) e.preventDefault(); });
  });
  inner.addEventListener('drop', function (e) {
    window.drops.push({zone: 'inner', prevented: e.defaultPrevented});
    e.preventDefault();
    if (window.onDropAction) window.onDropAction(e);
  });
  outer.addEventListener('drop', function (e) {
    if (e.defaultPrevented) return;
    e.preventDefault();
    window.drops.push({zone: 'outer', prevented: false});
  });"""


def scenario_own_drops(ctx):
    """The page handles its drops as a web page does: the nested zones'
    idiom works (no drop arrives already cancelled), text dragged inside its
    own text field moves, and what the page does in its drop handler (a
    preview frame of its own origin, a download, a link of its own) is done.
    What was dropped still never loads."""
    srv = ctx.server
    srv.pages["/s/main"] = page(OWN_DROP_JS, OWN_DROP_HTML)
    srv.pages["/s/preview"] = page("report({kind: 'preview', url: location.href});")
    srv.pages["/s/other"] = page("report({kind: 'other'});")
    srv.pages["/s/dropped"] = page("report({kind: 'ran'});")
    srv.pages["/files/nahled.csv"] = {"body": "x;y\n", "headers": {
        "Content-Type": "text/csv", "Content-Disposition": 'attachment; filename="nahled.csv"'}}
    dropped = os.path.join(ctx.work, "faktura.txt")
    with open(dropped, "w", encoding="utf-8") as f:
        f.write("faktura")
    prog = ctx.program(ini=INI)
    downloads = downloads_folder(prog)
    prog.start()
    failures = []
    try:
        srv.wait_kind("ready", 60)
        win = ctx.display.wait_window()
        wx, wy = ctx.display.position(win)

        def drop(at, offer):
            source = DragSource(ctx, offer)
            try:
                source.drag_to(wx + at[0], wy + at[1])
            finally:
                source.close()
            time.sleep(0.5)

        files = {"text/uri-list": "file://%s\r\n" % dropped}
        own = {"text/uri-list": srv.url("/s/dropped") + "\r\n", "text/plain": srv.url("/s/dropped")}
        # The inner zone takes the drop; the outer one sees it taken by the page, not before.
        for offer, name in ((files, "a file"), (own, "an address of the page's own")):
            srv.value("window.drops = []; return 1;")
            drop((120, 300), offer)
            got = srv.value("return window.drops;")
            if got != [{"zone": "inner", "prevented": False}]:
                failures.append("%s on the inner zone: %r" % (name, got))
            srv.value("window.drops = []; return 1;")
            drop((120, 100), offer)
            got = srv.value("return window.drops;")
            if got != [{"zone": "outer", "prevented": False}]:
                failures.append("%s on the outer zone: %r" % (name, got))
        if srv.requested("/s/dropped"):
            failures.append("a dropped address was loaded")

        # Text dragged inside the page's own field moves.
        srv.value("var t = document.getElementById('field'); t.value = 'alfa beta gama'; t.focus();"
                  " t.setSelectionRange(0, 4); return 1;")
        box = srv.value("var r = document.getElementById('field').getBoundingClientRect();"
                        " return [r.left, r.top, r.width, r.height];")
        x0, y0 = wx + int(box[0]) + 20, wy + int(box[1]) + 20
        d = ctx.display
        d.xdotool("mousemove", str(x0), str(y0))
        d.xdotool("mousedown", "1")
        time.sleep(0.3)
        for step in range(1, 16):
            d.xdotool("mousemove", str(x0 + step * 14), str(y0 + step % 2))
            time.sleep(0.05)
        time.sleep(0.3)
        d.xdotool("mouseup", "1")
        time.sleep(1)
        value = srv.value("return document.getElementById('field').value;")
        if value.count("alfa") != 1 or value.startswith("alfa"):
            failures.append("the selected text did not move inside the field: %r" % value)

        # What the page does in its own drop handler.
        srv.value(r"""
          window.onDropAction = function () {
            var f = document.createElement('iframe'); f.src = '/s/preview'; document.body.appendChild(f);
            var a = document.createElement('a'); a.href = '/files/nahled.csv'; a.download = 'nahled.csv';
            document.body.appendChild(a); a.click(); a.remove();
          };
          return 1;""")
        mark = len(prog.output())
        drop((120, 300), files)
        try:
            srv.wait_kind("preview", 20)
        except TestFailure:
            failures.append("the preview frame of the drop handler was not loaded:\n" + prog.output()[mark:])
        try:
            wait_for(lambda: read(os.path.join(downloads, "nahled.csv")) == "x;y\n", 20, "nahled.csv")
        except TestFailure:
            failures.append("the drop handler's download was not saved: %r\n%s"
                            % (listing(downloads), prog.output()[mark:]))
        # Last, since it takes the page away: a link of its own clicked in the handler.
        srv.value(r"""
          window.onDropAction = function () {
            var a = document.createElement('a'); a.href = '/s/other'; document.body.appendChild(a); a.click();
          };
          return 1;""")
        drop((120, 300), files)
        try:
            srv.wait_kind("other", 20)
        except TestFailure:
            failures.append("the drop handler's link was not followed:\n" + prog.output()[mark:])
        check(not failures, "\n  ".join(failures))
    finally:
        prog.stop()


# ------------------------------------------------------------------ downloads the page makes

def scenario_page_exports(ctx):
    """Files the page makes itself (a blob: or data: link with download) and
    attachments of its own origin opened in a new window are saved; a new
    window the page would open on a document is refused with a line."""
    srv = ctx.server
    # A new window opens only from a user's click: the button runs what the test puts in window.onButton.
    srv.pages["/s/main"] = page(READY_JS + "window.onButton = null;",
                                "<button id='tlacitko' onclick='window.onButton && window.onButton()' style='position:"
                                "fixed;left:40px;top:200px;width:300px;height:80px;font-size:30px'>Otevřít</button>")
    srv.pages["/s/help"] = page("report({kind: 'help'});")
    srv.pages["/files/okno.csv"] = {"body": "okno\n", "headers": {
        "Content-Type": "text/csv", "Content-Disposition": 'attachment; filename="okno.csv"'}}
    srv.pages["/files/blank.csv"] = {"body": "blank\n", "headers": {
        "Content-Type": "text/csv", "Content-Disposition": 'attachment; filename="blank.csv"'}}
    prog = ctx.program(ini=INI)
    downloads = downloads_folder(prog)
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        win = ctx.display.wait_window()
        wx, wy = ctx.display.position(win)

        def on_click(js):
            srv.value("window.onButton = function () { %s }; return 1;" % js)
            ctx.display.xdotool("mousemove", str(wx + 190), str(wy + 240))
            ctx.display.xdotool("click", "1")
            return 1

        cases = [
            ("export.csv", "blob", "var a = document.createElement('a');"
             " a.href = URL.createObjectURL(new Blob(['blob;export\\n'], {type: 'text/csv'}));"
             " a.download = 'export.csv'; document.body.appendChild(a); a.click(); a.remove(); return 1;",
             "blob;export\n"),
            ("data.txt", "data", "var a = document.createElement('a'); a.href = 'data:text/plain,data%20export';"
             " a.download = 'data.txt'; document.body.appendChild(a); a.click(); a.remove(); return 1;",
             "data export"),
            ("okno.csv", "window.open", lambda: on_click("window.open('/files/okno.csv');"), "okno\n"),
            ("blank.csv", "target=_blank", lambda: on_click(
                "var a = document.createElement('a'); a.href = '/files/blank.csv'; a.target = '_blank';"
                " document.body.appendChild(a); a.click(); a.remove();"), "blank\n"),
        ]
        failures = []
        for name, how, js, body in cases:
            mark = len(prog.output())
            if callable(js):
                js()
            else:
                srv.value(js)
            try:
                wait_for(lambda: read(os.path.join(downloads, name)) == body, 20, name)
            except TestFailure:
                failures.append("%s (%s) was not saved: %r\n%s" % (name, how, listing(downloads),
                                                                    prog.output()[mark:]))
        modes = {n: oct(os.stat(os.path.join(downloads, n)).st_mode & 0o777) for n in listing(downloads)}
        if set(modes.values()) - {"0o600"}:
            failures.append("saved files are not 0600: %r" % modes)
        # A document of its own in a new window is not shown anywhere: refused with a line.
        mark = len(prog.output())
        on_click("window.open('/s/help');")
        try:
            prog.wait_output("/s/help", 20)
        except TestFailure:
            failures.append("a refused new window left no line")
        time.sleep(1)
        if "help" in " ".join(listing(downloads)):
            failures.append("a page was saved as a download: %r" % listing(downloads))
        if len(ctx.display.windows()) != 1:
            failures.append("a second window opened")
        check(srv.value("return location.pathname;") == "/s/main", "the page left")
        check(not failures, "\n  ".join(failures))
    finally:
        prog.stop()


# ------------------------------------------------------------------ website data

WEBSITE_DATA_JS = READY_JS + r"""
  window.storeEverything = async function () {
    localStorage.setItem('tajne', 'x'.repeat(2000));
    await new Promise(function (resolve, reject) {
      var open = indexedDB.open('lumra-test', 1);
      open.onupgradeneeded = function () { open.result.createObjectStore('s'); };
      open.onsuccess = function () {
        var tx = open.result.transaction('s', 'readwrite');
        tx.objectStore('s').put('y'.repeat(5000), 'k');
        tx.oncomplete = resolve; tx.onerror = reject;
      };
      open.onerror = reject;
    });
    var cache = await caches.open('lumra-test');
    await cache.put('/cached-answer', new Response('z'.repeat(5000)));
    await fetch('/cacheable', {cache: 'default'}).then(function (r) { return r.text(); });
    var reg = await navigator.serviceWorker.register('/sw.js');
    await new Promise(function (resolve) { setTimeout(resolve, 1500); });
    return !!reg;
  };"""


def scenario_website_data(ctx):
    """What WebKit keeps for the page (its cache with a cached answer,
    CacheStorage, IndexedDB, localStorage, service-worker scripts) is the
    user's alone: no file or folder of it is open to others, even under
    umask 022."""
    srv = ctx.server
    srv.pages["/s/main"] = page(WEBSITE_DATA_JS)
    srv.pages["/cacheable"] = {"body": "q" * 5000, "headers": {"Content-Type": "text/plain",
                                                              "Cache-Control": "max-age=3600"}}
    srv.pages["/sw.js"] = {"body": "self.addEventListener('fetch', function () {});",
                           "headers": {"Content-Type": "application/javascript"}}
    old = os.umask(0o022)
    try:
        prog = ctx.program(ini=INI)
        prog.start()
    finally:
        os.umask(old)
    try:
        srv.wait_kind("ready", 60)
        check(srv.value("return await storeEverything();", 60) is True, "the page could not store its data")
        srv.send_js("api().close();")
        prog.wait_exit(timeout=30)
    finally:
        prog.stop()
    home = prog.env["HOME"]
    roots = [prog.env["XDG_DATA_HOME"], prog.env["XDG_CACHE_HOME"], prog.appdata]
    found, open_to_others = 0, []
    for root in roots:
        for folder, dirs, names in os.walk(root):
            for entry in ([folder] if folder != root else []) + [os.path.join(folder, n) for n in names]:
                st = os.lstat(entry)
                if os.path.islink(entry):
                    continue
                found += 1
                if st.st_mode & 0o077:
                    open_to_others.append("%s %o" % (os.path.relpath(entry, home), st.st_mode & 0o777))
    check(found > 10, "no website data was found under %r" % roots)
    check(not open_to_others, "open to others:\n  " + "\n  ".join(open_to_others[:40]))


# ------------------------------------------------------------------ a download cut short

def slow_attachment(name, release):
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        handler.send_header("Content-Length", str(10 * 1024 * 1024))
        handler.end_headers()
        handler.wfile.write(b"x" * 4096)
        handler.wfile.flush()
        release.wait(300)
        handler.close_connection = True
    return answer


def scenario_cut_download(ctx):
    """A download that the closing of the window, a request to end (SIGTERM,
    SIGINT, SIGHUP) or the end of the process cuts short leaves no empty file
    and no working folder behind, and the next download of that name gets the
    name itself."""
    srv = ctx.server
    release = threading.Event()
    srv.pages["/s/main"] = page(READY_JS)
    srv.pages["/files/velky.bin"] = slow_attachment("velky.bin", release)
    srv.pages["/files/maly.bin"] = {"body": "maly", "headers": {
        "Content-Type": "application/octet-stream", "Content-Disposition": 'attachment; filename="velky.bin"'}}
    prog = ctx.program(ini=INI)
    downloads = downloads_folder(prog)
    try:
        for how in ("close", "term", "int", "hup", "kill"):
            prog.start()
            srv.reports.clear()
            srv.wait_kind("ready", 60)
            srv.value("var a = document.createElement('a'); a.href = '/files/velky.bin'; a.download = '';"
                      " document.body.appendChild(a); a.click(); return 1;")
            wait_for(lambda: any(n.startswith(".lumra-stahovani-") for n in listing(downloads)), 20,
                     "the download to start")
            if how == "close":
                srv.send_js("api().close();")
                prog.wait_exit(timeout=30)
                check(listing(downloads) == [], "closing left %r" % listing(downloads))
            elif how in ("term", "int", "hup"):
                prog.proc.send_signal({"term": signal.SIGTERM, "int": signal.SIGINT, "hup": signal.SIGHUP}[how])
                prog.wait_exit(timeout=30)
                check(listing(downloads) == [], "SIG%s left %r" % (how.upper(), listing(downloads)))
            else:
                prog.proc.send_signal(signal.SIGKILL)
                prog.proc.wait(10)
                # What a killed process left goes at the next start.
                prog.start()
                srv.reports.clear()
                srv.wait_kind("ready", 60)
                wait_for(lambda: listing(downloads) == [], 20, "the leftovers of the killed run to go: %r"
                         % listing(downloads))
                srv.value("var a = document.createElement('a'); a.href = '/files/maly.bin'; a.download = '';"
                          " document.body.appendChild(a); a.click(); return 1;")
                wait_for(lambda: read(os.path.join(downloads, "velky.bin")) == "maly", 20, "velky.bin")
                check(listing(downloads) == ["velky.bin"], "downloads: %r" % listing(downloads))
            prog.stop()
    finally:
        release.set()
        prog.stop()


# ------------------------------------------------------------------ pasted markup

def scenario_paste_loads(ctx):
    """Markup pasted from another program into an editable part of the page
    never contacts a host the navigation guard refuses: images, backgrounds,
    srcset, posters, styles, inputs, SVG images and SVG attributes read as
    CSS stay unloaded, and no list of addresses (ping, srcset) that names it
    is kept; the text, and what loads nothing, arrives."""
    srv = ctx.server
    foreign = Listener()
    try:
        base = "https://127.0.0.1:%d" % foreign.port
        markup = ("<p>vlozeny text</p><img src='{b}/img.png'><img srcset='{b}/set.png 2x'>"
                  "<table background='{b}/bg.png'><tr><td background='{b}/td.png'>bunka</td></tr></table>"
                  "<div style=\"background-image:url('{b}/style.png')\">styl</div>"
                  "<video poster='{b}/poster.png' src='{b}/video.mp4'></video>"
                  "<picture><source srcset='{b}/source.png'><img src='{b}/picture.png'></picture>"
                  "<input type='image' src='{b}/input.png'>"
                  "<svg><image href='{b}/svg.png' width='10' height='10'></image></svg>"
                  "<svg width='10' height='10'><image width='10' height='10'>"
                  "<set attributeName='href' to='{b}/set.png'/></image></svg>"
                  "<svg width='10' height='10'><image width='10' height='10'>"
                  "<animate attributeName='href' values='{b}/animate.png' dur='1s'/></image></svg>"
                  "<svg width='10' height='10'><rect width='10' height='10' fill='url({b}/paint.svg#g)'"
                  " filter='url({b}/filter.svg#f)' mask='url({b}/mask.svg#m)'/></svg>"
                  "<svg width='10' height='10'><use href='{b}/use.svg#a'/></svg>"
                  "<svg width='10' height='10' xml:base='{b}/'><image href='xmlbase.png' width='10' height='10'/></svg>"
                  "<svg width='10' height='10'><defs><linearGradient id='lg'><stop offset='0' stop-color='red'/>"
                  "</linearGradient></defs><rect width='10' height='10' fill='url(#lg)'/></svg>"
                  "<style>p {{ background: url('{b}/sheet.png') }}</style>"
                  "<link rel='stylesheet' href='{b}/link.css'>"
                  "<a id='pinged' href='{own}/s/odkaz' ping='{own}/s/ping {b}/ping'>odkaz</a>"
                  "<img id='set' srcset='{own}/s/set.png 1x, {b}/set2.png 2x'>").format(b=base, own=srv.url(""))
        srv.pages["/s/main"] = page(READY_JS, "<div id='editor' contenteditable style='position:fixed;left:40px;"
                                              "top:120px;width:500px;height:300px;background:#fff'>piš</div>")
        owner = clipboard_owner(ctx, {"text/html": markup, "text/plain": "vlozeny text"})
        prog = ctx.program(ini=INI)
        try:
            owner.wait_answer("ready", 30, "the selection owner")
            prog.start()
            srv.wait_kind("ready", 60)
            paste_into(ctx, ctx.display.wait_window(), 300, 200)
            time.sleep(2)
            pasted = srv.value("return document.getElementById('editor').innerHTML;")
            check("vlozeny text" in pasted, "nothing was pasted: %r" % pasted)
            # What loads nothing from elsewhere stays: a gradient of the markup itself.
            check('fill="url(#lg)"' in pasted, "the pasted gradient was lost: %r" % pasted)
            check(foreign.connections == 0, "pasted markup contacted a refused host %d time(s): %s"
                  % (foreign.connections, pasted))
            # A list of addresses is judged address by address.
            check(base not in pasted, "an address of the refused host was kept: %s" % pasted)
        finally:
            prog.stop()
            owner.close()
    finally:
        foreign.close()


# ------------------------------------------------------------------ documents the window does not show

PDF = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"


def scenario_pdf_types(ctx):
    """A PDF under any of its types (any case), or a file the window does not
    show, sent to the top frame is saved as a download; the page stays. The
    page's own address answering with a file is never saved: it is tried
    again, and the log does not call it outside."""
    srv = ctx.server
    types = [("text-pdf.pdf", "text/pdf"), ("vnd.pdf", "application/vnd.pdf"), ("caps.pdf", "Application/PDF"),
             ("x-pdf.pdf", "application/x-pdf"), ("inline.bin", "application/octet-stream")]
    for name, mime in types:
        srv.pages["/files/" + name] = {"body": PDF, "headers": {"Content-Type": mime}}
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program(ini=INI)
    downloads = downloads_folder(prog)
    prog.start()
    failures = []
    try:
        srv.wait_kind("ready", 60)
        for name, mime in types:
            srv.value("window.marker = %s; return 1;" % json.dumps(name))
            mark = len(prog.output())
            srv.send_js("location.href = '/files/%s';" % name)
            try:
                wait_for(lambda: read(os.path.join(downloads, name)) == PDF, 20, name)
            except TestFailure:
                failures.append("%s (%s) was not saved: %r\n%s" % (name, mime, listing(downloads),
                                                                  prog.output()[mark:]))
            time.sleep(0.5)
            got = None
            for _ in range(3):
                try:
                    got = srv.value("return [location.pathname, window.marker];", 8)
                    break
                except TestFailure:
                    continue
            if got != ["/s/main", name]:
                failures.append("%s (%s) replaced the page: %r" % (name, mime, got))
    finally:
        prog.stop()
    # The page's own address answering with a file.
    for name in listing(downloads):
        os.remove(os.path.join(downloads, name))
    srv.reports.clear()
    srv.requests.clear()
    srv.pages["/s/main"] = {"body": PDF, "headers": {"Content-Type": "application/pdf",
                                                     "Content-Disposition": 'attachment; filename="main.pdf"'}}
    prog.start()
    try:
        wait_for(lambda: requests_of(srv, "/s/main") >= 2, 60, "a second try at the page")
        if listing(downloads):
            failures.append("the page's address was saved: %r" % listing(downloads))
        if "LMR314" in prog.output():
            failures.append("the page's own address was called outside:\n" + prog.output())
        srv.pages["/s/main"] = page(READY_JS)
        srv.wait_kind("ready", 90)
    finally:
        prog.stop()
    check(not failures, "\n  ".join(failures))


SCENARIOS = {
    "stalled_page": scenario_stalled_page,
    "reload_pace": scenario_reload_pace,
    "own_drops": scenario_own_drops,
    "page_exports": scenario_page_exports,
    "website_data": scenario_website_data,
    "cut_download": scenario_cut_download,
    "paste_loads": scenario_paste_loads,
    "pdf_types": scenario_pdf_types,
}


if __name__ == "__main__":
    sys.exit(run_drop_test.main(SCENARIOS, __file__, "lumra-page-"))
