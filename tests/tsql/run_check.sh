#!/usr/bin/env bash
# Installs the pinned grammar packages, then checks every embedded batch and
# proves with known-bad batches that the check can fail.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dump="$1"
work="$2"
mkdir -p "$work"
source "$here/node_setup.sh"
tsql_node_setup "$here"

"$dump" > "$work/batches.json"
node "$here/check_syntax.js" "$work/batches.json"
node "$here/check_syntax.js" --expect-failure "$here/known_bad.json"
