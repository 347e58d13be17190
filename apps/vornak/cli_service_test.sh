#!/usr/bin/env bash
# The service subcommands end to end against the devservice stand-in: signin with a scripted
# browser (curl posts the sign-in page's form and follows the redirect), productions, signout.
set -euo pipefail
vornak=$1
. "$(dirname "$0")/cli_lib.sh"
start_stand_in
data="$tmp/data"
mkdir -p "$data"

if "$vornak" productions --data "$data" > /dev/null 2> "$tmp/err"; then fail "productions while signed out"; fi
[ "$(cat "$tmp/err")" = "you are signed out of Vornak — sign in again" ] || fail "signed-out text: $(cat "$tmp/err")"

sign_in "$data"
[ "$(sed -n 2p "$tmp/signin.out")" = "Signed in as Test Editor editor@example.com" ] || fail "signin: $(cat "$tmp/signin.out")"
[ -f "$data/session.bin" ] || fail "no saved session"
if grep -q 'access_token\|editor@example.com' "$data/session.bin"; then fail "session.bin holds tokens in the clear"; fi

"$vornak" productions --data "$data" > "$tmp/productions.json"
node -e '
const list = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
if (!Array.isArray(list) || list.length < 2 || list[0].title !== "The Long Shore") throw new Error(JSON.stringify(list));
if (Object.keys(list[0]).join() !== "id,title,role,max_file_bytes,max_upload_seconds") throw new Error("keys");
' "$tmp/productions.json"

# Adding a card headless, as the page does: the proposed card name, then everything skipped the
# second time.
mkdir -p "$tmp/A001/PRIVATE/M4ROOT/CLIP"
head -c 70000 /dev/zero > "$tmp/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4"
head -c 80000 /dev/zero > "$tmp/A001/PRIVATE/M4ROOT/CLIP/C0002.MP4"
prod=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))[1].id)' "$tmp/productions.json")
title=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))[1].title)' "$tmp/productions.json")
got=$(XDG_RUNTIME_DIR=$tmp "$vornak" add "$tmp/A001" --production "$prod" --data "$data")
[ "$got" = "2 clips from A001 added to “$title”." ] || fail "add: $got"
got=$(XDG_RUNTIME_DIR=$tmp "$vornak" add "$tmp/A001" --data "$data")
[ "$got" = "0 clips from A001 added to “$title”. 2 already on the list." ] || fail "add again: $got"
if XDG_RUNTIME_DIR=$tmp "$vornak" add "$tmp/service" --data "$data" 2> "$tmp/err"; then fail "add without video"; fi
[ "$(cat "$tmp/err")" = "no video files were found in service" ] || fail "no video: $(cat "$tmp/err")"
# A queue file that cannot be saved: the adds would be lost, so the command fails and says why.
mkdir -p "$tmp/A002/CLIP" "$data/queue.json.tmp"
head -c 70000 /dev/urandom > "$tmp/A002/CLIP/C0001.MP4"
if XDG_RUNTIME_DIR=$tmp "$vornak" add "$tmp/A002" --data "$data" > "$tmp/out" 2> "$tmp/err"; then fail "add reported an unsaved add: $(cat "$tmp/out")"; fi
grep -q '^the clips were added, but Ostrel could not save its list of work, so they would be lost when it closes: ' "$tmp/err" ||
  fail "unsaved add: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] || fail "success printed: $(cat "$tmp/out")"
rmdir "$data/queue.json.tmp"

[ "$("$vornak" signout --data "$data")" = "Signed out" ] || fail signout
[ ! -f "$data/session.bin" ] || fail "session kept after signout"
if "$vornak" productions --data "$data" > /dev/null 2>&1; then fail "productions after signout"; fi
echo "cli service ok"
