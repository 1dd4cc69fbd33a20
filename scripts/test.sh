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

# Each tree is the tests' own and every option a suite relies on is set here,
# so neither scripts/run.sh (which builds build/ without tests and with the
# deployment values its user chose) nor anything left in a cache can drop or
# change a suite.
common=(-G Ninja -DLUMRA_TESTS=ON -DLUMRA_TEST_BUILD=OFF)

# Runs ctest in a tree for the labels given; fails when any of them has no
# test, so a suite cannot vanish while the run still passes.
run_suites() {
  local tree=$1 regex=$2
  shift 2
  local label count
  for label in "$@"; do
    count=$(cd "$tree" && ctest -N -L "^${label}\$" | sed -n 's/^Total Tests: //p')
    if [ -z "$count" ] || [ "$count" -eq 0 ]; then
      echo "test.sh: the '$label' suite of $tree has no tests" >&2
      exit 1
    fi
    echo "test.sh: $tree: $count tests labelled $label"
  done
  (cd "$tree" && ctest --output-on-failure --no-tests=error -j "$jobs" -L "$regex" --timeout 600)
}

cmake -S . -B build-test "${common[@]}" -DLUMRA_SHELL=ON -DLUMRA_BENCH=ON -DLUMRA_FUZZ=OFF -DLUMRA_SANITIZE=OFF \
  -DLUMRA_TSQL_CHECK=ON -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build build-test -j "$jobs"
run_suites build-test '.' unit odbc tsql shell layers

cmake -S . -B build-asan "${common[@]}" -DLUMRA_SANITIZE=ON -DLUMRA_SHELL=OFF -DLUMRA_BENCH=OFF -DLUMRA_FUZZ=OFF \
  -DLUMRA_TSQL_CHECK=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suites build-asan 'unit|odbc' unit odbc

CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz "${common[@]}" -DLUMRA_FUZZ=ON -DLUMRA_SHELL=OFF -DLUMRA_BENCH=OFF \
  -DLUMRA_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs"
run_suites build-fuzz 'fuzz' fuzz
