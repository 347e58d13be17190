#!/usr/bin/env bash
# The real window under Xvfb: the check page must reach the program through the bridge, get its
# reply and event, and the screenshot must not be blank.
set -euo pipefail
smoke=$1 page=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export TMPDIR=$out
timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" "$smoke" "$page" "$out/shot.png" "$out/result.json" || true
[ -f "$out/result.json" ] || { echo "FAIL: the page never reported back"; exit 1; }
node -e '
const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
if (r.replaced !== false) throw new Error("page replaced the bridge object");
if (r.event !== "pong") throw new Error("event not delivered: " + JSON.stringify(r));
' "$out/result.json"
[ -f "$out/shot.png" ] || { echo "FAIL: no screenshot"; exit 1; }
colors=$(convert "$out/shot.png" -format %k info:)
[ "$colors" -gt 2 ] || { echo "FAIL: blank screenshot ($colors colours)"; exit 1; }
[ -n "${SMOKE_SHOT:-}" ] && cp "$out/shot.png" "$SMOKE_SHOT"
echo "window ok ($colors colours)"
