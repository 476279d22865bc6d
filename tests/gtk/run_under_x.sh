#!/bin/sh
# Runs a command under a private X server (Xvfb, on a display number it picks
# itself) and a private D-Bus session bus; exits with the command's status.
set -eu

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT INT TERM

tries=0
until [ -s "$display_file" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "run_under_x: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done

DISPLAY=":$(head -n 1 "$display_file")"
export DISPLAY
# WebKit's accelerated compositing draws blank windows on Xvfb's software GL.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# The private bus has no accessibility bus; without this GTK warns about it.
export NO_AT_BRIDGE=1

set +e
dbus-run-session -- "$@"
status=$?
exit "$status"
