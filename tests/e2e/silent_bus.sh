#!/usr/bin/env bash
# A session bus that takes the connection and never answers: the editor
# started with a picture stops waiting on it, logs why, and shows its window
# with the picture as an editor of its own.
set -euo pipefail

command -v python3 >/dev/null || exit 77
bus_folder="$(mktemp -d)"
# It ends with the test, whichever way the test ends.
python3 -c '
import os, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(8)
listener.settimeout(0.5)
test, held = os.getppid(), []
while os.getppid() == test:
    try:
        held.append(listener.accept()[0])
    except socket.timeout:
        pass
' "$bus_folder/bus" &
bus_pid=$!
for _ in $(seq 100); do [ -S "$bus_folder/bus" ] && break; sleep 0.1; done
[ -S "$bus_folder/bus" ] || { echo "the silent bus did not start"; exit 1; }

session_bus=1
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus_folder/bus"
source "$(dirname "$0")/editor.sh" "$1" info
trap 'kill "$pid" "$bus_pid" 2>/dev/null || true; rm -rf "$work" "$bus_folder"' EXIT

grep -q "the session bus did not answer within" "$work/log" || { echo "no warning about the bus"; cat "$work/log"; exit 1; }
quit_editor
wait "$pid"
echo "the window showed past a silent bus"
