#!/usr/bin/env bash
# The vornak tool end to end: exit codes, stdout and stderr of the foundation's subcommands.
set -euo pipefail
vornak=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tmp/Shoot/Day 2/DCIM/100_PANA"
printf '0123456789' > "$tmp/Shoot/Day 2/DCIM/100_PANA/P1000001.MOV"
touch -d @1700000000 "$tmp/Shoot/Day 2/DCIM/100_PANA/P1000001.MOV"
want=$(printf 'vornak-source-v1|day 2|dcim/100_pana/p1000001.mov|10|1700000000|0123456789' | sha1sum | cut -d' ' -f1)
got=$("$vornak" sourceid "$tmp/Shoot/Day 2/DCIM/100_PANA/P1000001.MOV" --card "Day 2" --rel 'DCIM\100_PANA\P1000001.MOV')
[ "$got" = "$want" ] || fail "sourceid: $got != $want"
want=$(printf 'vornak-source-v1||p1000001.mov|10|1700000000|0123456789' | sha1sum | cut -d' ' -f1)
got=$("$vornak" sourceid "$tmp/Shoot/Day 2/DCIM/100_PANA/P1000001.MOV")
[ "$got" = "$want" ] || fail "sourceid default rel: $got != $want"

[ "$("$vornak" card-label "$tmp/Shoot/Day 2/DCIM/100_PANA")" = "Day 2" ] || fail card-label

if "$vornak" sourceid "$tmp/missing.mov" 2>"$tmp/err"; then fail "missing file accepted"; fi
[ "$(cat "$tmp/err")" = "stat $tmp/missing.mov: no such file or directory" ] || fail "stderr: $(cat "$tmp/err")"

mkdir -p "$tmp/data"
printf '{"items":[{"id":"a","path":"/x/C0001.MP4","stage":"done","size":2048}],"settings":{"preset_height":1080}}' > "$tmp/data/queue.json"
"$vornak" queue --data "$tmp/data" > "$tmp/view.json"
node -e '
const v = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const keys = Object.keys(v).slice(0, 4).join(",");
if (keys !== "version,signed_in,signing_in,site") throw new Error("key order " + keys);
if (v.signed_in || v.running || v.preset !== 1080 || v.items[0].status !== "In Video Review" || v.items[0].size !== "2.0 KB") throw new Error(JSON.stringify(v));
' "$tmp/view.json"
echo "cli ok"
