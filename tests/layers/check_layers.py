#!/usr/bin/env python3
"""Fails when a file under src/ includes a folder above its own layer.

Layers, lowest first; a file may include its own layer and those below it:
  base      plain utilities (text, log, hashing, JSON readers): nothing of the project
  platform  the Linux stand-ins and the shell backend
  core      settings, ODBC, guards, the runner, table rights and their records
  app       application command bodies: state, sessions, context, window logic, queries
  admin     administration command bodies
  entry     the entry point and the dispatcher with the command table
The generated headers (deployment.hpp, embedded.hpp) are build settings and
embedded texts: any layer above base may use them.

usage: check_layers.py SRC_DIR      check a tree
       check_layers.py --self-test  prove that a planted upward include fails
"""
import pathlib
import re
import sys
import tempfile

LAYERS = ["base", "platform", "core", "app", "admin", "entry"]
GENERATED = {"deployment.hpp", "embedded.hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def check(src: pathlib.Path) -> list[str]:
    problems = []
    files = sorted(p for p in src.rglob("*") if p.suffix in {".cpp", ".hpp", ".h"})
    for path in files:
        rel = path.relative_to(src)
        own = rel.parts[0]
        if own not in LAYERS:
            problems.append(f"{rel}: folder {own}/ is not a known layer")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if target in GENERATED:
                if own == "base":
                    problems.append(f"{rel}: base includes the generated {target}")
                continue
            folder = target.split("/", 1)[0]
            if folder not in LAYERS or "/" not in target:
                problems.append(f'{rel}: "{target}" names no layer folder')
            elif LAYERS.index(folder) > LAYERS.index(own):
                problems.append(f'{rel}: includes "{target}" from {folder}/, above {own}/')
    return problems


def self_test() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        src = pathlib.Path(tmp)
        (src / "base").mkdir()
        (src / "core").mkdir()
        (src / "core" / "ok.hpp").write_text('#include "base/text.hpp"\n#include "deployment.hpp"\n')
        if check(src):
            print("self-test: a downward include was refused", file=sys.stderr)
            return 1
        (src / "base" / "text.hpp").write_text('#include "core/ok.hpp"\n')
        found = check(src)
        if found != ['base/text.hpp: includes "core/ok.hpp" from core/, above base/']:
            print(f"self-test: the planted upward include was not reported: {found}", file=sys.stderr)
            return 1
    print("self-test: planted upward include reported")
    return 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(pathlib.Path(sys.argv[1]))
    for p in problems:
        print(p)
    print(f"{'layers broken' if problems else 'layers ok'}: {len(problems)} upward include(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
