#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine:
# Debian packages through apt-get (only when one is missing) and the npm
# packages of package-lock.json (only when they changed). Safe to run often.
# `setup.sh --list` prints the Debian packages and installs nothing:
# tools/check_programs.sh holds every program the build and tests call to it.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache
  emscripten nodejs
  libwebkit2gtk-4.1-dev libbrotli-dev
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libsodium-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  librsvg2-bin
  chromium xvfb xauth x11-utils imagemagick fonts-noto-color-emoji
  ledger
)
if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# This machine's Node.js may bundle npm; Debian's own npm conflicts with it.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "Installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error
fi
