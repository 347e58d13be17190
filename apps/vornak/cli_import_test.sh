#!/usr/bin/env bash
# `vornak import`, `vornak queue` and `vornak run` with a timeline, end to end against the
# stand-in: the errors and their advice, a dry run that queues nothing, moved media found with
# --find, the edit sent once its clips are in, and a refused import failing the run.
set -euo pipefail
vornak=$1
. "$(dirname "$0")/cli_lib.sh"
start_stand_in
data="$tmp/data"
mkdir -p "$data" "$tmp/A001" "$tmp/drive/Day 1"
for n in 1 2; do
  ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 -f lavfi -i sine=duration=2 \
    -c:v libx264 -preset ultrafast -c:a aac "$tmp/A001/C000$n.MOV"
done
mv "$tmp/A001/C0002.MOV" "$tmp/drive/Day 1/c0002.mov"
cat > "$tmp/reel.fcpxml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<fcpxml version="1.10"><resources><format id="f1" frameDuration="1/25s"/>
<asset id="r1" name="C0001" start="0s" hasVideo="1" src="file://$tmp/A001/C0001.MOV"/>
<asset id="r2" name="C0002" start="0s" hasVideo="1" src="file://$tmp/A001/C0002.MOV"/></resources>
<library><event name="E"><project name="Reel 1"><sequence format="f1" tcStart="0s"><spine>
<asset-clip ref="r1" offset="0s" duration="1s" name="one"><asset-clip ref="r2" lane="1" offset="1/5s" duration="1/2s"/></asset-clip>
<asset-clip ref="r2" offset="1s" start="1/2s" duration="1s" name="two"/>
</spine></sequence></project></event></library></fcpxml>
XML
echo '<fcpxml version="1.10"><resources>' > "$tmp/broken.fcpxml"
imports() { node -e 'const q = JSON.parse(require("fs").readFileSync(process.argv[1])); console.log((q.imports || []).map((i) => i.status).join(","))' "$data/queue.json"; }

if "$vornak" import "$tmp/reel.fcpxml" --production 101 --data "$data" > /dev/null 2> "$tmp/err"; then fail "import signed out"; fi
[ "$(cat "$tmp/err")" = "sign in to Vornak before importing a timeline" ] || fail "signed-out text: $(cat "$tmp/err")"
sign_in "$data"

if "$vornak" import "$tmp/broken.fcpxml" --production 101 --data "$data" > /dev/null 2> "$tmp/err"; then fail "a broken timeline"; fi
grep -q '[^.]\. In DaVinci Resolve use File → Export → Timeline… and choose FCPXML; in Premiere Pro use File → Export → Final Cut Pro XML; in Final Cut Pro use File → Export XML$' "$tmp/err" ||
  fail "advice: $(cat "$tmp/err")"
if "$vornak" import "$tmp/reel.fcpxml" --production 999 --data "$data" > /dev/null 2> "$tmp/err"; then fail "an unknown production"; fi
[ "$(cat "$tmp/err")" = "that production is not available" ] || fail "production text: $(cat "$tmp/err")"

# A dry run writes nothing: a queue file it cannot read stays byte for byte as it was.
printf '{"items": [{"id": "half-written' > "$data/queue.json"
cp "$data/queue.json" "$tmp/damaged.json"
"$vornak" import "$tmp/reel.fcpxml" --production 101 --dry-run --data "$data" > "$tmp/dry.json" || fail "dry run"
cmp -s "$data/queue.json" "$tmp/damaged.json" || fail "a dry run rewrote queue.json: $(cat "$data/queue.json")"
[ ! -e "$data/queue.json.damaged" ] || fail "a dry run moved queue.json"
node -e '
const s = JSON.parse(require("fs").readFileSync(process.argv[1]));
const want = { name: "Reel 1", app: "Final Cut Pro", main: 2, cutaways: 1, media: 2, missing: 1, example: "C0002.MOV", warnings: null, production: "The Long Shore" };
const keys = Object.keys(s).join(",");
if (keys !== "token,name,app,main,cutaways,media,missing,example,warnings,production") throw new Error("keys " + keys);
for (const [k, v] of Object.entries(want)) if (s[k] !== v) throw new Error(k + ": " + JSON.stringify(s[k]));
' "$tmp/dry.json" || fail "dry-run summary: $(cat "$tmp/dry.json")"
"$vornak" import "$tmp/reel.fcpxml" --production 101 --find "$tmp/nowhere" --find "$tmp/drive" --dry-run --data "$data" > "$tmp/dry.json"
grep -q '"missing": 0' "$tmp/dry.json" || fail "--find: $(cat "$tmp/dry.json")"
cmp -s "$data/queue.json" "$tmp/damaged.json" || fail "a dry run with --find rewrote queue.json"

"$vornak" import "$tmp/reel.fcpxml" --production 101 --find "$tmp/drive" --data "$data" > "$tmp/import.out" || fail "import"
cmp -s "$data/queue.json.damaged" "$tmp/damaged.json" || fail "the unreadable queue file was not kept aside"
[ "$(cat "$tmp/import.out")" = "“Reel 1”: 2 clips queued, 0 already in Vornak. vornak run sends them and the edit." ] ||
  fail "import output: $(cat "$tmp/import.out")"
"$vornak" queue --data "$data" > "$tmp/queue.json"
node -e '
const v = JSON.parse(require("fs").readFileSync(process.argv[1]));
const i = v.imports;
if (i.length !== 1 || i[0].name !== "Reel 1" || i[0].status !== "waiting" || i[0].detail !== "Waiting for the clips to reach Vornak") throw new Error(JSON.stringify(i));
if (v.items.length !== 2 || !v.items[1].path.endsWith("/drive/Day 1/c0002.mov")) throw new Error(JSON.stringify(v.items.map((x) => x.path)));
' "$tmp/queue.json" || fail "queue view: $(cat "$tmp/queue.json")"

"$vornak" run --data "$data" > "$tmp/run.out" 2> "$tmp/run.err" || fail "run exited with $?: $(cat "$tmp/run.err") $(cat "$tmp/run.out")"
grep -qx 'Reel 1: In the Cut Room: 2 clips, 1 cutaways' "$tmp/run.out" || fail "run output: $(cat "$tmp/run.out")"
[ "$(imports)" = "done" ] || fail "imports after run: $(imports)"

# The same edit again: every clip is already in; the service refuses it, and the run says why.
"$vornak" import "$tmp/reel.fcpxml" --production 101 --find "$tmp/drive" --data "$data" > "$tmp/import.out"
grep -q ': 0 clips queued, 2 already in Vornak\.' "$tmp/import.out" || fail "second import: $(cat "$tmp/import.out")"
curl -s -X POST -H 'Content-Type: application/json' \
  --data '{"fail":{"path":"/api/prod_cut_room.php","status":422,"body":{"ok":false,"error":"the Cut Room is full"}}}' \
  "$site/__test/faults" > /dev/null
if "$vornak" run --data "$data" > "$tmp/run.out" 2> "$tmp/run.err"; then fail "a refused import ran clean"; fi
[ "$(cat "$tmp/run.err")" = "Reel 1: the Cut Room is full" ] || fail "refusal: $(cat "$tmp/run.err")"
[ "$(imports)" = "done,failed" ] || fail "imports after refusal: $(imports)"
# That old failure is not a later run's: it ends well, and clearing finished work removes it.
"$vornak" run --data "$data" > "$tmp/run.out" 2> "$tmp/run.err" || fail "an old failure failed a new run: $(cat "$tmp/run.err")"
"$vornak" queue --clear-finished --data "$data" > /dev/null || fail "clear finished"
[ "$(imports)" = "" ] || fail "imports after clearing: $(imports)"

# The service signs the user out while an import is due: the run ends (it does not wait and retry
# for ever) and says to sign in; the import waits to continue.
"$vornak" import "$tmp/reel.fcpxml" --production 101 --find "$tmp/drive" --data "$data" > /dev/null
curl -s -X POST -H 'Content-Type: application/json' --data '{"refuse_refresh":{"status":400},"expire_access":true}' \
  "$site/__test/faults" > /dev/null
status=0
timeout 120 "$vornak" run --data "$data" > "$tmp/run.out" 2> "$tmp/run.err" || status=$?
[ "$status" = 1 ] || fail "signed-out run exited with $status: $(cat "$tmp/run.err")"
[ "$(cat "$tmp/run.err")" = "sign in to Vornak first" ] || fail "signed-out run: $(cat "$tmp/run.err")"
[ "$(imports)" = "waiting" ] || fail "imports after sign-out: $(imports)"
echo "cli import ok"
