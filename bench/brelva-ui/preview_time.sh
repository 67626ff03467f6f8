#!/usr/bin/env bash
# The effect sheet's live preview in the real program, as a user meets it: a
# 6000 × 4000 photo (24 MP) seen whole, Effects > Blurs > Gaussian Blur…, then
# clicks along the Radius slider. For each click it reads from the log the
# time from the preview's start (the sheet's step that met the new value) to
# the render's end, to its answer (the render, and the tiles in view its
# worker makes beside it) and to the canvas's next "canvas complete" (every
# tile in view shows it, on screen), that last also from the click itself, and
# how many frames the editor drew meanwhile and how long they took; then prints the medians. Pin it to two
# cores, as the editor, the X server and Mesa's threads then share them:
#
#   taskset -c 0,1 bench/brelva-ui/preview_time.sh build/src/brelva
#
# With several editors it runs them in turn, ROUNDS times (default 1), and
# prints each one's medians over all its clicks, so that builds are compared
# alternated on a busy machine:
#
#   ROUNDS=5 taskset -c 0,1 bench/brelva-ui/preview_time.sh before/brelva build/src/brelva
#
# SELECT=all selects the whole picture (Ctrl+A) before the sheet opens, so
# that each preview is blended through a selection. Each click also counts
# the editor's minor page faults from the click to the preview on screen.
#
# SHOTS=DIR keeps a screenshot after each preview, and the last run's log, in
# DIR; LOG_LEVEL adds to the log (brelva::frame=trace is always on: the
# frames are counted from it).
set -euo pipefail

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x820x24" "$0" "$@"
fi
[ $# -ge 1 ] || { echo "usage: $0 EDITOR [EDITOR...]" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
clicks="${CLICKS:-9}"
rounds="${ROUNDS:-1}"

images="$(mktemp -d)"
results="$(mktemp -d)"
trap 'rm -rf "$images" "$results"' EXIT
echo "making the 6000 × 4000 photo" >&2
convert -seed 4 -size 1500x1000 plasma:fractal -resize '6000x4000!' -quality 92 "$images/photo.jpg"

# One editor's clicks; appends "render answered shown frames frame_ms
# render_frames" lines to $2.
measure() (
  launch_image="$images/photo.jpg"
  source "$here/../../tests/e2e/editor.sh" "$1" "${LOG_LEVEL:-debug},brelva::frame=trace"
  times="$2"
  xdotool windowfocus --sync "$window"

  # Milliseconds since midnight of a log line's "[date hh:mm:ss.mmm]" stamp.
  stamp() { sed -n 's/^\[[0-9-]* \([0-9:.]*\)\].*/\1/p' | awk -F: '{ printf "%.0f\n", ($1 * 3600 + $2 * 60 + $3) * 1000 }'; }

  if [ "${SELECT:-}" = all ]; then
    xdotool key --window "$window" ctrl+a
    wait_for 'execute Edit(SelectAll'
  fi
  open_gaussian_blur
  wait_for 'sheet shown: Gaussian Blur'
  sleep 1
  [ -z "${SHOTS:-}" ] || import -window root "$SHOTS/sheet.png"

  # The Radius slider's track, across the sheet at the top right.
  slider_y="${SLIDER_Y:-156}"
  for i in $(seq "$clicks"); do
    lines="$(wc -l <"$work/log")"
    x=$((1004 + (i % 2) * 6 + i % 3))
    xdotool mousemove --window "$window" "$x" "$slider_y" sleep 0.1
    # The click's time: just before xdotool starts to press (its own start, a
    # few milliseconds, is counted in).
    faults_before="$(awk '{ print $10 }' "/proc/$pid/stat")"
    clicked="$(date +%H:%M:%S.%3N | awk -F: '{ printf "%.0f\n", ($1 * 3600 + $2 * 60 + $3) * 1000 }')"
    xdotool mousedown 1 sleep 0.05 mouseup 1
    # Until the canvas shows the preview the click started.
    for _ in $(seq 300); do
      tail -n +"$((lines + 1))" "$work/log" |
        awk '/effect preview answered/ { s = 1 } s && /canvas complete/ { found = 1 } END { exit !found }' && break
      sleep 0.1
    done
    faults=$(($(awk '{ print $10 }' "/proc/$pid/stat") - faults_before))
    tail -n +"$((lines + 1))" "$work/log" >"$work/part"
    # The last preview started before the answer: a click may start one,
    # cancel it and start the next.
    awk '/effect preview started/ { n = NR } /effect preview answered/ { exit } END { print n + 0 }' "$work/part" >"$work/from"
    tail -n +"$(cat "$work/from")" "$work/part" >"$work/run"
    started="$( (grep -m 1 'effect preview started' "$work/run" || true) | stamp)"
    # The editor's own part of the click's way to the render: from the start
    # of the frame that started it (logged at its end, after the start), less
    # how long the press had waited for that frame in the editor, to the
    # start. The rest of the way from the click is xdotool's own start and
    # the X server, which a loaded machine stretches.
    taken="$(awk '/effect preview started/ && !s { s = 1; print; next }
      s && / frame [0-9.]+ ms,/ { print; exit }' "$work/part" | {
      read -r first; read -r frame
      start_ms=$(echo "$first" | stamp); frame_ms=$(echo "$frame" | stamp)
      echo "$frame" | awk -v a="$start_ms" -v f="$frame_ms" '{
        w = 0
        for (i = 1; i <= NF; ++i) { if ($i == "frame" && d == "") d = $(i + 1); if ($i == "waited") w = $(i + 1) }
        if (a != "" && f != "" && d != "") printf "%.0f\n", a - (f - d - w) }'
    })"
    rendered="$( (grep -m 1 'effect preview rendered' "$work/run" || true) | stamp)"
    answered="$( (grep -m 1 'effect preview answered' "$work/run" || true) | stamp)"
    complete="$(awk '/effect preview answered/ { s = 1 } s && /canvas complete/' "$work/run" | head -n 1 | stamp)"
    if [ -n "$started" ] && [ -n "$rendered" ] && [ -n "$answered" ] && [ -n "$complete" ]; then
      # The frames drawn from the start to the one that showed the preview,
      # and those of them drawn while the render ran.
      read -r frames frame_ms render_frames < <(awk '
        /effect preview rendered/ { rendering = 0 }
        NR == 1 { rendering = 1 }
        / frame [0-9.]+ ms,/ { for (i = 1; i <= NF; ++i) if ($i == "frame") { ms += $(i + 1); break }
                               ++n; if (rendering) ++r; if (shown) exit }
        # Logged as the frame reaches the screen, before the line of that frame.
        /canvas complete/ && answered { shown = 1 }
        /effect preview answered/ { answered = 1 }
        END { printf "%d %.0f %d\n", n, ms, r }' "$work/run")
      echo "click $i: started $((started - clicked)) ms after the click (${taken:-?} ms after the editor took it)," \
        "rendered $((rendered - started)) ms, answered $((answered - started)) ms," \
        "shown $((complete - started)) ms, from the click $((complete - clicked)) ms;" \
        "$frames frames drawn ($frame_ms ms), $render_frames during the render; $faults page faults"
      echo "$((rendered - started)) $((answered - started)) $((complete - started)) $frames $frame_ms $render_frames" \
        "$((complete - clicked)) $faults $((started - clicked)) ${taken:-0}" >>"$times"
    else
      echo "click $i: no new preview (the value did not change?)"
    fi
    [ -z "${SHOTS:-}" ] || import -window root "$SHOTS/preview-$i.png"
    sleep 0.5
  done
  [ -z "${SHOTS:-}" ] || cp "$work/log" "$SHOTS/log"
  press Escape
)

for round in $(seq "$rounds"); do
  n=0
  for editor in "$@"; do
    n=$((n + 1))
    echo "round $round, editor $n ($editor); load: $(cut -d' ' -f1-3 /proc/loadavg)"
    measure "$editor" "$results/$n"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
n=0
for editor in "$@"; do
  n=$((n + 1))
  [ -s "$results/$n" ] || { echo "$editor: no preview timed"; exit 1; }
  column() { cut -d' ' -f"$1" "$results/$n" | median; }
  echo "$editor: median of $(wc -l <"$results/$n") clicks: started $(column 9) ms after the click" \
    "($(column 10) ms after the editor took it), rendered $(column 1) ms, answered $(column 2) ms," \
    "shown $(column 3) ms, from the click $(column 7) ms; $(column 4) frames drawn ($(column 5) ms)," \
    "$(column 6) during the render; $(column 8) page faults a click"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
