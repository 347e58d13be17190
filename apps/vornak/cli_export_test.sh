#!/usr/bin/env bash
# `vornak export`: the queue's clips as an FCPXML edit, its extension rule and its errors. The
# document is opened with xmllint (libxml2), a reader outside this project.
set -euo pipefail
vornak=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tmp/data" "$tmp/proxies" "$tmp/out"
printf 'proxy' > "$tmp/proxies/C0002.mp4"
info='"info":{"duration":10.02,"width":1920,"height":1080,"frame_rate_num":25,"frame_rate_den":1,"timecode":"01:00:00:00","audio_channels":2,"has_video":true,"has_audio":true}'
cat > "$tmp/data/queue.json" <<JSON
{"items":[
 {"id":"a","production":"Tom & Jerry's \"Shoot\"","path":"/cards/A001/C0001.MP4","card_label":"A001","stage":"done",$info},
 {"id":"b","production":"Other","path":"/cards/A001/C0002.MP4","card_label":"A001","stage":"done","proxy_path":"$tmp/proxies/C0002.mp4",$info},
 {"id":"u","production":"Other","path":"/cards/A001/C0003.MP4","card_label":"A001","stage":"queued"}
]}
JSON

out=$("$vornak" export "$tmp/out/edit.xml" --data "$tmp/data")
[ "$out" = "Exported 2 clips for editing: $tmp/out/edit.xml.fcpxml" ] || fail "stdout: $out"
doc="$tmp/out/edit.xml.fcpxml"
xmllint --noout "$doc" || fail "xmllint refused the document"
[ "$(xmllint --xpath 'count(/fcpxml/resources/asset)' "$doc")" = 2 ] || fail "assets"
[ "$(xmllint --xpath 'string(/fcpxml/library/event/@name)' "$doc")" = "Tom & Jerry's \"Shoot\"" ] || fail "event name"
[ "$(xmllint --xpath 'string(/fcpxml/resources/asset[1]/@duration)' "$doc")" = "251/25s" ] || fail "duration"
[ "$(xmllint --xpath 'string(/fcpxml/library/event/asset-clip[2]/keyword/@value)' "$doc")" = "A001" ] || fail "keyword"
[ "$(stat -c %a "$doc")" = "$(printf '%o' $((0644 & ~$(umask))))" ] || fail "mode $(stat -c %a "$doc")"

out=$("$vornak" export "$tmp/out/Proxies.FCPXML" --proxies --clip u --clip b --data "$tmp/data")
[ "$out" = "Exported 1 clip for editing: $tmp/out/Proxies.FCPXML" ] || fail "stdout: $out"
[ "$(xmllint --xpath 'string(//media-rep/@src)' "$tmp/out/Proxies.FCPXML")" = "file://$tmp/proxies/C0002.mp4" ] ||
  fail "proxy link"
[ "$(xmllint --xpath 'string(//asset/@name)' "$tmp/out/Proxies.FCPXML")" = "C0002 · A001" ] || fail "proxy name"

check_error() {  # want, then the arguments
  local want=$1
  shift
  if "$vornak" export "$@" --data "$tmp/data" >"$tmp/stdout" 2>"$tmp/err"; then fail "accepted: $*"; fi
  [ "$(cat "$tmp/err")" = "$want" ] || fail "stderr for $*: $(cat "$tmp/err")"
  [ ! -s "$tmp/stdout" ] || fail "printed for $*: $(cat "$tmp/stdout")"
}
check_error "none of these clips have been read yet — add them and let Ostrel read them first" "$tmp/out/x" --clip u
check_error "none of these clips have a proxy on this computer yet" "$tmp/out/x" --proxies --clip a
check_error "could not save the export: the folder $tmp/nowhere does not exist" "$tmp/nowhere/edit.fcpxml"
mkdir "$tmp/out/taken.fcpxml"
# The save writes under a working name of its own ("<name>.tmp-<random>"), so a file of the user's
# called "<name>.tmp" is never touched; the message names the working name.
printf 'mine' > "$tmp/out/taken.fcpxml.tmp"
if "$vornak" export "$tmp/out/taken.fcpxml" --data "$tmp/data" >"$tmp/stdout" 2>"$tmp/err"; then fail "accepted a folder"; fi
grep -Eqx "could not save the export: rename $tmp/out/taken\.fcpxml\.tmp-[^/:]+: is a directory" "$tmp/err" ||
  fail "stderr for a folder: $(cat "$tmp/err")"
[ "$(cat "$tmp/out/taken.fcpxml.tmp")" = mine ] || fail "the user's own .tmp file changed"
check_error "usage: vornak export OUT [--proxies] [--clip ID]... [--data DIR]"
[ ! -e "$tmp/nowhere" ] && [ ! -e "$tmp/out/x.fcpxml" ] || fail "files left behind"
[ -z "$(find "$tmp/out" -name 'taken.fcpxml.tmp-*')" ] || fail "working file left behind"
echo "vornak export: ok"
