#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every suite:
#   1. the normal build: unit, ODBC (real drivers), T-SQL, window and page suites;
#   2. the unit and ODBC suites again under ASan + UBSan;
#   3. each libFuzzer harness for a short time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)

# The T-SQL checks run on Node.js and are part of every test run: say at once
# when they cannot run rather than after the builds.
for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test.sh: '$tool' not found on PATH; the T-SQL checks (label tsql) need Node.js and npm" >&2
    exit 1
  fi
done

# LUMRA_TSQL_CHECK is named so that an OFF left in the cache cannot drop the checks.
cmake -S . -B build -G Ninja -DLUMRA_BENCH=ON -DLUMRA_TSQL_CHECK=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build-asan -G Ninja -DLUMRA_SANITIZE=ON -DLUMRA_SHELL=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -L 'unit|odbc' --timeout 600)

if ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DLUMRA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz -j "$jobs"
  (cd build-fuzz && ctest --output-on-failure -j "$jobs" -L fuzz)
fi
