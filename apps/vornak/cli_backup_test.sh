#!/usr/bin/env bash
# `vornak backup` and `vornak cuts` end to end against the stand-in: a first run into --to DIR
# (which becomes the settings' backup folder), an unchanged second run, a refused script as a
# skipped line, the cut list from the service and, with the stand-in gone, from the backup alone;
# a failed run exits 1 with the error the state keeps.
set -euo pipefail
vornak=$1
. "$(dirname "$0")/cli_lib.sh"
start_stand_in
data="$tmp/desktop"
mkdir -p "$data"

if "$vornak" backup --to "$tmp/Backup" --data "$data" > /dev/null 2> "$tmp/err"; then fail "backup while signed out"; fi
[ "$(cat "$tmp/err")" = "you are signed out of Vornak — sign in again" ] || fail "signed-out text: $(cat "$tmp/err")"

sign_in "$data"
"$vornak" backup --to "$tmp/Backup" --data "$data" > "$tmp/first.out" || fail "first run: $(cat "$tmp/first.out")"
grep -q '^Scripts: 3, packages: 2, cuts: [1-9][0-9]*, footage files: 0 (0 B), waiting: 0$' "$tmp/first.out" ||
  fail "first summary: $(cat "$tmp/first.out")"
[ "$(find "$tmp/Backup/Scripts" -type f | wc -l)" = 6 ] || fail "six script files"
node -e '
const fs = require("fs");
const s = JSON.parse(fs.readFileSync(process.argv[1] + "/settings.json", "utf8"));
if (s.backup_root !== process.argv[2]) throw new Error("backup_root " + s.backup_root);
const st = JSON.parse(fs.readFileSync(process.argv[1] + "/backup-state.json", "utf8"));
if (Object.keys(st.scripts).length !== 3 || st.last_ok.startsWith("0001") || st.last_error !== "") throw new Error(JSON.stringify(st));
' "$data" "$tmp/Backup"

curl -s -X POST -H 'Content-Type: application/json' --data '{"fail":{"path":"/modules/export.php","status":404},"touch":[{"script":301},{"script":302}]}' \
  "$site/__test/faults" > /dev/null
"$vornak" backup --data "$data" > "$tmp/second.out" || fail "second run: $(cat "$tmp/second.out")"
[ "$(cat "$tmp/second.out")" = "Scripts: 1, packages: 0, cuts: 0, footage files: 0 (0 B), waiting: 0
Script The Long Shore: not available to this account" ] || fail "second summary: $(cat "$tmp/second.out")"

"$vornak" cuts --data "$data" > "$tmp/cuts.json"
node -e '
const list = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
if (!list.length || !list.every((c) => c.offline === true)) throw new Error(JSON.stringify(list));
if (Object.keys(list[0]).join() !== "prod_id,production,project_id,title,updated_at,offline") throw new Error("keys");
' "$tmp/cuts.json"
online=$(cat "$tmp/cuts.json")

curl -s -X POST -H 'Content-Type: application/json' --data '{"fail":{"path":"/api/desktop/backup.php","status":503,"body":{"ok":false,"error":"Vornak is down for maintenance"}}}' \
  "$site/__test/faults" > /dev/null
if "$vornak" backup --data "$data" > /dev/null 2> "$tmp/err"; then fail "a failed run exits 0"; fi
[ "$(cat "$tmp/err")" = "Vornak is down for maintenance" ] || fail "failed run: $(cat "$tmp/err")"
grep -q '"last_error": "Vornak is down for maintenance"' "$data/backup-state.json" || fail "last_error not kept"

kill "$svc_pid"; wait "$svc_pid" 2>/dev/null || true; svc_pid=""
"$vornak" cuts --data "$data" > "$tmp/offline.json"
[ "$(cat "$tmp/offline.json")" = "$online" ] || fail "offline list differs: $(cat "$tmp/offline.json")"
echo "cli backup ok"
