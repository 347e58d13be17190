#!/usr/bin/env bash
# `vornak run` end to end against the stand-in: signed out, a queue worked through to the
# service, the refusal beside another instance, Ctrl-C pausing mid-upload and a later run resuming.
set -euo pipefail
vornak=$1
. "$(dirname "$0")/cli_lib.sh"
start_stand_in
data="$tmp/data"
card="$tmp/A001"
mkdir -p "$data" "$card/CLIPS"

# A queue as the window leaves it: two clips of card A001 waiting for "The Long Shore".
for n in 1 2; do
  ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -f lavfi -i sine=duration=1 \
    -c:v libx264 -preset ultrafast -c:a aac "$card/CLIPS/C000$n.MOV"
done
queue() {
  node -e '
const [card, proxies, ...names] = process.argv.slice(1);
const items = names.map((n, i) => ({ id: "clip" + i, production_id: 101, production: "The Long Shore",
  path: card + "/CLIPS/" + n, rel_path: "CLIPS/" + n, card_label: "A001", size: 1000, stage: "queued",
  status: "Waiting", added_at: "2024-01-01T00:00:00Z" }));
console.log(JSON.stringify({ items, settings: { site: "", preset_height: 540, production_id: 101, proxy_dir: proxies } }));
' "$card" "$tmp/proxies" "$@" > "$data/queue.json"
}
stages() { node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).items.map((i) => i.stage + ":" + i.status).join(","))' "$data/queue.json"; }
queue C0001.MOV C0002.MOV

if "$vornak" run --data "$data" > /dev/null 2> "$tmp/err"; then fail "run while signed out"; fi
[ "$(cat "$tmp/err")" = "sign in to Vornak first" ] || fail "signed-out text: $(cat "$tmp/err")"

sign_in "$data"
"$vornak" run --data "$data" > "$tmp/run.out" 2> "$tmp/run.err" || fail "run exited with $?: $(cat "$tmp/run.err")"
grep -qx 'C0001 · A001: Reading' "$tmp/run.out" || fail "no status lines: $(cat "$tmp/run.out")"
grep -q '^C0002 · A001: Making proxy [0-9]*%$' "$tmp/run.out" || fail "no proxy progress: $(cat "$tmp/run.out")"
[ "$(grep -c ': In Vornak$' "$tmp/run.out")" = 2 ] || fail "not both in Vornak: $(cat "$tmp/run.out")"
# One clip goes all the way before the next starts.
first_done=$(grep -n '^C0001 · A001: In Vornak$' "$tmp/run.out" | cut -d: -f1)
second_read=$(grep -n '^C0002 · A001: Reading$' "$tmp/run.out" | cut -d: -f1)
[ "$first_done" -lt "$second_read" ] || fail "clips interleaved: $(cat "$tmp/run.out")"
[ "$(tail -1 "$tmp/run.out")" = "2 of 2 clips in Vornak, 0 proxy only, 0 failed" ] || fail "summary: $(tail -1 "$tmp/run.out")"
[ "$(stages)" = "done:In Vornak,done:In Vornak" ] || fail "queue: $(stages)"
[ -f "$tmp/proxies/The Long Shore/A001/C0001.mp4" ] || fail "the proxy folder of the settings was not used"

# A third clip whose upload hangs: a second run is refused while the first holds the queue, and
# Ctrl-C pauses the first.
queue C0001.MOV C0002.MOV
sed -i 's/"stage":"queued","status":"Waiting"/"stage":"done","status":"In Vornak"/g' "$data/queue.json"
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -c:v libx264 -preset ultrafast \
  "$card/CLIPS/C0003.MOV"
node -e '
const f = process.argv[1], q = JSON.parse(require("fs").readFileSync(f));
q.items.push({ ...q.items[0], id: "clip3", path: q.items[0].path.replace("C0001", "C0003"), rel_path: "CLIPS/C0003.MOV", stage: "queued" });
require("fs").writeFileSync(f, JSON.stringify(q));
' "$data/queue.json"
patches() {
  curl -s "$site/__test/state" | node -e 'let t = ""; process.stdin.on("data", (d) => t += d).on("end", () =>
    console.log(JSON.parse(t).calls.filter((c) => c.method === "PATCH").length))'
}
curl -s -X POST -H 'Content-Type: application/json' --data '{"upload":{"delay_ms":30000}}' "$site/__test/faults" > /dev/null
before=$(patches)
"$vornak" run --data "$data" > "$tmp/paused.out" 2> "$tmp/paused.err" &
run_pid=$!
for _ in $(seq 300); do [ "$(patches)" -gt "$before" ] && break; sleep 0.1; done
[ "$(patches)" -gt "$before" ] || fail "the third clip did not reach its upload: $(cat "$tmp/paused.out")"
if "$vornak" run --data "$data" > /dev/null 2> "$tmp/err"; then fail "a second run beside the first"; fi
[ "$(cat "$tmp/err")" = "Vornak Ostrel is already open — close its window (it works through the same queue) and try again" ] ||
  fail "refusal: $(cat "$tmp/err")"
grep -q 'cannot open while vornak run works' "$tmp/paused.err" || fail "the first run was not told: $(cat "$tmp/paused.err")"
# Background jobs of a script ignore SIGINT; SIGTERM takes the same road as Ctrl-C.
kill -TERM "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=""
[ "$status" = 1 ] || fail "a paused run exited with $status"
grep -qx 'C0003 · A001: Paused' "$tmp/paused.out" || fail "not paused: $(cat "$tmp/paused.out")"
[ "$(tail -1 "$tmp/paused.out")" = "2 of 3 clips in Vornak, 0 proxy only, 0 failed (paused)" ] || fail "summary: $(tail -1 "$tmp/paused.out")"
[ "$(stages)" = "done:In Vornak,done:In Vornak,reserved:Paused" ] || fail "queue after pause: $(stages)"

curl -s -X POST -H 'Content-Type: application/json' --data '{"clear":true}' "$site/__test/faults" > /dev/null
"$vornak" run --data "$data" > "$tmp/resumed.out" 2>&1 || fail "resumed run: $(cat "$tmp/resumed.out")"
if grep -q 'C0003 · A001: Making proxy' "$tmp/resumed.out"; then fail "encoded again: $(cat "$tmp/resumed.out")"; fi
[ "$(tail -1 "$tmp/resumed.out")" = "3 of 3 clips in Vornak, 0 proxy only, 0 failed" ] || fail "summary: $(cat "$tmp/resumed.out")"
echo "cli run ok"
