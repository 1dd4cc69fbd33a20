#!/usr/bin/env python3
"""Window tests of markup pasted from another program into an editable part
of the page: markup that changes shape when parsed again brings nothing the
cleaner refuses; what office programs put on the clipboard arrives with its
text, tables, inline styles and pictures; a paste is one step of the page's
undo and the page hears it.

Usage: run_paste_test.py --binary PATH --artifacts DIR --drag-source PATH SCENARIO"""

import base64
import json
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clipboard_samples as samples  # noqa: E402
import run_drop_test  # noqa: E402
from harness import check, page  # noqa: E402
from run_drop_test import Listener, clipboard_owner, paste_into  # noqa: E402
from run_shell_test import READY_JS  # noqa: E402

INI = "[lumra]\ntoken=TOK1\nauth=sql\n"

# The page counts the input events of its editor, as an editor that saves
# or counts what is typed does.
EDITOR_JS = READY_JS + r"""
  window.inputs = 0;
  document.getElementById('editor').addEventListener('input', function () { window.inputs++; });"""
EDITOR_HTML = ("<div id='editor' contenteditable style='position:fixed;left:40px;top:120px;width:700px;"
               "height:500px;overflow:auto;background:#fff'>piš</div>")

# What the page holds after a paste: its text, its elements, the attributes
# that name a host or run a script, and its tables, styles and pictures.
STATE_JS = r"""
  var ed = document.getElementById('editor'), host = %s;
  var refused = ['script', 'style', 'link', 'meta', 'base', 'iframe', 'frame', 'frameset', 'object', 'embed',
                 'noscript', 'noembed', 'noframes', 'xmp', 'plaintext', 'template', 'set', 'animate'];
  var bad = [];
  ed.querySelectorAll('*').forEach(function (el) {
    if (refused.indexOf(el.localName) >= 0) bad.push('<' + el.localName + '>');
    for (var i = 0; i < el.attributes.length; i++) {
      var a = el.attributes[i];
      var address = host && a.value.indexOf(host) >= 0 && a.name !== 'title' && a.name !== 'alt';
      if (/^on/i.test(a.name) || address) bad.push(el.localName + ' ' + a.name + '=' + a.value);
    }
  });
  return {
    html: ed.innerHTML, text: ed.textContent, bad: bad, inputs: window.inputs,
    tables: Array.prototype.map.call(ed.querySelectorAll('table'), function (t) {
      return Array.prototype.map.call(t.rows, function (r) {
        return Array.prototype.map.call(r.cells, function (c) { return c.textContent.trim(); });
      });
    }),
    styles: Array.prototype.map.call(ed.querySelectorAll('[style]'), function (el) {
      var props = {};
      for (var i = 0; i < el.style.length; i++) props[el.style[i]] = el.style.getPropertyValue(el.style[i]);
      return {tag: el.localName, text: el.getAttribute('style'), props: props};
    }),
    pictures: Array.prototype.map.call(ed.querySelectorAll('img'), function (img) {
      return {src: img.getAttribute('src') || '', width: img.naturalWidth, complete: img.complete};
    }),
    bold: Array.prototype.map.call(ed.querySelectorAll('b, strong'), function (b) { return b.textContent; })
  };"""


def start_editor(ctx, js=EDITOR_JS, html=EDITOR_HTML):
    srv = ctx.server
    srv.pages["/s/main"] = page(js, html)
    srv.pages["/s/odkaz"] = page("report({kind: 'ran', url: location.href});")
    prog = ctx.program(ini=INI)
    prog.start()
    srv.wait_kind("ready", 60)
    return prog, ctx.display.wait_window()


def handlers_ran(srv):
    """The failure to report when a pasted handler ran, or None."""
    ran = [r for r in srv.reports if r.get("kind") == "ran"]
    return "a pasted handler ran: %r" % ran if ran else None


WEBKIT_DATA = "org.webkitgtk.WebKit.custom-pasteboard-data"


def webkit_string(text):
    if text is None:
        return struct.pack("<I", 0xFFFFFFFF)
    try:
        return struct.pack("<IB", len(text), 1) + text.encode("latin-1")
    except UnicodeEncodeError:
        units = text.encode("utf-16-le")
        return struct.pack("<IB", len(units) // 2, 0) + units


def marked(origin, offer):
    """`offer` as a WebKit page of `origin` puts it on the clipboard: beside
    the types, WebKit's own record of them with the page's origin (any
    program can write it). WebKit hands markup so marked to a page of that
    origin as it is, without the normalisation it gives markup from other
    programs."""
    data = struct.pack("<I", 1) + webkit_string(origin)
    data += struct.pack("<Q", 2) + webkit_string("text/plain") + webkit_string(None)
    data += webkit_string("text/html") + webkit_string(offer["text/html"])
    data += struct.pack("<Q", 2) + webkit_string("text/html") + webkit_string("text/plain")
    return dict(offer, **{WEBKIT_DATA: {"base64": base64.b64encode(data).decode()}})


def offers_of(ctx, offer):
    """The same markup as another program offers it and marked with the
    page's own origin: [(label, offer)]."""
    return [("", offer), (" (marked as the page's own)", marked(ctx.server.url(""), offer))]


def paste(ctx, win, offer, both=False, y=200, editor="document.getElementById('editor')"):
    """Another program offers `offer` on the clipboard and as the primary
    selection; the editor (a script expression) is emptied, then it is
    pasted at (300, y) with Ctrl+V (and first with the middle button when
    `both`)."""
    srv = ctx.server
    owner = clipboard_owner(ctx, offer)
    try:
        owner.wait_answer("ready", 30, "the selection owner")
        srv.value("%s.innerHTML = ''; window.inputs = 0; return 1;" % editor)
        if both:
            paste_into(ctx, win, 300, y)
        else:
            wx, wy = ctx.display.position(win)
            ctx.display.xdotool("mousemove", str(wx + 300), str(wy + y))
            ctx.display.xdotool("click", "1")
            time.sleep(0.5)
            ctx.display.xdotool("key", "ctrl+v")
            # The page hears a paste as input; one that brings nothing is
            # waited for a little longer.
            deadline = time.time() + 3
            while time.time() < deadline and not srv.value("return window.inputs;"):
                time.sleep(0.1)
            time.sleep(0.3)
    finally:
        owner.close()


def state(ctx, host=""):
    return ctx.server.value(STATE_JS % json.dumps(host))


# ------------------------------------------------------------------ markup that changes shape

# Markup that the HTML parser builds one way when it is parsed the first time
# and another when the serialised result is parsed again (mutation XSS): a
# raw-text element that a nested form, a table's foster parenting or a
# MathML text point moves between namespaces, the scripting flag (noscript),
# a closing p that leaves SVG. `{load}` is where the hidden payload goes.
MUTATIONS = [
    ("form, mglyph, xmp", "mutace 0<form><math><mtext></form><form><mglyph><xmp></math>{load}"),
    ("form, mglyph, noembed", "<form><math><mtext></form><form><mglyph><noembed></math>{load}"),
    ("form, mglyph, noframes", "<form><math><mtext></form><form><mglyph><noframes></math>{load}"),
    ("form, mglyph, plaintext", "<form><math><mtext></form><form><mglyph><plaintext></math>{load}"),
    ("form, malignmark, xmp", "<form><math><mtext></form><form><malignmark><xmp></math>{load}"),
    ("table, mglyph, xmp", "<math><mtext><table><mglyph><xmp></math>{load}"),
    ("table, malignmark, noframes", "<math><mtext><table><malignmark><noframes></math>{load}"),
    ("table, mglyph, plaintext", "<math><mtext><table><mglyph><plaintext></math>{load}"),
    ("noscript", "<noscript><p title=\"</noscript>{load}\">"),
    ("svg, p, style", "<svg></p><style><a id=\"</style>{load}\">"),
    ("annotation-xml, style",
     "<math><annotation-xml encoding=\"text/html\"><style>{load}</style></annotation-xml></math>"),
    ("select, template", "<select><template><xmp></template></select>{load}"),
]

# What the hidden part loads from the refused host.
LOADS = [
    "<img src='{u}.png' onerror=\"report({{kind:'ran'}})\">",
    "<svg width='10' height='10'><image href='{u}.svg.png' width='10' height='10'></image></svg>",
    "<video poster='{u}.poster.png'></video>",
    "<table background='{u}.bg.png'><tr><td>t</td></tr></table>",
    "<iframe src='{u}.frame'></iframe>",
    "<div style=\"background-image:url('{u}.style.png')\">s</div>",
]


def scenario_paste_mutations(ctx):
    """Markup that changes shape when parsed a second time, pasted for real
    from another program, also marked as the page's own so that it reaches
    the cleaner as it is: no element or attribute the cleaner refuses
    reaches the page, nothing loads from a refused host, no handler runs;
    what cannot be inserted as judged arrives as text."""
    srv = ctx.server
    foreign = Listener()
    failures = []
    try:
        host = "127.0.0.1:%d" % foreign.port
        prog, win = start_editor(ctx)
        try:
            for i, (label, shell) in enumerate(MUTATIONS):
                load = LOADS[i % len(LOADS)].format(u="https://%s/m%d" % (host, i))
                markup = shell.format(load=load)
                text = "mutace %d" % i
                # From another program WebKit normalises the markup before the
                # page sees it; marked as the page's own it reaches the cleaner
                # as it is. The example goes both ways and with both
                # buttons, the rest as the page's own with Ctrl+V.
                offers = offers_of(ctx, {"text/html": markup, "text/plain": text})
                for how, offer in (offers if i == 0 else offers[1:]):
                    before = foreign.connections
                    paste(ctx, win, offer, both=i == 0)
                    time.sleep(0.5)
                    got = state(ctx, host)
                    problems = list(got["bad"])
                    if foreign.connections != before:
                        problems.append("%d connection(s) to the refused host" % (foreign.connections - before))
                    # What cannot go in as judged still goes in, as text.
                    if i == 0 and text not in got["text"]:
                        problems.append("its text did not arrive")
                    if problems:
                        failures.append("%s%s: %s\n      pasted: %r\n      page: %r"
                                        % (label, how, "; ".join(problems), markup, got["html"][:400]))
            if handlers_ran(srv):
                failures.append(handlers_ran(srv))
        finally:
            prog.stop()
    finally:
        foreign.close()
    check(not failures, "%d of %d pastes brought what the cleaner refuses:\n  %s"
          % (len(failures), len(MUTATIONS) + 1, "\n  ".join(failures)))


# ------------------------------------------------------------------ office programs

def styled(got, tag, prop, value):
    """Elements `tag` whose inline style WebKit reads with `prop` as `value`."""
    return [st for st in got["styles"] if st["tag"] == tag and st["props"].get(prop) == value]


def check_calc(got, own):
    problems = []
    if got["tables"] != [[["Položka", "1\u00a0234,50"], ["00123", "7"]]]:
        problems.append("the table is %r" % got["tables"])
    if len(styled(got, "td", "border-top-style", "solid")) != 2:
        problems.append("the cells' borders were lost: %r" % got["styles"])
    return problems


def check_excel(got, own):
    problems = []
    rows = got["tables"][0] if got["tables"] else []
    if rows[:2] != [["00123", "45"], ["1 234,00 Kč", "3,50"]]:
        problems.append("the table is %r" % got["tables"])
    if not styled(got, "td", "width", "48pt") or not styled(got, "table", "width", "96pt"):
        problems.append("the cells' and the table's style were lost: %r" % got["styles"])
    # What WebKit does not read stays for a program the cells are pasted on
    # to: a number format with a backslash beside the cell's width.
    if own and not [st for st in styled(got, "td", "width", "48pt") if 'mso-number-format:"\\@"' in st["text"]]:
        problems.append("the cell's number format was lost: %r" % got["styles"])
    return problems


def check_picture(got, own=False):
    good = [p for p in got["pictures"] if p["src"] == samples.PICTURE and p["width"] == 2]
    return [] if len(good) == 1 else ["the picture did not arrive whole: %r" % got["pictures"]]


def check_writer(got, own):
    problems = check_picture(got)
    if "Odstavec" not in got["text"] or "obrázek" not in got["text"] or got["bold"] != ["tučně"]:
        problems.append("the text is %r, bold %r" % (got["text"], got["bold"]))
    if len(styled(got, "p", "margin-bottom", "0cm")) != 2:
        problems.append("the paragraphs' style was lost: %r" % got["styles"])
    return problems


def check_word(got, own):
    problems = []
    for text in ("Dobrý den,", "sdělujeme", "položka"):
        if text not in got["text"]:
            problems.append("%r is missing from %r" % (text, got["text"]))
    if got["bold"] != ["výsledek"]:
        problems.append("bold: %r" % got["bold"])
    if got["tables"] != [[["buňka"]]]:
        problems.append("the table is %r" % got["tables"])
    if not styled(got, "p", "font-family", "Calibri, sans-serif"):
        problems.append("the paragraph's font was lost: %r" % got["styles"])
    if not styled(got, "td", "border-top-style", "solid"):
        problems.append("the cell's border was lost: %r" % got["styles"])
    return problems


BROWSER_PICTURE = "<meta charset='utf-8'><img src=\"%s\" alt=\"obrázek\"/>" % samples.PICTURE

OFFICE = [
    ("LibreOffice Calc", samples.CALC, "Položka\t1 234,50\n00123\t7\n", check_calc),
    ("Excel", samples.EXCEL, "00123\t45\n1 234,00 Kč\t3,50\n", check_excel),
    ("LibreOffice Writer", samples.WRITER, "Odstavec tučně\nobrázek\n", check_writer),
    ("Word", samples.WORD, "Dobrý den,\n   sdělujeme výsledek\n·       položka\nbuňka\n", check_word),
    ("a browser's picture", BROWSER_PICTURE, "", check_picture),
]


def scenario_paste_office(ctx):
    """What office programs and browsers put on the clipboard, pasted with
    Ctrl+V: spreadsheets arrive with their cells, tables and inline styles
    (number formats with backslashes among them), documents with their text,
    bold, paragraph and cell styles, pictures given as data: addresses whole;
    the page hears each paste as input."""
    failures = []
    prog, win = start_editor(ctx)
    try:
        for label, markup, text, judge in OFFICE:
            for how, offer in offers_of(ctx, {"text/html": markup, "text/plain": text}):
                paste(ctx, win, offer)
                # A picture is decoded a little after it is inserted.
                time.sleep(0.5)
                got = state(ctx)
                problems = judge(got, bool(how)) + list(got["bad"])
                if got["inputs"] < 1:
                    problems.append("the page heard no input")
                if problems:
                    failures.append("%s%s: %s\n      page: %r" % (label, how, "; ".join(problems), got["html"][:600]))
    finally:
        prog.stop()
    check(not failures, "%d of %d office pastes were damaged:\n  %s"
          % (len(failures), 2 * len(OFFICE), "\n  ".join(failures)))


# ------------------------------------------------------------------ undo

def scenario_paste_undo(ctx):
    """A paste of markup into a plain editable part of the page is one step
    of the page's undo (its own Undo and Redo, as an editor's buttons call
    them): undone, the part is as before; redone, the paste is back."""
    srv = ctx.server
    prog, win = start_editor(ctx)
    try:
        owner = clipboard_owner(ctx, {"text/html": "<p>vlo\u017eeno <b>tu\u010dn\u011b</b></p>",
                                      "text/plain": "vloženo tučně"})
        try:
            owner.wait_answer("ready", 30, "the selection owner")
            d = ctx.display
            wx, wy = d.position(win)
            d.xdotool("mousemove", str(wx + 300), str(wy + 200))
            d.xdotool("click", "1")
            time.sleep(0.5)
            d.xdotool("key", "ctrl+v")
            time.sleep(1.5)
        finally:
            owner.close()
        pasted = state(ctx)
        check("vloženo" in pasted["text"] and pasted["bold"] == ["tučně"], "nothing was pasted: %r" % pasted["html"])
        check(pasted["inputs"] >= 1, "the page heard no input")
        undone = srv.value("document.execCommand('undo'); return document.getElementById('editor').innerHTML;")
        check(undone == "piš", "the page's Undo did not undo the paste: %r" % undone)
        srv.value("document.execCommand('redo'); return 1;")
        redone = state(ctx)
        check("vloženo" in redone["text"] and redone["bold"] == ["tučně"],
              "the page's Redo did not paste again: %r" % redone["html"])
    finally:
        prog.stop()


# ------------------------------------------------------------------ editors in shadow trees

# Editors of a component, inside an open and a closed shadow tree: the paste
# event reaches the window from their host, which is not editable itself.
SHADOW_JS = READY_JS + r"""
  window.inputs = 0;
  window.editors = {};
  ['open', 'closed'].forEach(function (mode) {
    var root = document.getElementById(mode).attachShadow({mode: mode});
    root.innerHTML = "<div contenteditable style='width:700px;height:200px;background:#fff'>pi\u0161</div>";
    window.editors[mode] = root.firstChild;
    root.firstChild.addEventListener('input', function () { window.inputs++; });
  });"""
SHADOW_HTML = ("<div id='open' style='position:fixed;left:40px;top:120px'></div>"
               "<div id='closed' style='position:fixed;left:40px;top:360px'></div>")


def scenario_paste_shadow(ctx):
    """Markup pasted from another program into an editor that a component
    keeps in its shadow tree (open or closed) is judged as in any other
    editable part: nothing loads from a refused host, no handler runs, the
    text arrives and the page hears it; in an open tree, what is judged
    harmless (bold) stays."""
    srv = ctx.server
    foreign = Listener()
    failures = []
    try:
        host = "127.0.0.1:%d" % foreign.port
        markup = ("<p>vlo\u017eeno <b>tu\u010dn\u011b</b></p><img src='https://{h}/shadow.png'"
                  " onerror=\"report({{kind:'ran'}})\"><div style=\"background:url('https://{h}/bg.png')\">"
                  "pozadi</div>").format(h=host)
        prog, win = start_editor(ctx, SHADOW_JS, SHADOW_HTML)
        try:
            for mode, y in (("open", 200), ("closed", 440)):
                before = foreign.connections
                paste(ctx, win, {"text/html": markup, "text/plain": "vloženo tučně pozadi"}, y=y,
                      editor="window.editors." + mode)
                time.sleep(0.7)
                got = srv.value("var ed = window.editors.%s; return {html: ed.innerHTML, text: ed.textContent,"
                                " bold: Array.prototype.map.call(ed.querySelectorAll('b, strong'),"
                                " function (b) { return b.textContent; }), inputs: window.inputs};" % mode)
                problems = []
                if foreign.connections != before:
                    problems.append("%d connection(s) to the refused host" % (foreign.connections - before))
                if host in got["html"] or "onerror" in got["html"]:
                    problems.append("kept what the cleaner refuses")
                if "vloženo" not in got["text"]:
                    problems.append("its text did not arrive")
                if mode == "open" and got["bold"] != ["tučně"]:
                    problems.append("the bold text was lost")
                if got["inputs"] < 1:
                    problems.append("the page heard no input")
                if problems:
                    failures.append("%s shadow tree: %s\n      page: %r" % (mode, "; ".join(problems), got["html"][:400]))
            if handlers_ran(srv):
                failures.append(handlers_ran(srv))
        finally:
            prog.stop()
    finally:
        foreign.close()
    check(not failures, "\n  ".join(failures))


# ------------------------------------------------------------------ an editor of plain text

def scenario_paste_plain_editor(ctx):
    """An editable part that takes plain text only (contenteditable=
    "plaintext-only", as a chat's message box often is) gets a paste of
    markup as its text, as WebKit pastes it there: no element, and the page
    hears it."""
    srv = ctx.server
    prog, win = start_editor(ctx, html=EDITOR_HTML.replace("contenteditable", "contenteditable='plaintext-only'"))
    try:
        # Text as programs offer it beside the markup (GTK's text targets).
        text = "vloženo tučně"
        paste(ctx, win, {"text/html": "<p>vlo\u017eeno <b>tu\u010dn\u011b</b></p><img src='data:image/png;base64,AA=='>",
                         "text/plain;charset=utf-8": text, "UTF8_STRING": text})
        got = state(ctx)
        check("vloženo" in got["text"] and "tučně" in got["text"], "the text did not arrive: %r" % got["html"])
        check(srv.value("return document.getElementById('editor').children.length;") == 0,
              "markup went into an editor of plain text: %r" % got["html"])
        check(got["inputs"] >= 1, "the page heard no input")
    finally:
        prog.stop()


SCENARIOS = {
    "paste_mutations": scenario_paste_mutations,
    "paste_office": scenario_paste_office,
    "paste_undo": scenario_paste_undo,
    "paste_shadow": scenario_paste_shadow,
    "paste_plain_editor": scenario_paste_plain_editor,
}


if __name__ == "__main__":
    sys.exit(run_drop_test.main(SCENARIOS, __file__, "lumra-paste-"))
