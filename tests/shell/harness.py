"""Pieces shared by the window tests: a display with a window manager, the
https test server with its own certificate, and the program under test.

Only the Python standard library and the Debian tools named in scripts/deps.sh
(Xvfb, openbox, xdotool, ImageMagick, openssl) are used."""

import http.server
import json
import os
import shutil
import signal
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


# --------------------------------------------------------------- a run

def reexec_under_bus(script):
    """Runs `script` again with the same arguments on a private D-Bus session
    bus unless this process already runs on one; answers that run's exit
    code, or None inside it."""
    if os.environ.get("LUMRA_SHELL_TEST_BUS") == "1":
        return None
    env = dict(os.environ, LUMRA_SHELL_TEST_BUS="1")
    cmd = ["dbus-run-session", "--", sys.executable, os.path.abspath(script)] + sys.argv[1:]
    return subprocess.run(cmd, env=env).returncode


def run_in_display(prefix, label, body):
    """Calls body(work, display, server, cert, key) with a fresh work folder,
    its certificate, a page server and a display; on a TestFailure prints it
    and what the program printed, then PASSED or FAILED with `label`.
    Answers the exit code: 0 when the body passed."""
    work = tempfile.mkdtemp(prefix=prefix)
    ok = False
    try:
        cert, key = make_certificate(work)
        server = PageServer(cert, key, {})
        try:
            with Display(work) as display:
                body(work, display, server, cert, key)
                ok = True
        finally:
            server.close()
    except TestFailure as e:
        print("FAILED:", e)
        for name in sorted(os.listdir(work)):
            if name.startswith(("stdout-", "stderr-", "helper-")):
                print("---", name)
                with open(os.path.join(work, name), encoding="utf-8", errors="replace") as f:
                    print(f.read())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASSED" if ok else "FAILED", label)
    return 0 if ok else 1


# --------------------------------------------------------------- display

class Display:
    """Xvfb on a free display number (chosen by Xvfb itself) plus openbox."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.procs = []
        self.env = dict(os.environ)

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
             "-auth", "/dev/null"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise TestFailure("Xvfb did not report a display")
                number += chunk
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["GDK_BACKEND"] = "x11"
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        # openbox announces itself on the root window once it manages windows.
        deadline = time.time() + 10
        while time.time() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True) if shutil.which("xprop") else None
            if out is None or "window id" in out.stdout:
                # The check window comes early in openbox's start; its list of
                # supported hints comes when it is ready to manage windows.
                hints = subprocess.run(["xprop", "-root", "_NET_SUPPORTED"], env=self.env,
                                       capture_output=True, text=True)
                if "_NET_WM_STATE_MAXIMIZED" in hints.stdout:
                    break
            time.sleep(0.05)
        if out is None:
            time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def xdotool(self, *args, check_rc=True):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)
        if check_rc and r.returncode != 0:
            raise TestFailure("xdotool %s failed: %s" % (" ".join(args), r.stderr.strip()))
        return r.stdout.strip()

    def windows(self, name="^Lumra$"):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.env,
                           capture_output=True, text=True, timeout=30)
        return [w for w in r.stdout.split() if w]

    def wait_window(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.windows()
            if found:
                return found[0]
            time.sleep(0.1)
        raise TestFailure("the window did not appear")

    def _geometry_values(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def geometry(self, window):
        values = self._geometry_values(window)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def position(self, window):
        values = self._geometry_values(window)
        return int(values["X"]), int(values["Y"])

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --------------------------------------------------------------- helpers

class Helper:
    """A helper program of the tests (a drag source, a clipboard owner). It
    answers on a pipe of its own, whose descriptor it gets as its first
    argument; its standard output and error go to a file in the work folder,
    so no library's warning (GTK's accessibility bus, a deprecation) is ever
    read as its answer."""

    def __init__(self, script, args, env, work, name):
        self.log_path = os.path.join(work, "helper-%s.txt" % name)
        read_fd, write_fd = os.pipe()
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen([sys.executable, script, str(write_fd)] + list(args), env=env,
                                         pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(write_fd)
        self.pipe = os.fdopen(read_fd, "r", encoding="utf-8")
        self.answers = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.pipe:
            with self.cond:
                self.answers.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.answers.append(None)  # the helper closed its end
            self.cond.notify_all()

    def wait_answer(self, want, timeout=30, what="the helper"):
        """Waits until the helper answered `want`; a TestFailure naming what
        it said and printed when it ends or the time runs out first."""
        deadline = time.time() + timeout
        with self.cond:
            while want not in self.answers:
                left = deadline - time.time()
                if None in self.answers or left <= 0:
                    break
                self.cond.wait(left)
            if want in self.answers:
                return
        self.close()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            printed = f.read()[-2000:]
        raise TestFailure("%s did not answer %r; it answered %r and printed:\n%s"
                          % (what, want, [a for a in self.answers if a is not None], printed))

    def said(self):
        with self.cond:
            return [a for a in self.answers if a is not None]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def answer_channel(argv):
    """In a helper: the function that answers the test on the descriptor
    named by argv[1], and the remaining arguments."""
    channel = os.fdopen(int(argv[1]), "w", encoding="utf-8")

    def answer(text):
        channel.write(text + "\n")
        channel.flush()

    return answer, argv[2:]


# --------------------------------------------------------------- server

def make_certificate(workdir):
    key = os.path.join(workdir, "key.pem")
    cert = os.path.join(workdir, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def send_page(handler, page):
    """Answers with a page text, or a dict of its body and its own headers
    (a file to download)."""
    headers = {"Content-Type": "text/html; charset=utf-8"}
    if isinstance(page, dict):
        headers.update(page.get("headers", {}))
        page = page["body"]
    body = page.encode("utf-8")
    handler.send_response(200)
    for name, value in headers.items():
        handler.send_header(name, value)
    handler.send_header("Cache-Control", "no-store")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


class PageServer:
    """An https server on 127.0.0.1 that serves pages from a dict and collects
    the reports the pages POST to /report."""

    def __init__(self, cert, key, pages):
        self.pages = pages
        self.reports = []
        self.requests = []
        self.commands = []
        self.next_id = 0
        self.cond = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                with outer.cond:
                    outer.requests.append(path)
                    outer.cond.notify_all()
                if path == "/next":
                    # The page polls for its next script; answering at once
                    # keeps a page that goes away from taking a script with it.
                    with outer.cond:
                        command = outer.commands.pop(0) if outer.commands else None
                    body = json.dumps(command).encode() if command else b"null"
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Cache-Control", "no-store")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                page = outer.pages.get(path)
                if callable(page):
                    # The test answers itself (a stalled or slow answer).
                    page(self)
                    return
                if isinstance(page, str) and page.startswith("REDIRECT "):
                    self.send_response(302)
                    self.send_header("Location", page[len("REDIRECT "):])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if page == "CLOSE":
                    # No answer at all: the connection ends, as when the server is gone.
                    self.close_connection = True
                    return
                if page is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                send_page(self, page)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                data = self.rfile.read(length)
                try:
                    report = json.loads(data.decode("utf-8"))
                except ValueError:
                    report = {"unparsed": data.decode("utf-8", "replace")}
                with outer.cond:
                    outer.reports.append(report)
                    outer.cond.notify_all()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def do_OPTIONS(self):
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Access-Control-Allow-Methods", "POST")
                self.end_headers()

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path, host="localhost"):
        return "https://%s:%d%s" % (host, self.port, path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def wait_report(self, predicate, timeout=30, what="a report"):
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for r in self.reports:
                    if predicate(r):
                        return r
                left = deadline - time.time()
                if left <= 0:
                    raise TestFailure("no %s from the page; got %r" % (what, self.reports[-5:]))
                self.cond.wait(left)

    def wait_kind(self, kind, timeout=30):
        return self.wait_report(lambda r: r.get("kind") == kind, timeout, "report %r" % kind)

    def run_js(self, code, timeout=30):
        """Runs the body of an async function in the page (the page must call
        serve()) and returns {"ok": …, "value"/"error": …}."""
        with self.cond:
            self.next_id += 1
            ident = self.next_id
            self.commands.append({"id": ident, "js": code})
            self.cond.notify_all()
        return self.wait_report(lambda r: r.get("kind") == "result" and r.get("id") == ident, timeout,
                                "answer to %r" % code)

    def send_js(self, code):
        """Queues a script without waiting for its outcome (for calls that end the page)."""
        with self.cond:
            self.next_id += 1
            self.commands.append({"id": self.next_id, "js": code})
            self.cond.notify_all()

    def value(self, code, timeout=30):
        r = self.run_js(code, timeout)
        if not r.get("ok"):
            raise TestFailure("%r failed in the page: %s" % (code, r.get("error")))
        return r.get("value")

    def requested(self, path):
        with self.cond:
            return path in self.requests


# --------------------------------------------------------------- program

class Program:
    """The program under test in a folder of its own (Lumra.ini sits next to
    the executable), with its own LOCALAPPDATA."""

    def __init__(self, binary, workdir, display, page_url, cert, ini=None):
        self.folder = os.path.join(workdir, "app")
        os.makedirs(self.folder, exist_ok=True)
        self.exe = os.path.join(self.folder, "lumra")
        if not os.path.exists(self.exe):
            shutil.copy2(binary, self.exe)
        if ini is not None:
            with open(os.path.join(self.folder, "Lumra.ini"), "w", encoding="utf-8") as f:
                f.write(ini)
        self.appdata = os.path.join(workdir, "appdata")
        os.makedirs(self.appdata, exist_ok=True)
        home = os.path.join(workdir, "home")
        os.makedirs(home, exist_ok=True)
        self.env = dict(display.env)
        self.env.update({
            "LOCALAPPDATA": self.appdata,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "LUMRA_TEST_PAGE_URL": page_url,
            "LUMRA_TEST_PAGE_CERT": cert,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "NO_AT_BRIDGE": "1",
        })
        self.workdir = workdir
        self.runs = 0
        self.proc = None
        self.outputs = []
        self.error_outputs = []

    def start(self, *args, detach=False):
        self.runs += 1
        out_path = os.path.join(self.workdir, "stdout-%d.txt" % self.runs)
        err_path = os.path.join(self.workdir, "stderr-%d.txt" % self.runs)
        self.outputs.append(out_path)
        self.error_outputs.append(err_path)
        argv = [self.exe] + ([] if detach else ["--no-detach"]) + list(args)
        # The program's own messages go to standard output; the toolkit's
        # warnings go to standard error and are kept apart from them.
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            proc = subprocess.Popen(argv, env=self.env, stdout=out, stderr=err, cwd=self.folder,
                                    start_new_session=True)
        if not detach:
            self.proc = proc
        return proc

    @staticmethod
    def _read_all(paths):
        text = ""
        for p in paths:
            with open(p, "rb") as f:
                text += f.read().decode("utf-8", "replace")
        return text

    def output(self):
        """What the program printed on standard output: its own messages."""
        return self._read_all(self.outputs)

    def errors(self):
        """Standard error: start-up failures and whatever the libraries warn."""
        return self._read_all(self.error_outputs)

    def everything(self):
        return self.output() + self.errors()

    def wait_output(self, needle, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if needle in self.output():
                return
            time.sleep(0.05)
        raise TestFailure("the program did not print %r; it printed:\n%s" % (needle, self.output()[-3000:]))

    def wait_exit(self, proc=None, timeout=20):
        proc = proc or self.proc
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("the program did not end")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# --------------------------------------------------------------- database

TDS_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"


class Responder:
    """tests/tools/tds_responder.py as a child process: its port, its script
    (replaceable) and what it recorded."""

    def __init__(self, tool, work, script):
        self.record = os.path.join(work, "tds-record.jsonl")
        path = os.path.join(work, "tds-script.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(script, f)
        self.proc = subprocess.Popen([sys.executable, tool, path, self.record], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if not line.strip():
            raise TestFailure("the TDS responder did not start")
        self.port = int(line)
        self.address = "127.0.0.1,%d" % self.port

    def set_script(self, script):
        self.proc.stdin.write((json.dumps({"script": script}) + "\n").encode())
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().decode().strip()
        check(answer == "ok", "the responder refused the script: %s" % answer)

    def records(self, kind):
        out = []
        if os.path.exists(self.record):
            with open(self.record, encoding="utf-8") as f:
                for line in f:
                    if line.strip():
                        r = json.loads(line)
                        if r.get("kind") == kind:
                            out.append(r)
        return out

    def batches(self):
        return [r["sql"] for r in self.records("batch") if not r.get("driver")]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def odbc_environment(work):
    """The FreeTDS driver registered under the SQL Server driver's name, for
    the program's environment."""
    folder = os.path.join(work, "odbc")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "odbcinst.ini"), "w") as f:
        f.write("[ODBC Driver 18 for SQL Server]\nDescription=FreeTDS standing in for SQL Server\n"
                "Driver=%s\nUsageCount=1\n" % TDS_DRIVER)
    with open(os.path.join(folder, "odbc.ini"), "w") as f:
        f.write("")
    with open(os.path.join(folder, "freetds.conf"), "w") as f:
        f.write("[global]\n\ttds version = 7.4\n\tclient charset = UTF-8\n")
    return {"ODBCSYSINI": folder, "ODBCINSTINI": "odbcinst.ini", "ODBCINI": os.path.join(folder, "odbc.ini"),
            "FREETDSCONF": os.path.join(folder, "freetds.conf"), "TDSVER": "7.4"}


# --------------------------------------------------------------- pages

REPORT_JS = r"""
// A request cut by a refused navigation may never settle; give up on it.
function fetchWithin(url, options, ms) {
  var controller = new AbortController();
  var timer = setTimeout(function () { controller.abort(); }, ms);
  options.signal = controller.signal;
  return fetch(url, options).finally(function () { clearTimeout(timer); });
}
function report(obj) {
  return fetchWithin('/report', {method: 'POST', body: JSON.stringify(obj)}, 3000).catch(function () {});
}
function outcome(promise) {
  return promise.then(function (v) { return {ok: true, value: v}; },
                      function (e) { return {ok: false, error: String(e)}; });
}
function whenBridge(fn) {
  if (window.pywebview) fn(); else window.addEventListener('pywebviewready', fn);
}
var api = function () { return window.pywebview.api; };
// Runs what the test sends, one script at a time, and posts each outcome.
async function serve() {
  for (;;) {
    var command;
    try {
      command = await (await fetchWithin('/next', {cache: 'no-store'}, 5000)).json();
    } catch (e) {
      command = null;
    }
    if (!command) {
      await new Promise(function (r) { setTimeout(r, 25); });
      continue;
    }
    var result = {kind: 'result', id: command.id};
    try {
      var fn = new Function('return (async function () {' + command.js + '})();');
      result.value = await fn();
      result.ok = true;
    } catch (e) {
      result.ok = false;
      result.error = String(e);
    }
    if (result.value === undefined) result.value = '(undefined)';
    await report(result);
  }
}
"""


def page(body_js, extra_html=""):
    return ("<!doctype html><html><head><meta charset='utf-8'><title>test</title>"
            "<style>body{margin:0;font:16px sans-serif;background:#eef3fa}"
            "#messages{padding:12px}</style></head>"
            "<body><div id='messages'><div class='msg'>Lumra test page</div></div>%s"
            "<script>%s\n%s</script></body></html>" % (extra_html, REPORT_JS, body_js))
