#!/usr/bin/env bash
# VornakForWindows in a real window under Xvfb (with a window manager), against the service
# stand-in: it starts on its own page and goes to the sign-in view (a screenshot that is not
# blank, the title "Vornak for Windows"); a second start raises the first and exits 0 without
# touching the data folder; closing it with no job running ends it at once.
#
#   window_test.sh VornakForWindows   (DESKTOP_SHOT=FILE keeps the screenshot)
set -euo pipefail
app=$1
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"; fi

. "$(dirname "$0")/../vornak/cli_lib.sh"
trap 'stop_windows; cleanup' EXIT

display=$DISPLAY
start_stand_in
export DISPLAY=$display
export HOME=$tmp/home
mkdir -p "$HOME"

start_window_manager

windows() { wmctrl -l | awk '{ $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' | grep -c '^Vornak for Windows' || true; }

VORNAK_SCREENSHOT=$tmp/shot.png "$app" > "$tmp/app.log" 2>&1 &
window=$!
pids+=($window)
for _ in $(seq 300); do [ -s "$tmp/shot.png" ] && break; sleep 0.1; done
[ -s "$tmp/shot.png" ] || { cat "$tmp/app.log"; fail "no screenshot of the window"; }
[ "$(windows)" = 1 ] || fail "no window titled Vornak for Windows: $(wmctrl -l)"
colors=$(convert "$tmp/shot.png" -format %k info:)
[ "$colors" -gt 50 ] || fail "the window looks blank ($colors colours)"
[ -n "${DESKTOP_SHOT:-}" ] && cp "$tmp/shot.png" "$DESKTOP_SHOT"
[ -f "$XDG_DATA_HOME/Vornak/Vornak for Windows/ui/3.0.0/index.html" ] || fail "the pages were not extracted"
[ "$(stat -c %a "$XDG_DATA_HOME/Vornak/Vornak for Windows")" = 700 ] || fail "the data folder is not private"

listing() { find "$XDG_DATA_HOME/Vornak" -path '*/WebView2' -prune -o -printf '%p %s %T@\n' | sort; }
before=$(listing)
timeout 20 "$app" > "$tmp/second.log" 2>&1 || fail "second start exited with $?"
[ "$(listing)" = "$before" ] || fail "the second start changed the data folder"
kill -0 "$window" 2>/dev/null || fail "the first window went away"

wmctrl -c 'Vornak for Windows'
for _ in $(seq 100); do kill -0 "$window" 2>/dev/null || break; sleep 0.1; done
kill -0 "$window" 2>/dev/null && fail "the idle window did not close"
ended=0
wait "$window" || ended=$?
[ "$ended" = 0 ] || fail "the window ended with $ended"
echo "window test passed"
