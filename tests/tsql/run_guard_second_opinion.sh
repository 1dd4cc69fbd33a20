#!/usr/bin/env bash
# The second opinion on the read guard: the guard's answers for its case
# tables and a fixed sample of the fuzz corpora, checked by an independent
# T-SQL parser; then the proof, with known disagreements, that the check fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
dump="$1"
work="$2"
mkdir -p "$work"
source "$here/node_setup.sh"
tsql_node_setup "$here"

# The guard's own case tables when they are there, else the sample kept here.
cases="$root/tests/fixtures/guard_cases.json"
[[ -f "$cases" ]] || cases="$here/guard_sample_cases.json"
echo "cases: $cases"

"$dump" "$cases" "$root/fuzz/corpus/fuzz_read_guard" 64 "$root/fuzz/corpus/fuzz_extract_tables" 64 \
  > "$work/guard_answers.json"
node "$here/check_guard_answers.js" "$work/guard_answers.json" --gaps "$here/grammar_gaps.json"
node "$here/check_guard_answers.js" --expect-failure "$here/known_disagreements.json"
