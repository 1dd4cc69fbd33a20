#!/usr/bin/env python3
"""Window tests of how the window loads its page and when it loads it again:
a page still arriving while it is used, a server slow to give its first
answer, a page that takes longer than a minute, reloads that end, and a page
process that cannot start at all. Each counts what it measures (requests,
starts, the waits between them) and checks what the window says.

Usage: run_page_load_test.py --binary PATH --artifacts DIR --fail-preload PATH SCENARIO"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import REPORT_JS, TestFailure, check, page  # noqa: E402
import run_drop_test  # noqa: E402
from run_shell_test import READY_JS, wait_for  # noqa: E402

INI = "[lumra]\ntoken=TOK1\nauth=sql\n"


def requests_of(server, path):
    with server.cond:
        return sum(1 for p in server.requests if p == path)


class Streaming:
    """A page whose document keeps arriving: its head and the page's script
    at once, then a line every `every` seconds until `seconds` have passed,
    then its end. `delay` holds the whole answer back first."""

    def __init__(self, server, path, script, seconds, every=1.0, delay=0.0):
        self.server, self.script, self.seconds, self.every, self.delay = server, script, seconds, every, delay
        self.release = threading.Event()
        self.started = []  # time.monotonic() of each request
        self.ended = []
        server.pages[path] = self

    def __call__(self, handler):
        self.started.append(time.monotonic())
        if self.delay and self.release.wait(self.delay):
            return
        handler.send_response(200)
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        head = ("<!doctype html><html><head><meta charset='utf-8'><title>test</title></head><body>"
                "<div id='messages'><div class='msg'>Lumra test page</div></div>"
                "<script>%s\n%s</script>\n<!-- %s -->\n" % (REPORT_JS, self.script, "x" * 2048))
        try:
            handler.wfile.write(head.encode("utf-8"))
            handler.wfile.flush()
            begin = time.monotonic()
            line = 0
            while time.monotonic() - begin < self.seconds and not self.release.is_set():
                time.sleep(self.every)
                line += 1
                handler.wfile.write(("<p>řádek sestavy %d</p>\n" % line).encode("utf-8"))
                handler.wfile.flush()
            handler.wfile.write(b"</body></html>\n")
            handler.wfile.flush()
        except OSError:
            pass  # the window dropped the connection
        self.ended.append(time.monotonic())
        handler.close_connection = True


def start(ctx, ini=INI):
    prog = ctx.program(ini=ini)
    prog.start()
    return prog


# ------------------------------------------------------------------ a page in use is never reloaded

def scenario_page_in_use(ctx):
    """A long report whose document is still arriving after 10, 20 and 70
    seconds while the user works in it through the bridge: it is never stopped
    or loaded again, and the page is asked for once."""
    srv = ctx.server
    stream = Streaming(srv, "/s/main", READY_JS, seconds=80)
    prog = start(ctx)
    try:
        srv.wait_kind("ready", 30)
        t0 = stream.started[0]
        check(srv.value("window.marker = 'first'; return await api().get_token();") == "TOK1",
              "no bridge while the page arrives")
        for at in (10, 20, 70):
            wait_for(lambda: time.monotonic() - t0 >= at, at + 5, "%d s" % at)
            got = srv.value("return [window.marker, document.readyState, await api().get_token()];", 20)
            check(got == ["first", "loading", "TOK1"], "at %d s the page in use was not the same one, still"
                  " arriving: %r\n%s" % (at, got, prog.output()))
        check(requests_of(srv, "/s/main") == 1, "the page was asked for %d times:\n%s"
              % (requests_of(srv, "/s/main"), prog.output()))
        wait_for(lambda: stream.ended, 30, "the end of the document")
        check(srv.value("return [window.marker, document.readyState];", 20) == ["first", "complete"],
              "the page did not end as itself")
        check(requests_of(srv, "/s/main") == 1, "the page was asked for again at its end")
        check("[shell]" not in prog.output(), "the window spoke of its page:\n" + prog.output())
    finally:
        stream.release.set()
        prog.stop()


# ------------------------------------------------------------------ a slow first answer

def scenario_slow_first_answer(ctx):
    """A server that takes 12 seconds to give its first answer: the page is
    shown from that one request, not cut and asked for again."""
    srv = ctx.server
    stream = Streaming(srv, "/s/main", READY_JS, seconds=0, delay=12)
    prog = start(ctx)
    try:
        srv.wait_kind("ready", 60)
        check(len(stream.started) == 1, "the page was asked for %d times:\n%s"
              % (len(stream.started), prog.output()))
        check(srv.value("return await api().get_token();") == "TOK1", "no bridge")
    finally:
        stream.release.set()
        prog.stop()


# ------------------------------------------------------------------ a page longer than a minute

def scenario_long_page(ctx):
    """A page whose document takes 75 seconds to arrive and that does not
    call the bridge meanwhile (nobody can tell it is in use): as long as it
    keeps arriving it is not stopped, and it ends shown, from one request."""
    srv = ctx.server
    stream = Streaming(srv, "/s/main", "window.addEventListener('load', function () {"
                       " report({kind: 'loaded'}); serve(); });", seconds=75, every=2.0)
    prog = start(ctx)
    try:
        srv.wait_kind("loaded", 150)
        check(len(stream.started) == 1, "the page was asked for %d times:\n%s"
              % (len(stream.started), prog.output()))
        check(stream.ended and stream.ended[0] - stream.started[0] >= 75, "the document did not arrive whole")
        check(srv.value("return await api().get_token();") == "TOK1", "no bridge")
    finally:
        stream.release.set()
        prog.stop()


# ------------------------------------------------------------------ reloads end

# The waits before the window's own reloads of one run, in seconds, and how
# many it makes before it gives up; the test runs them 20 times faster.
RELOAD_WAITS = [0.5, 1, 2, 4, 8, 16, 30, 30, 30, 30, 30, 30]
SCALE = 0.05


def scenario_reloads_end(ctx):
    """A server that drops every request for the page: the window asks again
    at a slowing pace, a bounded number of times, then stops, with its
    message and a line saying it gave up. (Every wait is scaled down.)"""
    srv = ctx.server
    srv.pages["/s/main"] = "CLOSE"
    times = []
    lock = threading.Lock()

    def dropped(handler):
        with lock:
            times.append(time.monotonic())
        handler.close_connection = True

    srv.pages["/s/main"] = dropped
    prog = ctx.program(ini=INI)
    prog.env["LUMRA_TEST_TIME_SCALE"] = str(SCALE)
    prog.start()
    try:
        gave_up = "pokusech vzdala"
        prog.wait_output(gave_up, 60)
        time.sleep(sum(RELOAD_WAITS) * SCALE + 3)
        with lock:
            got = list(times)
        check(len(got) == 1 + len(RELOAD_WAITS), "%d requests for the page, want %d:\n%s"
              % (len(got), 1 + len(RELOAD_WAITS), prog.output()[-3000:]))
        gaps = [b - a for a, b in zip(got, got[1:])]
        for i, wait in enumerate(RELOAD_WAITS):
            check(gaps[i] >= wait * SCALE * 0.9, "reload %d came %.3f s after the request before, want at least"
                  " %.3f s: %r" % (i + 1, gaps[i], wait * SCALE, gaps))
        check(prog.output().count(gave_up) == 1, "the final line was printed %d times" % prog.output().count(gave_up))
        check(prog.proc.poll() is None and ctx.display.windows(), "the program or its window is gone")
    finally:
        prog.stop()


# ------------------------------------------------------------------ a page process that cannot start

# The starts the program makes after its page process ended at its own start,
# each after the pause before it: the first at once, then paced like the
# window's reloads. After the last, the program stops trying.
RESTART_PAUSES = [0.5, 1.0, 2.0, 4.0]


def scenario_page_process_fails(ctx):
    """Every page process ends as soon as it starts (as where its sandbox is
    refused). The program starts itself again a bounded number of times, each
    after a longer pause, then stops: the window stays with its message saying
    the page's process cannot start and what to check, and the same line is
    printed once."""
    srv = ctx.server
    srv.pages["/s/main"] = page(READY_JS)
    log = os.path.join(ctx.work, "starts.log")
    prog = ctx.program(ini=INI)
    prog.env["LD_PRELOAD"] = ctx.args.fail_preload
    prog.env["LUMRA_TEST_START_LOG"] = log

    def starts():
        try:
            with open(log, encoding="utf-8") as f:
                return [float(line) for line in f if line.strip()]
        except OSError:
            return []

    want = 2 + len(RESTART_PAUSES)  # the first start, each paced one, and the one that stops
    prog.start()
    try:
        gives_up = "[shell] Proces stránky se nedaří spustit"
        try:
            prog.wait_output(gives_up, 40)
        except TestFailure:
            raise TestFailure("no final line after %d starts in 40 s:\n%s" % (len(starts()), prog.output()[-2000:]))
        time.sleep(15)
        got = starts()
        check(len(got) == want, "%d starts, want %d:\n%s" % (len(got), want, prog.output()[-2000:]))
        gaps = [b - a for a, b in zip(got, got[1:])]
        for i, pause in enumerate(RESTART_PAUSES):
            check(gaps[i + 1] >= pause * 0.9, "start %d came %.2f s after the one before, want at least %.1f s: %r"
                  % (i + 3, gaps[i + 1], pause, gaps))
        check(prog.proc.poll() is None, "the program ended:\n" + prog.everything()[-2000:])
        check(prog.output().count(gives_up) == 1, "the final line was printed %d times:\n%s"
              % (prog.output().count(gives_up), prog.output()))
        line = [x for x in prog.output().splitlines() if gives_up in x][0]
        check("WebKit" in line, "the line does not say what to check: %r" % line)
        check(ctx.display.windows(), "no window is left")
        check(not srv.reports, "a page was shown: %r" % srv.reports)
    finally:
        prog.stop()


SCENARIOS = {
    "page_in_use": scenario_page_in_use,
    "slow_first_answer": scenario_slow_first_answer,
    "long_page": scenario_long_page,
    "page_process_fails": scenario_page_process_fails,
    "reloads_end": scenario_reloads_end,
}


if __name__ == "__main__":
    sys.exit(run_drop_test.main(SCENARIOS, __file__, "lumra-load-", ("--fail-preload",)))
