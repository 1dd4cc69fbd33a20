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
echo "outer build ok"
