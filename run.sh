#!/usr/bin/env bash
# Installs what is missing, builds Norvane and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/bootstrap.sh" "$top/build"
cmake --build "$top/build" --target norvane

if [ -z "${DISPLAY:-}" ]; then
  # No display: start a private virtual one with a window manager.
  exec 3< <(Xvfb -displayfd 1 -screen 0 1440x900x24 -nolisten tcp 2>/dev/null)
  xvfb_pid=$!
  read -r number <&3
  export DISPLAY=":$number"
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true' EXIT
  echo "No DISPLAY set: Norvane runs on the private virtual display $DISPLAY"
fi
"$top/build/src/norvane"
