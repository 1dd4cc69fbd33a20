# Sourced by the tsql checks: requires node and npm on PATH and installs the
# pinned grammar packages (npm ci, only when package-lock.json changed). Any
# failure ends the check with a message that says what is missing: these
# checks are never skipped quietly, a build turns them off only explicitly
# (-DLUMRA_TSQL_CHECK=OFF).
tsql_fail() {
  echo "tsql: $*" >&2
  exit 1
}

tsql_node_setup() {
  local here="$1"
  local tool
  for tool in node npm; do
    command -v "$tool" >/dev/null 2>&1 ||
      tsql_fail "'$tool' was not found on PATH: the T-SQL checks need Node.js and npm (bash scripts/deps.sh test" \
                "installs them); a build without them must say so with -DLUMRA_TSQL_CHECK=OFF"
  done
  local stamp="$here/node_modules/.lumra-lock.sha256"
  local want
  want="$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)"
  # Both checks may start at once (ctest -j): one npm ci at a time.
  exec 9>"${TMPDIR:-/tmp}/lumra-tsql-npm-$(printf '%s' "$here" | sha256sum | cut -c1-16).lock"
  flock 9
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) ||
      tsql_fail "'npm ci' failed in $here (its output is above): Node.js and npm are there, but the pinned" \
                "grammar packages could not be installed from the npm registry"
    echo "$want" > "$stamp"
  fi
  flock -u 9
  [[ -d "$here/node_modules/antlr4ts-sql" ]] ||
    tsql_fail "antlr4ts-sql is not installed in $here/node_modules although 'npm ci' succeeded"
}
