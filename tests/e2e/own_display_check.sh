#!/usr/bin/env bash
# own_display.sh keeps each test's X server to the test: two started at once
# serve two displays, a client without the run's cookie is refused, the
# command's status comes back, and a launcher killed outright (a test timing
# out) takes its server with it.
set -euo pipefail
here="$(dirname "$0")"
command -v xdotool >/dev/null || exit 77
work="$(mktemp -d)"
group=""
trap '[ -z "$group" ] || kill -9 -- "-$group" 2>/dev/null || true; rm -rf "$work"' EXIT

# Each run writes its display, then holds it until its file "go" appears.
runs=()
for n in 1 2; do
  "$here/own_display.sh" bash -c '
    xdotool getdisplaygeometry >/dev/null || exit 1
    XAUTHORITY=/nonexistent xdotool getdisplaygeometry >/dev/null 2>&1 && { echo "a client without the cookie connected"; exit 1; }
    echo "$DISPLAY" >"$1.display"
    until [ -e "$1.go" ]; do sleep 0.1; done
    exit 3' _ "$work/$n" &
  runs+=($!)
done
for _ in $(seq 600); do
  [ -s "$work/1.display" ] && [ -s "$work/2.display" ] && break
  sleep 0.1
done
touch "$work/1.go" "$work/2.go"
for run in "${runs[@]}"; do
  status=0
  wait "$run" || status=$?
  [ "$status" = 3 ] || { echo "a run ended with $status, not the command's 3"; exit 1; }
done
[ "$(cat "$work/1.display")" != "$(cat "$work/2.display")" ] ||
  { echo "two runs shared the display $(cat "$work/1.display")"; exit 1; }

# Killed outright, the launcher leaves no server behind. In a process group
# of its own, so that what it ran can be ended after it.
setsid "$here/own_display.sh" bash -c 'touch "$1"; exec sleep 600' _ "$work/ready" &
group=$!
for _ in $(seq 600); do
  [ -e "$work/ready" ] && break
  sleep 0.1
done
server="$(pgrep -P "$group" -x Xvfb || true)"
[ -n "$server" ] || { echo "no server started"; exit 1; }
kill -9 "$group"
wait "$group" 2>/dev/null || true
for _ in $(seq 100); do
  kill -0 "$server" 2>/dev/null || { echo "own displays kept apart"; exit 0; }
  sleep 0.1
done
echo "the server outlived its launcher"
exit 1
