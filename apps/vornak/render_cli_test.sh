#!/usr/bin/env bash
# vornak render end to end: footage found offline under --media (original by name, size and
# card; a proxy by its safe name), the report on stdout, errors on stderr with exit status 1.
set -euo pipefail
vornak=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tmp/media/Card A" "$tmp/media/other"
ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=160x120:r=25:d=1 -f lavfi -i sine=d=1 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -c:a pcm_s16le "$tmp/media/Card A/C0001.MOV"
size=$(stat -c %s "$tmp/media/Card A/C0001.MOV")
printf 'not this one' > "$tmp/media/other/C0001.MOV"
cp "$tmp/media/Card A/C0001.MOV" "$tmp/media/proxy 2.mov"

cat > "$tmp/model.json" <<JSON
{"format":"vornak-render-1","project_id":3,"revision":1,"title":"CLI cut","production":"P","production_id":1,
 "seq":{"rate":[25,1],"width":160,"height":120},
 "tracks":[{"id":"V1","muted":false,"hidden":false}],
 "items":[{"type":"video","track":"V1","start":0,"in":0,"out":0.4,"version_id":1,"sound":true,"volume":0,"enabled":true},
          {"type":"video","track":"V1","start":0.4,"in":0.2,"out":0.6,"version_id":2,"sound":true,"volume":0,"enabled":true}],
 "assets":[{"version_id":1,"kind":"video","name":"clip1","card":"Card A","original_filename":"D:\\\\DCIM\\\\C0001.MOV",
            "original_path":"/nowhere/C0001.MOV","original_size":$size,"proxy_file":""},
           {"version_id":2,"kind":"video","name":"clip2","original_filename":"C0002.MOV","proxy_file":"proxy:2.mov"}]}
JSON

"$vornak" render "$tmp/model.json" "$tmp/film.mov" --preset prores_hq --media "$tmp/media" >"$tmp/report.json" \
  2>"$tmp/err" || fail "render failed: $(cat "$tmp/err")"
[ -s "$tmp/film.mov" ] || fail "no film"
node -e '
const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const keys = Object.keys(r).join(",");
if (keys !== "out_path,duration,width,height,from_proxies,warnings") throw new Error("keys " + keys);
if (r.out_path !== process.argv[2] || r.duration !== 0.8 || r.width !== 160 || r.height !== 120) throw new Error(JSON.stringify(r));
if (JSON.stringify(r.from_proxies) !== "[\"clip2\"]" || r.warnings.length) throw new Error(JSON.stringify(r));
' "$tmp/report.json" "$tmp/film.mov"
ls "$tmp" | grep -q part && fail "part file left"

# Without the media folder clip1 is nowhere: the planner's error, nothing written.
if "$vornak" render "$tmp/model.json" "$tmp/offline.mov" --preset prores_hq 2>"$tmp/err" >"$tmp/out"; then
  fail "offline render succeeded"
fi
want="clip1: the camera original is not on this computer and there is no copy in your backup — connect the drive, or connect to the internet"
[ "$(cat "$tmp/err")" = "$want" ] || fail "offline stderr: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] || fail "offline stdout: $(cat "$tmp/out")"
ls "$tmp" | grep -q offline && fail "offline film left"

"$vornak" render "$tmp/model.json" "$tmp/film.avi" --preset nope 2>"$tmp/err" && fail "unknown preset accepted"
[ "$(cat "$tmp/err")" = "choose a format" ] || fail "preset stderr: $(cat "$tmp/err")"
"$vornak" render "$tmp/model.json" "$tmp/film.mov" 2>"$tmp/err" && fail "mov for mp4_1080 accepted"
[ "$(cat "$tmp/err")" = "choose where to save the film" ] || fail "extension stderr: $(cat "$tmp/err")"
printf '[1,2' > "$tmp/bad.json"
"$vornak" render "$tmp/bad.json" "$tmp/film.mp4" 2>"$tmp/err" && fail "broken model accepted"
grep -q "is not a render model" "$tmp/err" || fail "bad model stderr: $(cat "$tmp/err")"
# --cut: the desktop program's render job, here offline from the backup of the data folder's
# settings, the clips found in its library folders.
mkdir -p "$tmp/data/proxies/4/2" "$tmp/backup/Productions/Shore (4)/Cuts"
cp "$tmp/media/proxy 2.mov" "$tmp/data/proxies/4/2/"  # downloaded by an earlier render, under its version
cat > "$tmp/data/settings.json" <<JSON
{"backup_root":"$tmp/backup","library_roots":["$tmp/media"]}
JSON
node -e '
const fs = require("fs");
const model = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
const record = {format: "Vornak cut backup 1", production: "Shore", production_id: 4,
  project: {id: 9, title: "CLI cut", updated_at: "x"}, render_model: model, saved_at: "2026-12-17T12:00:00Z"};
fs.writeFileSync(process.argv[2], JSON.stringify(record, null, 2));
' "$tmp/model.json" "$tmp/backup/Productions/Shore (4)/Cuts/CLI cut (9).json"
HOME="$tmp" VORNAK_SITE= "$vornak" render --cut 4/9 "$tmp/cut.mov" --preset prores_hq --data "$tmp/data" \
  >"$tmp/report.json" 2>"$tmp/err" || fail "render --cut failed: $(cat "$tmp/err")"
[ -s "$tmp/cut.mov" ] || fail "no film from --cut"
node -e '
const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const want = ["Rendered from your last backup of this cut (you were offline)."];
if (JSON.stringify(r.warnings) !== JSON.stringify(want) || r.duration !== 0.8) throw new Error(JSON.stringify(r));
' "$tmp/report.json"
[ ! -e "$tmp/data/render-work" ] || [ -z "$(ls -A "$tmp/data/render-work")" ] || fail "work folder left"
"$vornak" render --cut 4/x "$tmp/cut.mov" --preset prores_hq --data "$tmp/data" 2>"$tmp/err" && fail "bad cut accepted"
[ "$(cat "$tmp/err")" = "choose a cut to render" ] || fail "cut stderr: $(cat "$tmp/err")"
HOME="$tmp" "$vornak" render --cut 4/10 "$tmp/none.mov" --preset prores_hq --data "$tmp/data" 2>"$tmp/err" \
  && fail "a cut not backed up rendered"
want="this cut is not in your backup yet — connect to the internet to render it"
[ "$(cat "$tmp/err")" = "$want" ] || fail "not backed up stderr: $(cat "$tmp/err")"
echo ok
