#!/usr/bin/env bash
# Installs the pinned grammar packages (npm ci, only when package-lock.json
# changed), then checks every embedded batch and proves with known-bad batches
# that the check can fail.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dump="$1"
work="$2"
mkdir -p "$work"

stamp="$here/node_modules/.lumra-lock.sha256"
want="$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi

"$dump" > "$work/batches.json"
node "$here/check_syntax.js" "$work/batches.json"
node "$here/check_syntax.js" --expect-failure "$here/known_bad.json"
