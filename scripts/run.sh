#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
# The program's own tree: the tests build theirs elsewhere (scripts/test.sh),
# so the two commands run in either order; the deployment values a user set
# in this tree's cache (the page address) stay as they are.
cmake -S . -B build -G Ninja -DLUMRA_TESTS=OFF -DLUMRA_SHELL=ON -DLUMRA_FUZZ=OFF -DLUMRA_SANITIZE=OFF \
  -DLUMRA_TEST_BUILD=OFF >/dev/null
cmake --build build --target lumra
exec build/lumra "$@"
