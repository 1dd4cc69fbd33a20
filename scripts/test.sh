#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every suite:
#   1. the normal build: unit, ODBC (real drivers), T-SQL, window and page suites;
#   2. the unit and ODBC suites again under ASan + UBSan;
#   3. each libFuzzer harness for a short time.
# A failing tree or suite does not stop the others: every one runs, and the
# run fails at the end, naming each that failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test || { echo "test.sh: installing the test tools failed; nothing was built" >&2; exit 1; }
jobs=$(nproc)
failed=()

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

# Configures and builds a tree; on failure notes it (with every suite it
# would have run) and answers false.
build_tree() {
  local tree=$1
  shift
  local label
  if ! cmake -S . -B "$tree" "$@" >/dev/null || ! cmake --build "$tree" -j "$jobs"; then
    echo "test.sh: $tree did not build" >&2
    failed+=("$tree (build)")
    return 1
  fi
}

# Runs ctest in a tree for the labels given. A label without tests fails, so
# a suite cannot vanish while the run still passes.
run_suites() {
  local tree=$1 regex=$2
  shift 2
  local label count ok=1
  for label in "$@"; do
    count=$(cd "$tree" && ctest -N -L "^${label}\$" | sed -n 's/^Total Tests: //p')
    if [ -z "$count" ] || [ "$count" -eq 0 ]; then
      echo "test.sh: the '$label' suite of $tree has no tests" >&2
      failed+=("$tree: $label (no tests)")
      ok=0
    else
      echo "test.sh: $tree: $count tests labelled $label"
    fi
  done
  if ! (cd "$tree" && ctest --output-on-failure --no-tests=error -j "$jobs" -L "$regex" --timeout 600); then
    # Name the suites that had failures, and their failed tests.
    local log="$tree/Testing/Temporary/LastTestsFailed.log" names
    for label in "$@"; do
      names=$( (cd "$tree" && ctest -N -L "^${label}\$") | sed -n 's/^ *Test *#[0-9]*: //p' |
        grep -Fxf <(cut -d: -f2- "$log" 2>/dev/null) | tr '\n' ' ')
      [ -n "$names" ] && failed+=("$tree: $label: $names")
    done
    ok=0
  fi
  [ "$ok" -eq 1 ]
}

if build_tree build-test "${common[@]}" -DLUMRA_SHELL=ON -DLUMRA_BENCH=ON -DLUMRA_FUZZ=OFF -DLUMRA_SANITIZE=OFF \
  -DLUMRA_TSQL_CHECK=ON -DCMAKE_BUILD_TYPE=; then
  run_suites build-test '.' unit odbc tsql shell layers
fi

if build_tree build-asan "${common[@]}" -DLUMRA_SANITIZE=ON -DLUMRA_SHELL=OFF -DLUMRA_BENCH=OFF -DLUMRA_FUZZ=OFF \
  -DLUMRA_TSQL_CHECK=ON -DCMAKE_BUILD_TYPE=Debug; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suites build-asan 'unit|odbc' unit odbc
fi

if CC=clang-16 CXX=clang++-16 build_tree build-fuzz "${common[@]}" -DLUMRA_FUZZ=ON -DLUMRA_SHELL=OFF \
  -DLUMRA_BENCH=OFF -DLUMRA_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  run_suites build-fuzz 'fuzz' fuzz
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: FAILED:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test.sh: every suite passed"
