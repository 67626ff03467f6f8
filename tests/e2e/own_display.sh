#!/usr/bin/env bash
# Runs a command in a virtual X server of its own, which no other test or test
# run on the machine can take, reach or end:
#
#   own_display.sh [--screen WxHxD] COMMAND [ARGUMENT…]
#
# The server picks a free display itself and tells its number once it accepts
# connections (a number guessed from the lock files beforehand can be taken by
# a server another run starts at the same moment). Only a client holding the
# fresh cookie in this run's own authority file may connect. The server ends
# with the command, and with this script however it ends. Exits with the
# command's status; 77 (skipped) without Xvfb or xauth.
set -euo pipefail

screen=1280x820x24
if [ "${1:-}" = --screen ]; then
  screen="$2"
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: own_display.sh [--screen WxHxD] COMMAND [ARGUMENT…]" >&2; exit 2; }
command -v Xvfb >/dev/null && command -v xauth >/dev/null || exit 77

dir="$(mktemp -d)"
server=""
trap '[ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
# The server takes every cookie its file holds, whatever display an entry
# names; the client looks its cookie up by the display's number, known later.
touch "$dir/server" "$dir/client"
chmod 600 "$dir/server" "$dir/client"
xauth -q -f "$dir/server" add :0 . "$cookie"

mkfifo "$dir/number"
# The server is sent SIGTERM when this script dies, even by SIGKILL (a test
# timing out), so that it never outlives the run that started it. It never
# resets: a reset, when the last client leaves, drops every connection still
# being set up, and a test's client that connects as another quits (an
# editor starting while xdotool polls for its window) would find no display.
setpriv --pdeathsig TERM Xvfb -displayfd 3 -auth "$dir/server" -noreset -nolisten tcp -screen 0 "$screen" \
  3>"$dir/number" </dev/null >"$dir/log" 2>&1 &
server=$!
# The number comes from the server itself once it listens, on sockets bound
# for that number alone: the display is this fresh server's and nobody else's.
# A server that fails closes the pipe with nothing written.
number=""
read -r -t 120 number <"$dir/number" || true
[[ "$number" =~ ^[0-9]+$ ]] || { echo "Xvfb did not start"; cat "$dir/log"; exit 1; }

export DISPLAY=":$number" XAUTHORITY="$dir/client"
xauth -q add "$DISPLAY" . "$cookie"

status=0
"$@" || status=$?
exit "$status"
