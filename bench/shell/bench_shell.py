#!/usr/bin/env python3
"""Start-up, bridge round trip, 200 parallel calls and memory of the real
program beside a minimal WebKitGTK window on the same page, in one run.

  python3 bench_shell.py --lumra BUILD/tests/shell/bin/lumra \
                         --minimal BUILD/bench/shell/bench_shell_minimal [--runs 5]

Runs under its own Xvfb, openbox and D-Bus session bus, like the window tests."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "shell"))
from harness import Display, PageServer, Program, TestFailure, make_certificate, page  # noqa: E402

PAGE_JS = r"""
var firstAnswerAt = null;
whenBridge(async function () {
  await window.pywebview.api.get_agent_version();
  firstAnswerAt = Date.now();
  // The page's clock is coarse (1 ms), so one call is the mean of many.
  var ts = performance.now();
  for (var i = 0; i < 1000; i++) await window.pywebview.api.get_agent_version();
  var mean = (performance.now() - ts) / 1000;
  var t0 = performance.now();
  var calls = [];
  for (var j = 0; j < 200; j++) calls.push(window.pywebview.api.get_agent_version());
  await Promise.all(calls);
  var parallel = performance.now() - t0;
  report({kind: 'bench', first: firstAnswerAt, mean: mean, parallel: parallel});
});
"""


def descendants(pid):
    out = [pid]
    try:
        children = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    except OSError:
        return out
    for c in children.split():
        out += descendants(int(c))
    return out


def memory(pid):
    """(RSS of the process, PSS of the process and its helper processes), KiB."""
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    pss = 0
    for p in descendants(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def one_run(kind, binary, work, display, server, cert):
    server.reports.clear()
    prog = Program(binary, os.path.join(work, kind), display, server.url("/bench"), cert)
    argv_extra = ["--no-detach"] if kind == "lumra" else []
    out = open(os.path.join(work, kind + ".out"), "wb")
    started = time.time()
    proc = subprocess.Popen([prog.exe] + argv_extra, env=prog.env, stdout=out, stderr=subprocess.STDOUT,
                            cwd=prog.folder)
    try:
        r = server.wait_kind("bench", 90)
        time.sleep(1.0)
        rss, pss = memory(proc.pid)
        return {"startup_ms": r["first"] - started * 1000.0, "mean_ms": r["mean"],
                "parallel_ms": r["parallel"], "rss_kib": rss, "pss_kib": pss}
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        out.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lumra", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if os.environ.get("LUMRA_SHELL_TEST_BUS") != "1":
        env = dict(os.environ, LUMRA_SHELL_TEST_BUS="1")
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                              env=env).returncode

    work = tempfile.mkdtemp(prefix="lumra-bench-")
    try:
        cert, key = make_certificate(work)
        server = PageServer(cert, key, {"/bench": page(PAGE_JS)})
        results = {"lumra": [], "minimal": []}
        with Display(work) as display:
            for _ in range(args.runs):
                for kind, binary in (("minimal", args.minimal), ("lumra", args.lumra)):
                    results[kind].append(one_run(kind, binary, work, display, server, cert))
        server.close()
    except TestFailure as e:
        print("bench failed:", e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)

    rows = [("start-up to first answer (ms)", "startup_ms"), ("one bridge call, mean of 1000 (ms)", "mean_ms"),
            ("200 parallel calls (ms)", "parallel_ms"),
            ("RSS of the process (MiB)", "rss_kib"), ("PSS with WebKit helpers (MiB)", "pss_kib")]
    print("%-32s %12s %12s %8s" % ("median of %d runs" % args.runs, "lumra", "minimal", "ratio"))
    for label, key in rows:
        a = statistics.median(r[key] for r in results["lumra"])
        b = statistics.median(r[key] for r in results["minimal"])
        if key.endswith("kib"):
            a, b = a / 1024.0, b / 1024.0
        print("%-32s %12.2f %12.2f %8.2f" % (label, a, b, a / b if b else float("nan")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
