#!/usr/bin/env bash
# The vornak tool end to end: exit codes, stdout and stderr of its subcommands.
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
# Media subcommands on a clip made here.
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -f lavfi -i sine=duration=1 \
  -c:v libx264 -preset ultrafast -c:a aac "$tmp/clip.mov"
"$vornak" probe "$tmp/clip.mov" > "$tmp/probe.json"
node -e '
const v = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const keys = Object.keys(v).join(",");
if (keys !== "duration,width,height,frame_rate_num,frame_rate_den,timecode,audio_channels,has_video,has_audio,created_at,codec,make,model") throw new Error("key order " + keys);
if (v.width !== 160 || v.height !== 90 || v.frame_rate_num !== 25 || !v.has_audio || v.codec !== "h264") throw new Error(JSON.stringify(v));
' "$tmp/probe.json"
"$vornak" proxy "$tmp/clip.mov" "$tmp/proxy.mp4" --height 540 > "$tmp/proxy.out"
[ ! -s "$tmp/proxy.out" ] || fail "proxy printed a progress bar into a file"
[ -f "$tmp/proxy.mp4" ] && [ ! -e "$tmp/proxy.mp4.part.mp4" ] || fail "proxy files"
[ "$("$vornak" probe "$tmp/proxy.mp4" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).height))')" = 90 ] || fail "proxy scaled up"
"$vornak" analyse "$tmp/proxy.mp4" > "$tmp/marks.json"
node -e '
const v = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
if (Object.keys(v).join(",") !== "sound,shots" || !Array.isArray(v.sound) || !Array.isArray(v.shots)) throw new Error(JSON.stringify(v));
' "$tmp/marks.json"
printf 'not a clip' > "$tmp/notes.txt"
if "$vornak" probe "$tmp/notes.txt" 2>"$tmp/err"; then fail "text file probed"; fi
[ "$(cat "$tmp/err")" = "could not read notes.txt as video" ] || fail "probe stderr: $(cat "$tmp/err")"
if "$vornak" proxy "$tmp/clip.mov" "$tmp/p2.mp4" --height 600 2>"$tmp/err"; then fail "height 600 accepted"; fi
[ "$(cat "$tmp/err")" = "--height must be 540, 720 or 1080" ] || fail "proxy stderr: $(cat "$tmp/err")"

testdata=$(cd "$(dirname "$0")/../../core/timeline/testdata" && pwd)
"$vornak" timeline "$testdata/SyncClip.fcpxml" > "$tmp/timeline.json"
want='{"name":"SyncClip","app":"fcp","clips":[{"track":1,"path":"/Users/user/Movies/MyLibrary.fcpbundle/Test Event/Original Media/TestVideo.m4v","in":0.0,"out":29.52,"seq_start":0.0,"name":"TestVideo - Synchronized Clip"}],"warnings":[]}'
[ "$(cat "$tmp/timeline.json")" = "$want" ] || fail "timeline: $(cat "$tmp/timeline.json")"
if "$vornak" timeline "$testdata/AudioOnly.fcpxml" >"$tmp/out" 2>"$tmp/err"; then fail "sound-only timeline accepted"; fi
[ ! -s "$tmp/out" ] || fail "timeline error on stdout"
[ "$(cat "$tmp/err")" = "the timeline has no video clips that point at media files" ] || fail "timeline stderr: $(cat "$tmp/err")"

# offload: the verdict on stdout, the record beside each copy, refusals on stderr with exit 1.
mkdir -p "$tmp/card/DCIM" "$tmp/out1" "$tmp/out2"
head -c 5000000 /dev/urandom > "$tmp/card/DCIM/A001.MOV"
printf 'x' > "$tmp/card/DCIM/A002.MOV"
got=$("$vornak" offload "$tmp/card" --card "Day 1" "$tmp/out1" "$tmp/out2/" "$tmp/out1/")
[ "$got" = "Safe to format: 2 files, 4.8 MB verified on 2 destinations." ] || fail "offload verdict: $got"
for d in out1 out2; do
  cmp -s "$tmp/card/DCIM/A001.MOV" "$tmp/$d/Day 1/DCIM/A001.MOV" || fail "offload copy in $d"
  [ -f "$tmp/$d/Day 1/vornak-offload.json" ] || fail "offload record in $d"
done
if "$vornak" offload "$tmp/card" --card "Day 1" "$tmp/card/DCIM" >"$tmp/out" 2>"$tmp/err"; then fail "offload into the card"; fi
[ "$(cat "$tmp/err")" = "$tmp/card/DCIM is inside the card being copied" ] || fail "offload stderr: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] || fail "offload printed a verdict on failure"
# Ctrl-C in the middle of a file leaves no ".part" and no record.
mkdir -p "$tmp/big"
truncate -s 2G "$tmp/big/B.MOV"
"$vornak" offload "$tmp/big" --card Big "$tmp/out3" 2>"$tmp/err" & pid=$!
for _ in $(seq 100); do [ -f "$tmp/out3/Big/B.MOV.part" ] && break; sleep 0.05; done
kill -INT $pid
if wait $pid; then fail "offload went on after Ctrl-C"; fi
[ "$(cat "$tmp/err")" = "operation cancelled" ] || fail "offload after Ctrl-C: $(cat "$tmp/err")"
[ -z "$(find "$tmp/out3" -name '*.part' -o -name vornak-offload.json)" ] || fail "offload left files after Ctrl-C"
echo "cli ok"
