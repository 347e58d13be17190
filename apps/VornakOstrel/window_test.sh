#!/usr/bin/env bash
# VornakOstrel in a real window under Xvfb, against the service stand-in: it shows its page
# (title "Vornak Ostrel", a screenshot that is not blank), and a second start raises the first
# and exits 0 without touching the data folder.
set -euo pipefail
app=$1 server=$2
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"; fi

tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

node "$server" --port 0 --data "$tmp/service" > "$tmp/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening ' "$tmp/service.log" 2>/dev/null && break; sleep 0.1; done
site=$(sed -n 's/^listening //p' "$tmp/service.log" | head -1)
[ -n "$site" ] || fail "the stand-in did not start"

export XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run VORNAK_DESKTOP_DEV=1 VORNAK_SITE=$site
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
VORNAK_SCREENSHOT=$tmp/first.png "$app" > "$tmp/app.log" 2>&1 &
pids+=($!)
first=$!
for _ in $(seq 300); do [ -s "$tmp/first.png" ] && break; sleep 0.1; done
[ -s "$tmp/first.png" ] || { cat "$tmp/app.log"; fail "no screenshot of the window"; }
xwininfo -root -tree | grep -q '"Vornak Ostrel"' || fail "no window titled Vornak Ostrel"
colors=$(convert "$tmp/first.png" -format %k info:)
[ "$colors" -gt 50 ] || fail "the window looks blank ($colors colours)"
[ -n "${OSTREL_SHOT:-}" ] && cp "$tmp/first.png" "$OSTREL_SHOT"

# A second start: exit 0 at once, nothing in the data folder changed (the browser's own cache aside).
listing() { find "$XDG_DATA_HOME/Vornak" -path '*/WebView2' -prune -o -printf '%p %s %T@\n' | sort; }
before=$(listing)
timeout 20 "$app" > "$tmp/second.log" 2>&1 || fail "second start exited with $?"
[ "$(listing)" = "$before" ] || fail "the second start changed the data folder"
kill -0 "$first" 2>/dev/null || fail "the first window went away"
echo "window ok ($colors colours)"
