#!/usr/bin/env bash
# Configures tests/layers/outer (which adds this project as a subdirectory),
# builds its program against lumra_core and runs it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$1"
work="$2"
rm -rf "$work"
cmake -S "$here/outer" -B "$work" -G Ninja -DLUMRA_DIR="$top" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work" --target outer_uses_core -j "$(nproc)"
"$work/outer_uses_core"
# The library must leave the C library's connect() to the program that links
# it: only Lumra's own executables define (and export) their own.
if nm --defined-only "$work/outer_uses_core" | grep -qE ' [TtWw] connect$'; then
  echo "outer build: lumra_core brought its own connect() into the program" >&2
  exit 1
fi
if nm -D --defined-only "$work/outer_uses_core" | grep -qE ' connect$'; then
  echo "outer build: the program exports connect()" >&2
  exit 1
fi
echo "outer build ok"
