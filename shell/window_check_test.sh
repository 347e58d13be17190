#!/usr/bin/env bash
# The real window acted on with the mouse and keyboard under Xvfb and a window manager, through
# window_check: files dragged from another program's window (a drag that only passes over the
# window does nothing, the page sees the drag, one dropped folder reaches the program once, three
# dropped files are left to the page), and the save dialog asking before its default extension
# makes the typed name an existing file.
#
#   window_check_test.sh WINDOW_CHECK PAGE_DIR   (CHECK_SHOTS=DIR keeps screenshots)
set -euo pipefail
check=$1 page=$2
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"; fi

tmp=$(mktemp -d)
export TMPDIR=$tmp
pids=()
stop() { for p in "$@"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap 'stop "${pids[@]}"; rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$tmp/log" ] && sed 's/^/  log: /' "$tmp/log" >&2
  exit 1
}
shot() { [ -n "${CHECK_SHOTS:-}" ] && mkdir -p "$CHECK_SHOTS" && import -window root "$CHECK_SHOTS/$1.png"; true; }
# Waits up to $2 tenths of a second (30 s when not given) for the log to hold a line matching $1.
wait_log() { for _ in $(seq "${2:-300}"); do grep -q -- "$1" "$tmp/log" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
count_log() { grep -c -- "$1" "$tmp/log" 2>/dev/null || true; }
# The id of the shown window whose title matches $1, waiting up to 60 s for it (a loaded machine).
window() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | tail -1)
    [ -n "$id" ] && echo "$id" && return 0
    sleep 0.1
  done
  fail "no window $1: $(wmctrl -l)"
}

openbox --sm-disable > "$tmp/wm.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m > /dev/null 2>&1 || fail "no window manager"

mkdir -p "$tmp/cards/A001" "$tmp/cuts"
for n in 1 2 3; do echo x > "$tmp/cards/C000$n.MOV"; done

# The window at 400,150 (640 × 400), the drag source at 40,150.
"$check" page "$page" "$tmp/log" > "$tmp/window.out" 2>&1 &
pids+=($!)
wait_log '"ready"' 300 || fail "the page did not load"
target=$(window '^Window check$')
xdotool windowmove --sync "$target" 400 150
source_window=
start_source() {
  [ -n "$source_window" ] && stop "$source_window"
  "$check" source "$@" > "$tmp/source.out" 2>&1 &
  source_window=$!
  pids+=($source_window)
  local id
  id=$(window '^Drag source$')
  xdotool windowmove --sync "$id" 40 150
  sleep 0.3
}
# Presses on the source, moves in small steps over the window's middle and stays a moment.
drag_over() {
  xdotool mousemove --sync 100 220 mousedown 1
  for x in 110 130 160 220 320 450 600 700; do xdotool mousemove --sync "$x" 330; sleep 0.05; done
  sleep 0.8
}

# A drag that passes over the window and is let go back on the source: the page sees it, nothing
# is added.
start_source "file://$tmp/cards/A001"
drag_over
wait_log '"dragenter"' 300 || fail "the page never saw the drag"
shot drag-over
for x in 600 400 200 100; do xdotool mousemove --sync "$x" 230; sleep 0.05; done
xdotool mouseup 1
sleep 1.5
[ "$(count_log '"dropped"')" = 0 ] || fail "a drag that was not dropped reached the program"

# One folder dropped: the page sees the drop, the program gets the folder once.
drag_over
xdotool mouseup 1
wait_log '"dropped"' 300 || fail "the dropped folder never reached the program"
sleep 1
wait_log '"drop","files":1' 300 || fail "the page did not see the drop of one item"
[ "$(count_log '"dropped"')" = 1 ] || fail "the folder reached the program more than once"
grep -q "\"dropped\":\"$tmp/cards/A001\"" "$tmp/log" || fail "the program got another path"

# Three files dropped at once: the page sees three and refuses them; the program gets none.
start_source "file://$tmp/cards/C0001.MOV" "file://$tmp/cards/C0002.MOV" "file://$tmp/cards/C0003.MOV"
drag_over
xdotool mouseup 1
wait_log '"drop","files":3' 300 || fail "the page did not see the three items"
sleep 1.5
[ "$(count_log '"dropped"')" = 1 ] || fail "a drop of three items reached the program"
stop "${pids[@]:1}"
echo "drag and drop ok"

# The save dialog: "edit" typed where "edit.fcpxml" exists is asked about, as the name typed in
# full would be. Cancel shows the dialog again; Replace takes the file.
echo old > "$tmp/cuts/edit.fcpxml"
save_as_edit() {
  : > "$tmp/log"
  "$check" save "$page" "$tmp/log" "$tmp/cuts/edit.fcpxml" > "$tmp/window.out" 2>&1 &
  pids+=($!)
  local dialog
  dialog=$(window '^Export for editing$')
  xdotool windowactivate --sync "$dialog"
  sleep 0.5
  xdotool key --clearmodifiers ctrl+a type "edit"
  xdotool key --clearmodifiers Return
  for _ in $(seq 300); do xdotool search --onlyvisible --name '^Replace' > /dev/null 2>&1 && break; sleep 0.1; done
  xdotool search --onlyvisible --name '^Replace' > /dev/null 2>&1 ||
    fail "the dialog answered $(grep saved "$tmp/log" || echo nothing) without asking about edit.fcpxml"
  shot save-asks
  xdotool windowactivate --sync "$(window '^Replace')"
  sleep 0.3
}
save_as_edit
xdotool key --clearmodifiers Escape
dialog=$(window '^Export for editing$')
xdotool windowactivate --sync "$dialog"
sleep 0.5
xdotool key --clearmodifiers ctrl+a type "other"
xdotool key --clearmodifiers Return
wait_log '"saved"' 300 || fail "the dialog did not come back after Cancel"
grep -q "\"saved\":\"$tmp/cuts/other.fcpxml\"" "$tmp/log" || fail "after Cancel another name was not taken"

stop "${pids[-1]}"
save_as_edit
xdotool key --clearmodifiers alt+r
wait_log '"saved"' 300 || fail "Replace did not close the dialog"
grep -q "\"saved\":\"$tmp/cuts/edit.fcpxml\"" "$tmp/log" || fail "Replace did not answer edit.fcpxml"
echo "save dialog ok"
