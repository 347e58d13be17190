#!/usr/bin/env bash
# VornakOstrel in a real window under Xvfb (with a window manager, which closing a window needs),
# against the service stand-in: it shows its page (title "Vornak Ostrel", a screenshot that is not
# blank); a second start raises the first and exits 0 without touching the data folder; closing it
# with nothing at work ends it at once; closing it while clips are worked on asks first, and No
# keeps the window and the work, Yes pauses the clip at work for next time.
#
#   window_test.sh VornakOstrel vornak   (OSTREL_SHOT=FILE keeps the first screenshot,
#                                         OSTREL_CONFIRM_SHOT=FILE the screen with the question)
set -euo pipefail
app=$1 vornak=$2
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"; fi

. "$(dirname "$0")/../vornak/cli_lib.sh"
trap 'stop_windows; cleanup' EXIT

display=$DISPLAY
start_stand_in  # also points the programs at per-test data and runtime folders
export DISPLAY=$display
# A home of its own: the default proxy folder and the browser's caches stay in the test's folder.
export HOME=$tmp/home
mkdir -p "$HOME"
data=$XDG_DATA_HOME/Vornak/Ostrel

start_window_manager

# The program's top-level windows: the window ("Vornak Ostrel", followed by the clip count once
# it has clips) and its question box when one shows.
windows() { wmctrl -l | awk '{ $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' | grep -c '^Vornak Ostrel' || true; }
open_window() {
  rm -f "$tmp/shot.png"
  VORNAK_SCREENSHOT=$tmp/shot.png "$app" > "$tmp/app.log" 2>&1 &
  window=$!
  pids+=($window)
  for _ in $(seq 300); do [ -s "$tmp/shot.png" ] && break; sleep 0.1; done
  [ -s "$tmp/shot.png" ] || { cat "$tmp/app.log"; fail "no screenshot of the window"; }
}
# Waits up to 10 s for the window's process to end; its exit status is in $ended.
wait_gone() {
  for _ in $(seq 100); do kill -0 "$window" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$window" 2>/dev/null && return 1
  ended=0
  wait "$window" || ended=$?
}

open_window
first=$window
[ "$(windows)" = 1 ] || fail "no window titled Vornak Ostrel: $(wmctrl -l)"
colors=$(convert "$tmp/shot.png" -format %k info:)
[ "$colors" -gt 50 ] || fail "the window looks blank ($colors colours)"
[ -n "${OSTREL_SHOT:-}" ] && cp "$tmp/shot.png" "$OSTREL_SHOT"

# A second start: exit 0 at once, nothing in the data folder changed (the browser's own cache aside).
listing() { find "$XDG_DATA_HOME/Vornak" -path '*/WebView2' -prune -o -printf '%p %s %T@\n' | sort; }
before=$(listing)
timeout 20 "$app" > "$tmp/second.log" 2>&1 || fail "second start exited with $?"
[ "$(listing)" = "$before" ] || fail "the second start changed the data folder"
kill -0 "$first" 2>/dev/null || fail "the first window went away"

# Nothing at work: closing asks nothing.
wmctrl -c 'Vornak Ostrel'
wait_gone || fail "the idle window did not close"
[ "$ended" = 0 ] || fail "the window ended with $ended"

# Two clips of a card for "The Long Shore", added while signed in; the service takes its time
# over every upload, so the window has clips at work for as long as this test needs.
( unset DISPLAY; sign_in "$data" )
mkdir -p "$tmp/A001"
for n in 1 2; do
  ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 \
    -c:v libx264 -preset ultrafast -qp 10 -c:a aac "$tmp/A001/C000$n.MOV"
done
"$vornak" add "$tmp/A001" --production 101 --card A001 --data "$data" > /dev/null || fail "vornak add"
curl -s -X POST -H 'Content-Type: application/json' --data '{"upload":{"delay_ms":60000,"count":5}}' \
  "$site/__test/faults" > /dev/null
patches() {
  curl -s "$site/__test/state" | node -e 'let t = ""; process.stdin.on("data", (d) => t += d).on("end", () =>
    console.log(JSON.parse(t).calls.filter((c) => c.method === "PATCH").length))'
}
# The clips as the queue file keeps them: "stage:status" of each.
queue() { node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).items.map((i) => i.stage + ":" + i.status).join(","))' "$data/queue.json"; }

open_window
for _ in $(seq 300); do [ "$(patches)" -gt 0 ] && break; sleep 0.1; done
[ "$(patches)" -gt 0 ] || fail "the window did not start on the clips: $(queue)"
at_work=$(queue)

# The question box: a second window of the program, a dialog, owned by the first.
ask() {
  wmctrl -c 'Vornak Ostrel'
  for _ in $(seq 100); do [ "$(windows)" = 2 ] && break; sleep 0.1; done
  [ "$(windows)" = 2 ] || fail "closing while clips are at work asked nothing: $(wmctrl -l)"
  question=$(xdotool search --name '^Vornak Ostrel$' | while read -r id; do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && echo "$id"; done | head -1)
  [ -n "$question" ] || fail "the question is not a dialog"
  timeout 10 xdotool windowactivate --sync "$question" || fail "the question could not be brought forward"
}
ask
[ -n "${OSTREL_CONFIRM_SHOT:-}" ] && import -window root "$OSTREL_CONFIRM_SHOT"
xdotool key --clearmodifiers alt+n
for _ in $(seq 100); do [ "$(windows)" = 1 ] && break; sleep 0.1; done
[ "$(windows)" = 1 ] || fail "the question stayed after No"
sleep 1
kill -0 "$window" 2>/dev/null || fail "No closed the window"
[ "$(queue)" = "$at_work" ] || fail "No changed the clips: $at_work became $(queue)"

# Yes: the window closes; the clip at work is paused at its stage and resumes next time.
ask
xdotool key --clearmodifiers alt+y
wait_gone || fail "Yes did not close the window"
[ "$ended" = 0 ] || fail "the window ended with $ended after Yes"
case "$(queue)" in
  reserved:Paused,queued:Waiting) ;;
  *) fail "the clips after closing: $(queue) (at work: $at_work)" ;;
esac
[ -f "$HOME/Vornak Proxies/The Long Shore/A001/C0001.mp4" ] || fail "the proxy of the clip at work is not kept"
[ ! -e "$HOME/Vornak Proxies/The Long Shore/A001/C0002.mp4" ] || fail "the second clip was started"
echo "window ok ($colors colours)"
