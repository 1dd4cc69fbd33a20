#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages already
# present are skipped, so a second run costs one dpkg query.
#   scripts/deps.sh build   what building and running the program needs
#   scripts/deps.sh test    the above plus what the test suites need
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ pkg-config
  unixodbc-dev tdsodbc
  nlohmann-json3-dev libicu-dev libpcre2-dev libsodium-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev node-dompurify
  curl ca-certificates
)
test_pkgs=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqliteodbc unixodbc python3 openssl minisign
  xvfb xauth openbox dbus dbus-daemon dbus-x11 xdotool x11-utils imagemagick
  python3-gi gir1.2-gtk-3.0
  clang-16 libclang-rt-16-dev
)

want=("${build_pkgs[@]}")
[ "${1:-build}" = test ] && want+=("${test_pkgs[@]}")

# The T-SQL syntax check runs on Node.js; the machine image may already carry
# its own build (with npm inside), which Debian's npm package conflicts with.
if [ "${1:-build}" = test ] && ! command -v npm >/dev/null 2>&1; then
  want+=(nodejs npm)
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
