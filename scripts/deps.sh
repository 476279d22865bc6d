#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
#   scripts/deps.sh build   what building the companion needs
#   scripts/deps.sh test    that, plus what the tests need
#   scripts/deps.sh bench   that, plus what the benchmarks need
set -euo pipefail

build_pkgs=(build-essential cmake pkg-config git libgtk-3-dev libwebkit2gtk-4.1-dev
  libdbusmenu-glib-dev libcurl4-openssl-dev libssl-dev libbrotli-dev brotli dpkg-dev file)
test_pkgs=(libgtest-dev libgmock-dev libcpp-httplib-dev openssl xvfb dbus dbus-x11
  xauth x11-utils xdotool imagemagick clang libclang-rt-14-dev chromium nodejs npm
  binutils-mingw-w64-x86-64 python3 python3-gi gir1.2-glib-2.0 fonts-dejavu-core
  desktop-file-utils appstream)
bench_pkgs=(libbenchmark-dev lua5.4 time libsimdjson-dev)

case "${1:-build}" in
  build) want=("${build_pkgs[@]}") ;;
  test) want=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  bench) want=("${build_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) echo "usage: $0 build|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# node and npm may come from elsewhere on a build machine; do not fight them.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
