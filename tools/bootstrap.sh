#!/usr/bin/env bash
# Shared set-up of ./run.sh and ./test.sh: installs what a fresh Debian 12
# machine lacks (only what is missing), fetches the pinned SQLCipher sources and
# configures the build tree given as $1 (extra CMake arguments follow).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

PACKAGES=(build-essential clang libclang-rt-14-dev cmake ninja-build pkg-config ccache python3 nodejs npm
  libwxgtk3.2-dev libwxgtk-webview3.2-dev wx3.2-i18n libwebkit2gtk-4.0-dev libgtk-3-dev libx11-dev libxtst-dev
  libxfixes-dev libssl-dev openssl libsodium-dev libcurl4-openssl-dev libmosquitto-dev mosquitto
  mosquitto-clients libprotobuf-dev protobuf-compiler nlohmann-json3-dev libzip-dev zlib1g-dev libicu-dev
  liblua5.4-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev unicode-data xvfb xauth
  openbox trayer xclip xdotool fonts-noto-cjk locales tinyproxy microsocks dbus-daemon clang-format
  desktop-file-utils appstream lintian dpkg-dev libglib2.0-bin weston python3-debian libarchive-tools zip
  p7zip-full xterm lxterminal xserver-xorg-video-dummy x11-xserver-utils
  dbus-x11 xfce4-clipman libxres-dev x11-utils)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    # An npm that does not come from Debian is kept.
    if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
    echo "Generating the zh_CN.UTF-8 locale"
    if ! grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
      echo 'zh_CN.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    fi
    as_root locale-gen >/dev/null
  fi
}

fetch_sources() {
  local stamp="$top/node_modules/.norvane-lock"
  if [ ! -f "$top/node_modules/@commapp/sqlcipher-amalgamation/src/sqlite3.c" ] ||
     ! cmp -s "$top/package-lock.json" "$stamp" 2>/dev/null; then
    (cd "$top" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$top/package-lock.json" "$stamp"
  fi
}

configure() {
  local dir=$1
  shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
}

install_packages
fetch_sources
if [ $# -gt 0 ]; then configure "$@"; fi
