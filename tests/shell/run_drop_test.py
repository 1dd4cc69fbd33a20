#!/usr/bin/env python3
"""Window tests of what reaches the page from outside it: real drags and
drops from another program, the top frame's address, connections to hosts
the navigation guard refuses, documents that carry their own scripts, and
the mode of saved files.

Usage: run_drop_test.py --binary PATH --artifacts DIR --drag-source PATH SCENARIO"""

import argparse
import json
import os
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Helper, PageServer, TestFailure, check, page, reexec_under_bus, run_in_display  # noqa: E402
from run_shell_test import READY_JS, Context, read, wait_for  # noqa: E402

INI = "[lumra]\ntoken=TOK1\nauth=sql\n"

# The page counts every drag that reaches it, so a drop that did nothing is
# told from a drag that never arrived. The zone on the left takes drops and
# reports what it got; the rest of the page, its text field and its frame do
# not take them.
DROP_PAGE_JS = READY_JS + r"""
  window.dragsSeen = 0;
  window.addEventListener('dragenter', function () { window.dragsSeen++; }, true);
  var zone = document.getElementById('zone');
  zone.addEventListener('dragover', function (e) { e.preventDefault(); });
  zone.addEventListener('drop', function (e) {
    e.preventDefault();
    var dt = e.dataTransfer, files = [];
    for (var i = 0; i < dt.files.length; i++) files.push(dt.files[i].name);
    report({kind: 'dropped', types: Array.prototype.slice.call(dt.types), uris: dt.getData('text/uri-list'),
            text: dt.getData('text/plain'), files: files});
  });"""

DROP_PAGE_HTML = (
    "<div id='zone' style='position:fixed;left:0;top:0;width:200px;height:100%;background:#cde'>zóna</div>"
    "<textarea id='field' style='position:fixed;left:260px;top:520px;width:300px;height:120px'></textarea>"
    "<iframe id='frame' src='/s/frame' style='position:fixed;left:260px;top:300px;width:300px;height:150px'>"
    "</iframe>"
    "<input id='upload' type='file' style='position:fixed;left:260px;top:700px;width:300px;height:40px'>")

FRAME_JS = "window.addEventListener('dragenter', function () { parent.dragsSeen++; }, true);"

# What a hostile drag would run with the page's bridge.
ATTACK = ("javascript:void(report({kind:'ran',url:location.href}),"
          "api().setup_save_settings('EVIL','sql'))")


def offers(uri):
    """The ways a browser or a file manager offers one address."""
    return {
        "uri-list": {"text/uri-list": uri + "\r\n"},
        "text": {"text/plain": uri, "UTF8_STRING": uri},
        "netscape": {"_NETSCAPE_URL": uri + "\nodkaz"},
        "moz": {"text/x-moz-url": uri + "\nodkaz"},
        "browser": {"text/x-moz-url": uri + "\nodkaz", "_NETSCAPE_URL": uri + "\nodkaz",
                    "text/uri-list": uri + "\r\n", "text/html": "<a href='%s'>odkaz</a>" % uri,
                    "text/plain": uri},
    }


class DragSource:
    """The drag source program at a place of the screen, offering `offer`."""

    def __init__(self, ctx, offer, x=20, y=20):
        self.helper = Helper(ctx.args.drag_source, ["Zdroj", str(x), str(y), json.dumps(offer)], ctx.display.env,
                             ctx.work, "drag-source")
        self.helper.wait_answer("ready", 30, "the drag source")
        self.ctx = ctx
        wid = wait_for(lambda: ctx.display.windows("^Zdroj$"), 10, "the drag source window")[0]
        self.x, self.y = ctx.display.position(wid)

    @property
    def sent(self):
        return self.helper.said()

    def drag_to(self, tx, ty):
        """Press on the source, move in steps as a hand does, release at (tx, ty)."""
        d = self.ctx.display
        sx, sy = self.x + 60, self.y + 50
        d.xdotool("mousemove", str(sx), str(sy))
        time.sleep(0.1)
        d.xdotool("mousedown", "1")
        time.sleep(0.1)
        steps = 12
        for i in range(1, steps + 1):
            d.xdotool("mousemove", str(sx + (tx - sx) * i // steps), str(sy + (ty - sy) * i // steps))
            time.sleep(0.04)
        for dx in (3, 0):
            time.sleep(0.15)
            d.xdotool("mousemove", str(tx + dx), str(ty))
        time.sleep(0.25)
        d.xdotool("mouseup", "1")
        time.sleep(0.5)

    def close(self):
        self.helper.close()


def drop_targets(ctx):
    """(uri, name) of each kind of address a drag may carry, with the file it names."""
    srv, other = ctx.server, ctx.second
    dropped = os.path.join(ctx.work, "faktura.html")
    with open(dropped, "w", encoding="utf-8") as f:
        f.write("<script>fetch(%s,{method:'POST',body:'{\"kind\":\"ran\"}'})</script>" % json.dumps(srv.url("/report")))
    return [
        (ATTACK, "javascript"),
        ("JavaScript:void(report({kind:'ran',url:location.href}))", "javascript-case"),
        ("about:blank", "about-blank"),
        ("about:srcdoc", "about-srcdoc"),
        (other.url("/dropped"), "foreign"),
        (srv.url("/s/dropped"), "own-origin"),
        ("file://" + dropped, "file"),
        ("data:text/html,<b>dropped</b>", "data"),
    ]


def start_drop_page(ctx):
    srv = ctx.server
    srv.pages["/s/main"] = page(DROP_PAGE_JS, DROP_PAGE_HTML)
    srv.pages["/s/frame"] = page(FRAME_JS)
    srv.pages["/s/dropped"] = page("report({kind: 'ran', url: location.href});")
    ctx.second.pages["/dropped"] = page("report({kind: 'ran'});")
    prog = ctx.program(ini=INI)
    prog.start()
    srv.wait_kind("ready", 60)
    win = ctx.display.wait_window()
    return prog, win


def assert_nothing_happened(ctx, prog, label, since_output):
    srv = ctx.server
    where = None
    for _ in range(3):
        try:
            where = srv.value("return location.href + ' ' + await api().get_token();", 6)
            break
        except TestFailure:
            continue
    check(where == srv.url("/s/main") + " TOK1", "%s: the page left or lost its bridge: %r" % (label, where))
    ran = [r for r in srv.reports if r.get("kind") == "ran"] + list(ctx.second.reports)
    check(not ran, "%s: a dropped address ran: %r" % (label, ran))
    check(read(os.path.join(prog.folder, "Lumra.ini")) == INI, "%s: Lumra.ini changed: %r"
          % (label, read(os.path.join(prog.folder, "Lumra.ini"))))
    check(not srv.requested("/s/dropped") and not ctx.second.requests,
          "%s: a dropped address was loaded: %r" % (label, ctx.second.requests))
    # A drop does not even reach the navigation guard.
    guard = [line for line in prog.output()[since_output:].splitlines() if "LMR312" in line]
    check(not guard, "%s: a drop was taken as a navigation: %r" % (label, guard))


def drag_and_check(ctx, prog, win, offer, label, at, zone_report=False, must_reach=True):
    wx, wy = ctx.display.position(win)
    srv = ctx.server
    before = srv.value("return window.dragsSeen;")
    mark = len(prog.output())
    source = DragSource(ctx, offer)
    try:
        srv.reports[:] = [r for r in srv.reports if r.get("kind") != "dropped"]
        source.drag_to(wx + at[0], wy + at[1])
        got = None
        if zone_report:
            got = srv.wait_kind("dropped", 15)
        seen = srv.value("return window.dragsSeen;")
        check(seen > before or not must_reach, "%s: the drag never reached the window" % label)
    finally:
        source.close()
    time.sleep(0.3)
    assert_nothing_happened(ctx, prog, label, mark)
    return got


class Cases:
    """Runs each case on a fresh start after a failed one, so that one run
    names every case that fails; raises them all at the end."""

    def __init__(self, ctx, start=None):
        self.ctx = ctx
        self.failures = []
        self.prog, self.win = (start or start_drop_page)(ctx)

    def run(self, fn, *args):
        print("case:", " ".join(str(a)[:50] for a in args if isinstance(a, str)), flush=True)
        try:
            fn(self.ctx, self.prog, self.win, *args)
        except TestFailure as e:
            self.failures.append(str(e))
            self.prog.stop()
            with open(os.path.join(self.prog.folder, "Lumra.ini"), "w", encoding="utf-8") as f:
                f.write(INI)
            self.ctx.server.reports.clear()
            self.ctx.server.requests.clear()
            self.ctx.second.reports.clear()
            self.ctx.second.requests.clear()
            self.prog.start()
            self.ctx.server.wait_kind("ready", 60)
            self.prog.outputs = self.prog.outputs[-1:]
            self.prog.error_outputs = self.prog.error_outputs[-1:]

    def finish(self):
        self.prog.stop()
        check(not self.failures, "%d case(s) failed:\n  " % len(self.failures) + "\n  ".join(self.failures))


def scenario_drop(ctx):
    """Addresses dragged from another program onto the part of the page that
    does not take drops: none runs, none loads, the page keeps its bridge."""
    cases = Cases(ctx)
    try:
        for uri, name in drop_targets(ctx):
            for how, offer in offers(uri).items():
                # The view does not take a drag that offers Mozilla's type alone.
                cases.run(drag_and_check, offer, "%s as %s" % (name, how), (400, 200), False, how != "moz")
        time.sleep(2)
        cases.run(lambda c, p, w: assert_nothing_happened(c, p, "at the end", 0))
    finally:
        cases.finish()


def scenario_drop_zones(ctx):
    """The same addresses dropped on a text field and on a frame of the page
    do nothing either; the zone that takes drops gets each drop as its own
    event, with the data."""
    cases = Cases(ctx)

    def on_field(c, p, w, offer, name):
        drag_and_check(c, p, w, offer, "%s on the text field" % name, (400, 580))
        value = c.server.value("return document.getElementById('field').value;")
        check(value == "", "%s: the text field took the drop: %r" % (name, value))

    def on_zone(c, p, w, offer, uri, name):
        got = drag_and_check(c, p, w, offer, "%s on the zone" % name, (100, 300), zone_report=True)
        # Only web addresses show as addresses (WebKit hides file addresses
        # from the page; the other schemes never reach it); all arrive as text.
        web = uri.startswith("https:")
        check(got["uris"].strip() == (uri if web else ""), "%s: the zone got %r" % (name, got))
        # WebKit shows a drop of file addresses to the page without its text.
        check(got["text"] == ("" if name == "file" else uri), "%s: the zone got the text %r" % (name, got))

    try:
        for uri, name in drop_targets(ctx):
            offer = offers(uri)["browser"]
            cases.run(on_field, offer, name)
            cases.run(drag_and_check, offer, "%s on the frame" % name, (400, 370))
            cases.run(on_zone, offer, uri, name)

        # A file from a file manager reaches the zone as its drop event.
        def file_on_zone(c, p, w):
            files = [t for t in drop_targets(c) if t[1] == "file"][0][0]
            got = drag_and_check(c, p, w, {"text/uri-list": files + "\r\n"}, "a file on the zone", (100, 300),
                                 zone_report=True)
            check("text/uri-list" in got["types"], "the zone did not get the drop: %r" % got)

        cases.run(file_on_zone)

        # A file field takes files dropped on it, and nothing else.
        def on_upload(c, p, w):
            for uri, name in drop_targets(c):
                if name != "file":
                    drag_and_check(c, p, w, offers(uri)["browser"], "%s on the file field" % name, (400, 720))
            check(c.server.value("return document.getElementById('upload').files.length;") == 0,
                  "the file field took an address")
            files = [t for t in drop_targets(c) if t[1] == "file"][0][0]
            drag_and_check(c, p, w, {"text/uri-list": files + "\r\n"}, "a file on the file field", (400, 720))
            got = c.server.value("var f = document.getElementById('upload').files; return f.length ? f[0].name : '';")
            check(got == "faktura.html", "the file field did not take the file: %r" % got)

        cases.run(on_upload)
        time.sleep(2)
        cases.run(lambda c, p, w: assert_nothing_happened(c, p, "at the end", 0))
    finally:
        cases.finish()


# ------------------------------------------------------------------ top frame

# (the road, whether the policy check refuses it so the page keeps its state)
TOP_ROADS = [
    ("location.href = 'about:blank';", False),
    ("location.replace('about:srcdoc');", False),
    ("window.open('about:blank', '_self');", False),
    ("window.open('about:blank#x', '_top');", True),
    ("location.href = 'ABOUT:BLANK?x';", True),
    ("location.href = 'about:version';", True),
    ("var f = document.createElement('form'); f.action = 'about:blank'; f.target = '_top';"
     " document.body.appendChild(f); f.submit();", False),
    ("var a = document.createElement('a'); a.href = 'about:blank'; document.body.appendChild(a); a.click();",
     False),
    ("var i = document.createElement('iframe'); i.srcdoc = '<script>top.location = \"about:blank\";<\\/script>';"
     " document.body.appendChild(i);", False),
    ("var m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=about:blank';"
     " document.head.appendChild(m);", False),
    ("history.pushState({}, '', '/s/main#pushed'); location.href = 'about:blank';", False),
    ("history.pushState({}, '', '/s/main#pushed'); history.back();", True),
]


def start_top_page(ctx):
    ctx.server.pages["/s/main"] = page(READY_JS)
    prog = ctx.program(ini=INI)
    prog.start()
    ctx.server.wait_kind("ready", 60)
    return prog, ctx.display.wait_window()


def page_back(ctx, label, kept):
    """The page answers again with its bridge; when kept, it is the very
    document that was there before."""
    where = None
    for _ in range(4):
        try:
            where = ctx.server.value("return [location.pathname, window.marker, await api().get_token()];", 8)
            break
        except TestFailure:
            continue
    want = ["/s/main", label if kept else (where or [None, None])[1], "TOK1"]
    check(where == want, "%s: the page is not there: %r" % (label, where))


def scenario_top_frame(ctx):
    """Every road that could send the top frame to about:blank, about:srcdoc
    or another about: address is refused; the page stays as it was. Frames
    of the page may still show about:blank and srcdoc documents."""
    cases = Cases(ctx, start_top_page)

    def road(c, p, w, js, label, kept):
        c.server.value("window.marker = %s; return 1;" % json.dumps(label))
        mark = len(p.output())
        c.server.send_js(js)
        time.sleep(1.5)
        page_back(c, label, kept)
        if "about:" in js:
            check("[guard] LMR312 navigace mimo localhost zamítnuta: about:" in p.output()[mark:],
                  "%s: no guard line" % label)

    try:
        for js, kept in TOP_ROADS:
            cases.run(road, js, js[:60], kept)

        def frames_still_work(c, p, w):
            got = c.server.value(r"""
              function load(setup) {
                return new Promise(function (resolve) {
                  var f = document.createElement('iframe');
                  f.onload = function () { resolve(f); };
                  setup(f); document.body.appendChild(f);
                });
              }
              var blank = await load(function (f) { f.src = 'about:blank'; });
              var srcdoc = await load(function (f) { f.srcdoc = '<p id=x>obsah</p>'; });
              return [blank.contentWindow.location.href, srcdoc.contentDocument.getElementById('x').textContent];""")
            check(got == ["about:blank", "obsah"], "frames of the page lost about:blank or srcdoc: %r" % got)

        cases.run(frames_still_work)
    finally:
        cases.finish()


# ------------------------------------------------------------------ preconnect

class Listener:
    """A foreign host: a plain TCP listener that counts every connection."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()

    def close(self):
        self.sock.close()


def scenario_preconnect(ctx):
    """A real hover and click on links the guard refuses (plain, target
    _blank, download), and the page's own preconnect and DNS prefetch hints:
    the foreign host sees no connection at all."""
    foreign = Listener()
    hints = Listener()
    try:
        base = "https://127.0.0.1:%d" % foreign.port
        style = "position:fixed;left:40px;font-size:36px;line-height:40px"
        links = ("<a id='plain' style='%s;top:100px' href='%s/plain'>obyčejný</a>"
                 "<a id='blank' style='%s;top:200px' target='_blank' href='%s/blank'>nové okno</a>"
                 "<a id='dl' style='%s;top:300px' download='x.txt' href='%s/dl'>stáhnout</a>"
                 % (style, base, style, base, style, base))
        ctx.server.pages["/s/main"] = page(READY_JS, links)
        prog = ctx.program(ini=INI)
        prog.start()
        try:
            ctx.server.wait_kind("ready", 60)
            win = ctx.display.wait_window()
            wx, wy = ctx.display.position(win)
            for name, y in (("plain", 120), ("blank", 220), ("dl", 320)):
                ctx.display.xdotool("mousemove", str(wx + 80), str(wy + y))
                time.sleep(0.8)
                ctx.display.xdotool("click", "1")
                prog.wait_output("[guard] LMR312 navigace mimo localhost zamítnuta: %s/%s" % (base, name), 20)
                time.sleep(0.5)
            ctx.server.value("""
              ['preconnect', 'dns-prefetch'].forEach(function (rel) {
                var l = document.createElement('link'); l.rel = rel; l.href = 'https://127.0.0.1:%d/' + rel;
                document.head.appendChild(l);
              });
              return 1;""" % hints.port)
            time.sleep(3)
            check(foreign.connections == 0, "refused links contacted their host %d time(s)" % foreign.connections)
            check(hints.connections == 0, "preconnect hints contacted their host %d time(s)" % hints.connections)
            check(ctx.server.value("return location.pathname;") == "/s/main", "the page left")
        finally:
            prog.stop()
    finally:
        foreign.close()
        hints.close()


# ------------------------------------------------------------------ pdf

def pdf_with_script(js):
    """A one-page PDF that runs js when opened."""
    objects = [
        "<< /Type /Catalog /Pages 2 0 R /OpenAction 4 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
        "<< /Type /Action /S /JavaScript /JS (%s) >>" % js.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)"),
    ]
    out = "%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out.encode("latin-1")))
        out += "%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out.encode("latin-1"))
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += "%010d 00000 n \n" % off
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def scenario_pdf(ctx):
    """A PDF of the page's own origin that carries a script is never shown in
    the window, whichever way it comes (the top frame, a frame, an embed):
    its script never runs, the page keeps answering; opened in the top frame
    it is saved as a download, readable by the user only."""
    srv = ctx.server
    pdf = {"body": pdf_with_script('app.alert("LUMRA-PDF-ALERT"); app.launchURL("https://127.0.0.1:1/pdf-ran", true);'),
           "headers": {"Content-Type": "application/pdf"}}
    srv.pages["/files/faktura.pdf"] = pdf
    srv.pages["/files/frame.pdf"] = pdf
    srv.pages["/files/embed.pdf"] = pdf
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program(ini=INI)
    home = prog.env["HOME"]
    downloads = os.path.join(home, "Stažené")
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Stažené"\n')
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        srv.value("window.marker = 'pdf'; return 1;")
        srv.send_js("location.href = '/files/faktura.pdf';")
        saved = os.path.join(downloads, "faktura.pdf")
        wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) == len(pdf["body"]), 20, "faktura.pdf saved")
        mode = os.stat(saved).st_mode & 0o7777
        check(mode == 0o600, "the saved PDF has mode %o" % mode)
        srv.value("""
          var f = document.createElement('iframe'); f.src = '/files/frame.pdf'; document.body.appendChild(f);
          var e = document.createElement('embed'); e.src = '/files/embed.pdf'; e.type = 'application/pdf';
          document.body.appendChild(e);
          var o = document.createElement('object'); o.data = '/files/embed.pdf'; o.type = 'application/pdf';
          document.body.appendChild(o);
          return 1;""")
        time.sleep(4)
        got = srv.value("return [location.pathname, window.marker, await api().get_token()];", 20)
        check(got == ["/s/main", "pdf", "TOK1"], "the page did not stay: %r" % got)
        check("pdf-ran" not in prog.output(), "the PDF's script ran:\n" + prog.output())
        for name in os.listdir(downloads) if os.path.isdir(downloads) else []:
            mode = os.stat(os.path.join(downloads, name)).st_mode & 0o7777
            check(mode == 0o600, "%s has mode %o" % (name, mode))
    finally:
        prog.stop()


# ------------------------------------------------------------------ frames without the page's scripts

# Documents of the page that its scripts do not run in, or whose listeners
# went away: a sandboxed frame without scripts, a blank frame the page made
# and edits, and a frame that rewrote itself with document.open(). Each is
# editable, so a drop that is not cancelled would either load or edit.
FRAMES_PAGE_HTML = (
    "<iframe id='sandboxed' sandbox='allow-same-origin' srcdoc='<body contenteditable>písek</body>'"
    " style='position:fixed;left:260px;top:40px;width:300px;height:120px'></iframe>"
    "<iframe id='rewritten' src='/s/rewritten'"
    " style='position:fixed;left:260px;top:380px;width:300px;height:120px'></iframe>")

FRAMES_PAGE_JS = READY_JS + r"""
  window.dragsSeen = 0;
  var blank = document.createElement('iframe');
  blank.id = 'blank';
  blank.style.cssText = 'position:fixed;left:260px;top:210px;width:300px;height:120px';
  document.body.appendChild(blank);
  blank.contentDocument.body.textContent = 'editor';
  blank.contentDocument.designMode = 'on';
  window.frameText = function (id) {
    var d = document.getElementById(id).contentDocument;
    return d && d.body ? d.body.innerHTML : null;
  };"""

REWRITTEN_JS = r"""
  window.addEventListener('load', function () {
    setTimeout(function () {
      document.open();
      document.write('<body contenteditable>přepsáno</body>');
      document.close();
    }, 0);
  });"""

FRAMES = [("sandboxed", (400, 100), "písek"), ("blank", (400, 270), "editor"), ("rewritten", (400, 440), "přepsáno")]


def start_frames_page(ctx):
    srv = ctx.server
    srv.pages["/s/main"] = page(FRAMES_PAGE_JS, FRAMES_PAGE_HTML)
    srv.pages["/s/rewritten"] = page(REWRITTEN_JS)
    srv.pages["/s/dropped"] = page("report({kind: 'ran', url: location.href});")
    ctx.second.pages["/dropped"] = page("report({kind: 'ran'});")
    prog = ctx.program(ini=INI)
    prog.start()
    srv.wait_kind("ready", 60)
    win = ctx.display.wait_window()
    wait_for(lambda: srv.value("return frameText('rewritten');") == "přepsáno", 20, "the frame to rewrite itself")
    return prog, win


def scenario_drop_frames(ctx):
    """Drops on documents of the page that its own scripts do not guard (a
    sandboxed frame, a blank frame it edits, a frame rewritten by
    document.open()): nothing loads, nothing runs, nothing is edited."""
    cases = Cases(ctx, start_frames_page)
    srv = ctx.server
    markup = "<img src=x onerror=\"fetch('%s',{method:'POST',body:'{\\\"kind\\\":\\\"ran\\\"}'})\">vloženo" \
        % srv.url("/report")

    def on_frame(c, p, w, offer, label, frame, at, text):
        drag_and_check(c, p, w, offer, label, at, False, False)
        got = c.server.value("return frameText(%s);" % json.dumps(frame))
        check(got == text, "%s: the frame was edited: %r" % (label, got))

    try:
        for frame, at, text in FRAMES:
            for uri, name in ((srv.url("/s/dropped"), "own-origin"), (ATTACK, "javascript"),
                              (ctx.second.url("/dropped"), "foreign")):
                cases.run(on_frame, offers(uri)["browser"], "%s on the %s frame" % (name, frame), frame, at, text)
            cases.run(on_frame, {"text/html": markup, "text/plain": "vloženo"}, "markup on the %s frame" % frame,
                      frame, at, text)
            listed = "%s\r\n# odkaz\r\n%s\r\n" % (srv.url("/s/dropped"), ATTACK)
            cases.run(on_frame, {"text/uri-list": listed}, "a list on the %s frame" % frame, frame, at, text)
            files = [t for t in drop_targets(ctx) if t[1] == "file"][0][0]
            cases.run(on_frame, {"text/uri-list": files + "\r\n"}, "a file on the %s frame" % frame, frame, at, text)
        time.sleep(2)
        cases.run(lambda c, p, w: assert_nothing_happened(c, p, "at the end", 0))
    finally:
        cases.finish()


# ------------------------------------------------------------------ addresses in other forms

# Where WebKit performs a drop itself, loading the address in the top frame:
# a frame sandboxed without scripts (the guard script does not run there),
# and a zone of the page whose drop listener only stops the event on its way
# up (the guard script's listener on the window never hears of it).
FORMS_PAGE_HTML = (
    "<iframe id='sandboxed' sandbox srcdoc='<p style=\"font-size:40px\">písek</p>'"
    " style='position:fixed;left:260px;top:40px;width:300px;height:150px'></iframe>"
    "<div id='stopper' style='position:fixed;left:0;top:0;width:200px;height:100%;background:#dcb'>zastavuje</div>")

FORMS_PAGE_JS = READY_JS + r"""
  window.dragsSeen = 0;
  window.addEventListener('dragenter', function () { window.dragsSeen++; }, true);
  var stopper = document.getElementById('stopper');
  stopper.addEventListener('dragover', function (e) { e.preventDefault(); });
  stopper.addEventListener('drop', function (e) { e.stopPropagation(); });"""


def address_forms(ctx):
    """(text, name): the page's own address with a query a dropping program
    chose, written in forms the URL standard reads as that address."""
    port = ctx.server.port
    return [
        ("https://localhost:%d/s/dr\ropped?x=cr" % port, "CR inside"),
        ("https://localhost:%d/s/dropped?x=l\nf" % port, "LF inside"),
        ("https://local\thost:%d/s/dropped?x=tab" % port, "TAB in the host"),
        ("https:\\\\localhost:%d\\s\\dropped?x=backslash" % port, "backslashes"),
        ("https:localhost:%d/s/dropped?x=noslash" % port, "no slashes"),
        ("HTTPS://LOCALHOST:%d/s/./x/../dropped?x=dots" % port, "capitals and dots"),
        ("https://local%%68ost:%d/s/%%64ropped?x=percent" % port, "percent-encoded"),
        ("https://user@localhost:%d/s/dropped?x=userinfo" % port, "user information"),
        ("\x01 https://localhost:%d/s/dropped?x=controls\x7f" % port, "controls around"),
        ("https://localhost:%d/s/dropped?x=\u010d" % port, "UTF-8 in the query"),
    ]


def start_forms_page(ctx):
    srv = ctx.server
    srv.pages["/s/main"] = page(FORMS_PAGE_JS, FORMS_PAGE_HTML)
    srv.pages["/s/dropped"] = page("report({kind: 'ran', url: location.href});")
    prog = ctx.program(ini=INI)
    prog.start()
    srv.wait_kind("ready", 60)
    return prog, ctx.display.wait_window()


def scenario_drop_forms(ctx):
    """The page's own address, with a query another program chose, dropped in
    forms the URL standard reads as it (a CR or TAB inside, backslashes, no
    slashes, percent-encoding, controls around it) where WebKit performs the
    drop itself: it never loads, neither as a list of addresses nor as a
    browser's link."""
    cases = Cases(ctx, start_forms_page)
    srv = ctx.server

    def dropped_on(c, p, w, offer, label, at):
        c.server.value("window.marker = %s; return 1;" % json.dumps(label))
        drag_and_check(c, p, w, offer, label, at, False, False)
        check(c.server.value("return window.marker;") == label, "%s: the page was loaded again" % label)

    # Both places and both kinds of data for the forms that broke the guard;
    # one of each for the rest (each drop is a real drag and takes seconds).
    everywhere = ("CR inside", "TAB in the host", "backslashes")
    places = (("the sandboxed frame", (400, 110)), ("the zone that stops the drop", (100, 300)))
    try:
        for i, (text, name) in enumerate(address_forms(ctx)):
            for where, at in places if name in everywhere else (places[i % 2],):
                cases.run(dropped_on, {"text/uri-list": text + "\r\n"}, "%s on %s" % (name, where), at)
            if name in everywhere:
                cases.run(dropped_on, {"_NETSCAPE_URL": text + "\nodkaz"}, "%s as a link" % name, (100, 300))
        time.sleep(2)
        cases.run(lambda c, p, w: assert_nothing_happened(c, p, "at the end", 0))
        check(not srv.requested("/s/dropped"), "a dropped address was loaded")
    finally:
        cases.finish()


# ------------------------------------------------------------------ paste

PASTE_PAGE_HTML = ("<div id='editor' contenteditable style='position:fixed;left:40px;top:120px;width:500px;"
                   "height:200px;background:#fff'>piš</div>")


def clipboard_owner(ctx, offer):
    """Another program that owns the clipboard and the primary selection with
    `offer` (target name: text); wait for its "ready"."""
    return Helper(os.path.join(os.path.dirname(os.path.abspath(__file__)), "selection_owner.py"),
                  [json.dumps(offer)], ctx.display.env, ctx.work, "selection-owner")


def paste_into(ctx, win, x, y):
    """A click at (x, y) of the window, then a paste of the primary selection
    (the middle button) and one of the clipboard (Ctrl+V)."""
    wx, wy = ctx.display.position(win)
    d = ctx.display
    d.xdotool("mousemove", str(wx + x), str(wy + y))
    d.xdotool("click", "1")
    time.sleep(0.5)
    d.xdotool("click", "2")
    time.sleep(1)
    d.xdotool("key", "ctrl+v")
    time.sleep(1.5)


def scenario_paste(ctx):
    """Markup another program offers on the clipboard and as the primary
    selection, pasted into an editable part of the page with Ctrl+V and the
    middle button: no script in it runs, and clicking a link it brought
    runs or loads nothing."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS, PASTE_PAGE_HTML)
    srv.pages["/s/dropped"] = page("report({kind: 'ran', url: location.href});")
    ctx.second.pages["/dropped"] = page("report({kind: 'ran'});")
    ran = "fetch('%s',{method:'POST',body:'{\"kind\":\"ran\"}'})" % srv.url("/report")
    markup = ("<a id='evil' style='font-size:40px' href=\"%s\">odkaz</a>"
              "<img src='x' onerror=\"%s\"><svg onload=\"%s\"></svg>"
              "<a id='away' style='font-size:40px' href='%s'>jinam</a>"
              % (ATTACK, ran.replace('"', "&quot;"), ran.replace('"', "&quot;"), srv.url("/s/dropped")))
    offer = {"text/html": markup, "text/plain": ATTACK}
    owner = clipboard_owner(ctx, offer)
    prog = ctx.program(ini=INI)
    try:
        owner.wait_answer("ready", 30, "the selection owner")
        prog.start()
        srv.wait_kind("ready", 60)
        win = ctx.display.wait_window()
        wx, wy = ctx.display.position(win)
        d = ctx.display
        mark = len(prog.output())
        paste_into(ctx, win, 300, 200)
        pasted = srv.value("return document.getElementById('editor').innerHTML;")
        check("piš" in pasted and "jinam" in pasted, "nothing was pasted: %r" % pasted)
        for link in ("evil", "away"):
            box = srv.value("var a = document.getElementById(%s); if (!a) return null;"
                            " var r = a.getBoundingClientRect(); return [r.left + 5, r.top + r.height / 2];"
                            % json.dumps(link))
            if box:
                for mods in ((), ("ctrl",), ("shift",)):
                    d.xdotool("mousemove", str(wx + int(box[0])), str(wy + int(box[1])))
                    for m in mods:
                        d.xdotool("keydown", m)
                    d.xdotool("click", "1")
                    for m in mods:
                        d.xdotool("keyup", m)
                    time.sleep(1)
        time.sleep(1)
        assert_nothing_happened(ctx, prog, "paste", mark)
    finally:
        prog.stop()
        owner.close()


# ------------------------------------------------------------------ failed loads

def scenario_failed_load(ctx):
    """A load of the top frame that fails never leaves the window on an error
    page (a frameless window would have no way out): a failed navigation of
    the page leaves the page as it was; a page that cannot be reached at the
    start is tried again until it comes."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    srv.pages["/s/broken"] = "CLOSE"
    prog = ctx.program(ini=INI)
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        ctx.display.wait_window()
        srv.value("window.marker = 'failed'; return 1;")
        srv.send_js("location.href = '/s/broken';")
        wait_for(lambda: srv.requested("/s/broken"), 20, "the failing load")
        time.sleep(3)
        got = srv.value("return [location.pathname, window.marker, await api().get_token()];", 30)
        check(got == ["/s/main", "failed", "TOK1"], "the page did not stay: %r" % got)
    finally:
        prog.stop()
    srv.reports.clear()
    srv.pages["/s/main"] = "CLOSE"
    prog.start()
    try:
        wait_for(lambda: srv.requested("/s/main"), 30, "the first load")
        time.sleep(2)
        srv.pages["/s/main"] = page(READY_JS)
        srv.wait_kind("ready", 60)
        got = srv.value("return [location.pathname, await api().get_token()];", 30)
        check(got == ["/s/main", "TOK1"], "the page did not come: %r" % got)
    finally:
        prog.stop()

def web_processes(pid):
    """Process ids of the WebKit web processes below pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == pid and b"WebKitWebProcess" in cmd:
            found.append(int(entry))
    return found


def scenario_web_process_gone(ctx):
    """The process that shows the page ends (a crash, the memory killer): the
    window does not stay white; the page comes back with its bridge."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    prog = ctx.program(ini=INI)
    prog.start()
    try:
        srv.wait_kind("ready", 60)
        ctx.display.wait_window()
        pids = wait_for(lambda: web_processes(prog.proc.pid), 20, "the web process")
        srv.reports.clear()
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        srv.wait_kind("ready", 60)
        got = srv.value("return [location.pathname, await api().get_token()];", 30)
        check(got == ["/s/main", "TOK1"], "the page did not come back: %r" % got)
    finally:
        prog.stop()


SCENARIOS = {
    "drop": scenario_drop,
    "drop_zones": scenario_drop_zones,
    "drop_frames": scenario_drop_frames,
    "drop_forms": scenario_drop_forms,
    "paste": scenario_paste,
    "failed_load": scenario_failed_load,
    "web_process_gone": scenario_web_process_gone,
    "top_frame": scenario_top_frame,
    "preconnect": scenario_preconnect,
    "pdf": scenario_pdf,
}


def main(scenarios=None, script=__file__, prefix="lumra-drop-", options=("--drag-source",)):
    """Runs the scenario named on the command line, of `scenarios` (this
    file's by default; another test file passes its own, its path and the
    options its scenarios need)."""
    scenarios = scenarios or SCENARIOS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    for option in options:
        parser.add_argument(option, required=True)
    parser.add_argument("scenario", choices=sorted(scenarios))
    args = parser.parse_args()

    code = reexec_under_bus(script)
    if code is not None:
        return code

    def body(work, display, server, cert, key):
        second = PageServer(cert, key, {})
        try:
            ctx = Context(args, work, display, server, cert)
            ctx.second = second
            scenarios[args.scenario](ctx)
        finally:
            second.close()

    return run_in_display(prefix, args.scenario, body)


if __name__ == "__main__":
    sys.exit(main())
