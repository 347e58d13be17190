#!/usr/bin/env bash
# `vornak roughcut order|confirm|retry` end to end against the stand-in: the brief's rules with the
# page's sentences, one order that prints the checkout address instead of opening it (and no
# second order for the same production), the check put off, refused and answered, and a failed
# order retried as a new one once its generation is gone.
set -euo pipefail
vornak=$1
. "$(dirname "$0")/cli_lib.sh"
start_stand_in
data="$tmp/data"
mkdir -p "$data"
sign_in "$data"

faults() { curl -sf -X POST -H 'Content-Type: application/json' --data "$1" "$site/__test/faults" > /dev/null; }
received() { curl -s "$site/__test/state" | node -e 'let t = ""; process.stdin.on("data", (d) => t += d).on("end", () => { const rc = JSON.parse(t).rough_cut[process.argv[1]]; console.log(JSON.stringify(rc ? rc[process.argv[2]] : [])); })' "$1" "$2"; }
field() { node -e 'const q = JSON.parse(require("fs").readFileSync(process.argv[1])); const a = q.automations.find((x) => x.id === process.argv[2]); console.log(JSON.stringify(a[process.argv[3]] ?? ""))' "$data/queue.json" "$1" "$2"; }
refused() {  # refused TEXT ARGS…: the order fails with exactly TEXT
  local want=$1; shift
  local what="${*:1:2}"
  if "$vornak" roughcut "$@" --data "$data" > "$tmp/out" 2> "$tmp/err"; then fail "accepted: $what"; fi
  [ "$(cat "$tmp/err")" = "$want" ] || fail "$what: $(head -c 300 "$tmp/err")"
}
faults '{"rough_cut":{"advance":"clock","clock_ms":1,"payment_pending_ms":0}}'
story="A ferry skipper keeps the last crossing running."

refused "describe the film in at least a sentence or two" order --production 101 --story "  Too short.  " --accept-terms
refused "the brief holds control characters; type it again without them" order --production 101 --story "$story"$'\e[2J' --accept-terms
refused "that's a little long — keep the description under 6,000 characters, must-use notes under 3,000 and known people under 1,500" \
  order --production 101 --story "$(head -c 100000 /dev/zero | tr '\0' a)" --accept-terms
refused "tick that you accept the AI Rough Cut terms first" order --production 101 --story "$story"
refused "--option needs KEY=VALUE, not \"tone\"" order --production 101 --story "$story" --option tone
[ "$(received 101 checkouts)" = "[]" ] || fail "a refused order reached the checkout"

"$vornak" roughcut order --production 101 --story "  $story " --minutes 3 --option tone=serious --option title="Last Crossing" \
  --all-footage --accept-terms --data "$data" > "$tmp/order.out" || fail "order exited with $?"
url=$(sed -n 's/^Pay in your browser: //p' "$tmp/order.out")
case "$url" in "$site/checkout/session?id=cs_"*) ;; *) fail "checkout: $(cat "$tmp/order.out")" ;; esac
id=$(sed -n 's/^automation \([A-Za-z0-9_-]\{12\}\)$/\1/p' "$tmp/order.out")
[ -n "$id" ] || fail "no automation line: $(cat "$tmp/order.out")"
[ "$(field "$id" status)" = '"awaiting_payment"' ] || fail "status $(field "$id" status)"
[ "$(field "$id" brief)" = "{\"story\":\"$story\",\"must_use\":\"\",\"target_minutes\":3,\"language\":\"en\",\"options\":{\"title\":\"Last Crossing\",\"tone\":\"serious\"},\"all_footage\":true}" ] ||
  fail "brief $(field "$id" brief)"
refused "a rough cut for “The Long Shore” is already on order (Waiting for payment — finish paying in your browser); carry on with it from the window" \
  order --production 101 --story "$story" --accept-terms
[ "$(received 101 checkouts | node -e 'let t="";process.stdin.on("data",(d)=>t+=d).on("end",()=>console.log(JSON.parse(t).length))')" = 1 ] ||
  fail "a second checkout: $(received 101 checkouts)"

# Paid in the browser; the order reaches its check.
curl -sf --data 'pay=1' "$url" | grep -q 'Payment received' || fail "the checkout page did not take the payment"
set +e
timeout 120 "$vornak" roughcut wait "$id" --data "$data" > "$tmp/check.json" 2> "$tmp/wait.err"
rc=$?
set -e
[ "$rc" = 3 ] || fail "wait for the check exited with $rc: $(cat "$tmp/wait.err")"

[ "$("$vornak" roughcut confirm "$id" --later --data "$data")" = "The check waits for later." ] || fail "later"
echo '{"title":"Last Crossing","people":[{"id":"p1","include":true,"name":"  "}],"places":[],"answers":{}}' > "$tmp/answers.json"
refused "give every ticked person a name, or untick them" confirm "$id" --answers "$tmp/answers.json"
[ "$(received 101 confirms)" = "[]" ] || fail "a refused answer was sent"
[ "$("$vornak" roughcut confirm "$id" --data "$data")" = "Confirmed — Vornak is building the rough cut, script and transcript." ] ||
  fail "confirm"
received 101 confirms | node -e '
let t = ""; process.stdin.on("data", (d) => t += d).on("end", () => {
  const c = JSON.parse(t);
  const ok = c.length === 1 && c[0].title === "The Long Shore" && c[0].people.map((p) => `${p.id}:${p.include}:${p.name}`).join() === "p1:true:Mara Quinn,p2:true:Tom"
    && c[0].locations.map((l) => `${l.id}:${l.int_ext}`).join() === "l1:EXT,l2:INT" && JSON.stringify(c[0].answers) === "{}";
  process.exit(ok ? 0 : 1);
});' || fail "answer sent: $(received 101 confirms)"
refused "that rough cut no longer needs confirming" confirm "$id"
timeout 120 "$vornak" roughcut wait "$id" --data "$data" > "$tmp/done.out" 2> /dev/null || fail "wait for the end exited with $?"
head -1 "$tmp/done.out" | grep -qx 'Rough cut, script and transcript ready' || fail "done: $(cat "$tmp/done.out")"
# A finished order is not retried: that would be a second payment.
refused "that rough cut is finished; order a new one instead" retry "$id" --story "$story" --accept-terms
[ "$(received 101 checkouts | node -e 'let t="";process.stdin.on("data",(d)=>t+=d).on("end",()=>console.log(JSON.parse(t).length))')" = 1 ] ||
  fail "a retry of a finished order reached the checkout: $(received 101 checkouts)"

# A failed order whose generation is gone: retried as a new order with its own payment.
node -e '
const fs = require("fs"); const q = JSON.parse(fs.readFileSync(process.argv[1]));
q.automations.push({ id: "failedRetry1", production_id: 102, production: "Night Ferry",
  brief: { story: "A night crossing, told by the crew.", must_use: "", target_minutes: 5, language: "en", options: { tone: "warm" }, all_footage: true },
  status: "failed", detail: "refused", retryable: true, terms_version: "2026-03", created_at: new Date().toISOString() });
fs.writeFileSync(process.argv[1], JSON.stringify(q));' "$data/queue.json"
"$vornak" roughcut retry failedRetry1 --story "The last night crossing, told by its crew." --accept-terms --data "$data" > "$tmp/retry.out" ||
  fail "retry exited with $?"
grep -q "^Pay in your browser: $site/checkout/session?id=cs_" "$tmp/retry.out" || fail "retry checkout: $(cat "$tmp/retry.out")"
new=$(sed -n 's/^automation //p' "$tmp/retry.out")
[ "$(field failedRetry1 status)" = '"cancelled"' ] || fail "old order $(field failedRetry1 status)"
[ "$(field "$new" status)" = '"awaiting_payment"' ] || fail "new order $(field "$new" status)"
[ "$(field "$new" brief | node -e 'let t="";process.stdin.on("data",(d)=>t+=d).on("end",()=>{const b=JSON.parse(t);console.log(b.story+"|"+b.options.tone+"|"+b.all_footage)})')" = \
  "The last night crossing, told by its crew.|warm|true" ] || fail "retried brief $(field "$new" brief)"
echo ok
