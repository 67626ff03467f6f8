#!/usr/bin/env bash
# Under a session bus of its own: a file handed over by a later start while
# the editor asks whether to save is not lost. The launch image is edited and
# Ctrl+Q asks about it; while the question waits, a later start hands over
# another picture and exits 0. Don't Save then ends the quit, not the editor,
# and the picture opens. Ctrl+W's question about an edited tab the same: the
# tab closes as answered and the picture handed over meanwhile opens. Ctrl+Q
# then quits with status 0.
set -euo pipefail

# The stand-in for the dialog program: it keeps the n-th question's arguments
# in the file asked.n and answers it with "Don't Save" only once the test has
# made the file go.n (or gone with the test's folder), so that the question stays up while files are handed over.
dialogs="$(mktemp -d)"
cat >"$dialogs/answer.sh" <<SCRIPT
#!/usr/bin/env bash
echo >>"$dialogs/questions"
n=\$(wc -l <"$dialogs/questions")
printf '%s\n' "\$*" >"$dialogs/asked.\$n"
while [ ! -e "$dialogs/go.\$n" ] && [ -d "$dialogs" ]; do sleep 0.05; done
for argument in "\$@"; do
  case "\$argument" in --extra-button=*) printf '%s\n' "\${argument#--extra-button=}" ;; esac
done
exit 1
SCRIPT
chmod +x "$dialogs/answer.sh"
export BRELVA_DIALOG_PROGRAM="$dialogs/answer.sh"

session_bus=1
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$dialogs"' EXIT
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "no session bus to test with"; exit 77; }
wait_for "answering as brelva.builtin"
xdotool windowfocus --sync "$window"

convert -size 40x30 gradient:green-yellow "PNG32:$work/second.png"
convert -size 30x40 gradient:white-black "PNG32:$work/third.png"

# Waits until the n-th question ($1) asks "Save changes to “$2”?".
wait_question() {
  for _ in $(seq $((100 * wait_scale))); do
    [ -s "$dialogs/asked.$1" ] && break
    sleep 0.1
  done
  grep -q "Save changes to “$2”?" "$dialogs/asked.$1" ||
    { echo "question $1 is not about $2"; cat "$dialogs"/asked.* "$work/log"; exit 1; }
}

# Edits the active image, asked about as $3, presses $1 and, while its
# question (the n-th, $2) waits, has a later start hand over the picture $4;
# then answers Don't Save and waits until the picture is open.
hand_over_while_asked() {
  xdotool key --window "$window" ctrl+a
  wait_count 'execute Edit(SelectAll)' "$2"
  xdotool key --window "$window" "$1"
  wait_question "$2" "$3"
  hand_over_file "$4"
  wait_count "files handed over by a later start: 1" "$handed"
  touch "$dialogs/go.$2"
  wait_for "opened $work/$4"
  timeout $((10 * wait_scale)) xdotool search --sync --name "$4" >/dev/null
}

wait_for 'first frame drawn'
hand_over_while_asked ctrl+q 1 launch.png second.png
grep -q 'quit ended: a file was handed over' "$work/log" || { echo "the quit did not end"; cat "$work/log"; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "the editor quit although a file was handed over"; cat "$work/log"; exit 1; }

# second.png is the active tab: Ctrl+W's question closes it, and the picture handed over meanwhile opens.
hand_over_while_asked ctrl+w 2 second.png third.png

# The launch image still holds its edit: asked once more, Don't Save quits.
xdotool key --window "$window" ctrl+q
wait_question 3 launch.png
touch "$dialogs/go.3"
for _ in $(seq $((100 * wait_scale))); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && { echo "the editor did not quit on Don't Save"; cat "$work/log"; exit 1; }
wait "$pid" || { echo "the editor ended with $?"; cat "$work/log"; exit 1; }
if grep -q 'kept for the next start' "$work/log"; then
  echo "a file was left for the next start"; cat "$work/log"; exit 1
fi
echo "files handed over during the questions opened"
