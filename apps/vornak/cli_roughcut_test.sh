#!/usr/bin/env bash
# `vornak roughcut list|wait|pay|cancel` end to end against the stand-in: an order waiting for
# payment makes `wait` end with exit 4 and only `pay` makes its one checkout session; once paid it is
# started and followed to the names-and-places check (exit 3, the check as JSON); once the job is
# complete `wait` ends with the addresses (exit 0).
set -euo pipefail
vornak=$1
. "$(dirname "$0")/cli_lib.sh"
start_stand_in
data="$tmp/data"
mkdir -p "$data"
sign_in "$data"

faults() { curl -sf -X POST -H 'Content-Type: application/json' --data "$1" "$site/__test/faults" > /dev/null; }
# The job jumps to its next stop at every state call; a payment is confirmed at once.
faults '{"rough_cut":{"advance":"clock","clock_ms":1,"payment_pending_ms":0}}'

node -e '
const order = (id, prod, status, extra = {}) => ({ id, production_id: prod, production: prod === 101 ? "The Long Shore" : "Night Ferry",
  brief: { story: "A ferry skipper keeps the last crossing running.", must_use: "", target_minutes: 5, language: "en", options: null, all_footage: false },
  status, detail: "as ordered", terms_version: "2026-03", created_at: new Date().toISOString(), ...extra });
console.log(JSON.stringify({ items: null, automations: [
  order("paidLaterAAA", 101, "awaiting_payment"),
  order("unpaidBBBBBB", 102, "awaiting_payment"),
  order("failedCCCCCC", 102, "failed", { detail: "The footage was silent. Open the Cut Room to send the report to support." }),
], settings: { site: "", preset_height: 540, production_id: 101 } }));
' > "$data/queue.json"
field() { node -e 'const q = JSON.parse(require("fs").readFileSync(process.argv[1])); const a = q.automations.find((x) => x.id === process.argv[2]); console.log(a[process.argv[3]] ?? "")' "$data/queue.json" "$1" "$2"; }

# list: every order, its keys always there.
"$vornak" roughcut list --data "$data" > "$tmp/list.json" || fail "list exited with $?"
node -e '
const l = JSON.parse(require("fs").readFileSync(process.argv[1]));
const want = ["id","production_id","production","status","detail","project_url","script_url","transcript_url","retryable"];
if (l.length !== 3 || l.some((a) => JSON.stringify(Object.keys(a)) !== JSON.stringify(want))) { console.error(JSON.stringify(l)); process.exit(1); }
if (l[0].id !== "paidLaterAAA" || l[2].status !== "failed") process.exit(1);
' "$tmp/list.json" || fail "list: $(cat "$tmp/list.json")"

checkouts() { curl -s "$site/__test/state" | node -e 'let t = ""; process.stdin.on("data", (d) => t += d).on("end", () => console.log(JSON.parse(t).rough_cut?.["101"]?.checkouts?.length ?? 0))'; }
waits_for_payment() {  # waits_for_payment OUT: `wait` ends with exit 4 and its output in OUT
  set +e
  "$vornak" roughcut wait paidLaterAAA --data "$data" > "$1" 2> "$tmp/wait.err"
  local rc=$?
  set -e
  [ "$rc" = 4 ] || fail "wait for payment exited with $rc: $(cat "$tmp/wait.err")"
}

# Waiting for payment: `wait` makes no checkout session; it names the command that does (exit 4).
waits_for_payment "$tmp/wait.out"
[ "$(cat "$tmp/wait.out")" = "Waiting for payment: run vornak roughcut pay paidLaterAAA" ] || fail "unpaid: $(cat "$tmp/wait.out")"
[ "$(checkouts)" = 0 ] || fail "wait made a checkout session"
# pay: the checkout address on the provider (the stand-in itself here); waiting again, and paying
# again, give that same session — one order never has two to pay.
"$vornak" roughcut pay paidLaterAAA --data "$data" > "$tmp/pay.out" || fail "pay exited with $?"
url=$(sed -n 's/^Pay in your browser: //p' "$tmp/pay.out")
case "$url" in "$site/checkout/session?id=cs_"*) ;; *) fail "checkout address: $(cat "$tmp/pay.out")" ;; esac
waits_for_payment "$tmp/wait.out"
waits_for_payment "$tmp/wait2.out"
"$vornak" roughcut pay paidLaterAAA --data "$data" > "$tmp/pay2.out" || fail "pay again exited with $?"
for out in wait.out wait2.out pay2.out; do
  [ "$(cat "$tmp/$out")" = "Pay in your browser: $url" ] || fail "$out: $(cat "$tmp/$out")"
done
[ "$(checkouts)" = 1 ] || fail "$(checkouts) checkout sessions for one order"

# Paid in the browser: the order is started and followed to the check, exit 3 with its data.
curl -sf --data 'pay=1' "$url" | grep -q 'Payment received' || fail "the checkout page did not take the payment"
set +e
timeout 120 "$vornak" roughcut wait paidLaterAAA --data "$data" > "$tmp/check.json" 2> "$tmp/wait.err"
rc=$?
set -e
[ "$rc" = 3 ] || fail "wait for the check exited with $rc: $(cat "$tmp/wait.err")"
grep -qx 'Paid — waiting for the footage to finish uploading' "$tmp/wait.err" || fail "progress: $(cat "$tmp/wait.err")"
node -e '
const c = JSON.parse(require("fs").readFileSync(process.argv[1]));
const ok = c.auto_id === "paidLaterAAA" && c.production === "The Long Shore" && c.people.length === 2
  && c.people[1].low === true && c.people[0].name === "Mara Quinn" && c.places.map((p) => p.int_ext).join() === "EXT,INT"
  && c.questions.length === 1;
process.exit(ok ? 0 : 1);
' "$tmp/check.json" || fail "check: $(cat "$tmp/check.json")"
[ "$(field paidLaterAAA status)" = confirm ] || fail "status after the check: $(field paidLaterAAA status)"
starts=$(curl -s "$site/__test/state" | node -e 'let t = ""; process.stdin.on("data", (d) => t += d).on("end", () => console.log(JSON.parse(t).rough_cut["101"].starts.length))')
[ "$starts" = 1 ] || fail "started $starts times"

# The job finished on the service: wait ends with the addresses (one output on another site is dropped).
job=$(field paidLaterAAA job_id)
faults "{\"rough_cut_state\":{\"prod_id\":101,\"job\":{\"id\":$job,\"status\":\"complete\",\"result_project_id\":5,\"outputs\":{\"script_url\":\"$site/s\",\"transcript_url\":\"https://elsewhere.example/t\"}}}}"
"$vornak" roughcut wait paidLaterAAA --data "$data" > "$tmp/done.out" 2> "$tmp/wait.err" || fail "wait for the end exited with $?: $(cat "$tmp/wait.err")"
[ "$(cat "$tmp/done.out")" = "Rough cut, script and transcript ready
Rough cut: $site/productions/cut_room.php?id=101&project=5
Script: $site/s" ] || fail "done: $(cat "$tmp/done.out")"

# A failed order: its detail, exit 1.
if "$vornak" roughcut wait failedCCCCCC --data "$data" > /dev/null 2> "$tmp/wait.err"; then fail "a failed order waited"; fi
[ "$(tail -1 "$tmp/wait.err")" = "The footage was silent. Open the Cut Room to send the report to support." ] || fail "failed: $(cat "$tmp/wait.err")"

# cancel: an unpaid order is cancelled; one whose job started, and an unknown one, are refused.
[ "$("$vornak" roughcut cancel unpaidBBBBBB --data "$data")" = Cancelled ] || fail "cancel"
[ "$(field unpaidBBBBBB status)" = cancelled ] || fail "not cancelled in the queue file"
if "$vornak" roughcut cancel paidLaterAAA --data "$data" 2> "$tmp/cancel.err"; then fail "a started order was cancelled"; fi
grep -q "has started on Vornak" "$tmp/cancel.err" || fail "cancel started: $(cat "$tmp/cancel.err")"
if "$vornak" roughcut cancel nope --data "$data" 2> "$tmp/cancel.err"; then fail "an unknown order was cancelled"; fi
[ "$(cat "$tmp/cancel.err")" = "that rough cut is no longer listed" ] || fail "unknown: $(cat "$tmp/cancel.err")"
if "$vornak" roughcut cancel 2> /dev/null; then fail "cancel without an id"; fi
echo ok
