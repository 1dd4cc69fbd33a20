#!/usr/bin/env bash
# Runs the libFuzzer harnesses for a long time, side by side.
#   scripts/fuzz-long.sh [seconds-per-harness] [harness ...]
# Defaults: 1800 seconds, every fuzz/fuzz_*.cpp. Build directory: $LUMRA_FUZZ_BUILD
# (default build-fuzz). New inputs go to <build>/fuzz/corpus_<name>; crashes,
# hangs and out-of-memory inputs to <build>/fuzz/artifacts/. Larger inputs than
# the short CTest runs use, so that super-linear scanning shows up as a timeout.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
shift || true
build=${LUMRA_FUZZ_BUILD:-build-fuzz}

CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DLUMRA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ "$#" -gt 0 ]; then
  harnesses=("$@")
else
  harnesses=()
  for src in fuzz/fuzz_*.cpp; do harnesses+=("$(basename "$src" .cpp)"); done
fi

sql_harnesses=" fuzz_split_sql fuzz_read_guard fuzz_write_guard fuzz_extract_tables "
mkdir -p "$build/fuzz/artifacts"
pids=()
for name in "${harnesses[@]}"; do
  work="$build/fuzz/corpus_$name"
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1
        -artifact_prefix="$build/fuzz/artifacts/$name-")
  [[ "$sql_harnesses" == *" $name "* ]] && args+=(-dict=fuzz/sql.dict)
  dirs=("$work")
  [ -d "fuzz/corpus/$name" ] && dirs+=("fuzz/corpus/$name")
  echo "fuzzing $name for $seconds s (log: $build/fuzz/$name.log)"
  "$build/fuzz/$name" "${args[@]}" "${dirs[@]}" >"$build/fuzz/$name.log" 2>&1 &
  pids+=("$!")
done

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${harnesses[$i]}: ok"
  else
    echo "${harnesses[$i]}: FAILED (see $build/fuzz/${harnesses[$i]}.log)"
    status=1
  fi
done
exit "$status"
