#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
cmake -S . -B build -G Ninja -DLUMRA_TESTS=OFF >/dev/null
cmake --build build --target lumra
exec build/lumra "$@"
