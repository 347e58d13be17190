#!/usr/bin/env bash
# (d) A 20-clip `vornak run` against the stand-in, against the sum of the ffmpeg and ffprobe runs
# it made (each timed by a shim on PATH around the real program). The difference is everything
# else the run does: queue saves, service calls, the upload, the process starts. Goal ≤ 10 %.
# Run by hand: bench/run_bench.sh [path/to/vornak]  (default build/apps/vornak/vornak)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vornak=$(realpath "${1:-$root/build/apps/vornak/vornak}")
clips=${CLIPS:-20}
. "$root/apps/vornak/cli_lib.sh"
start_stand_in
data="$tmp/data"
card="$tmp/A001/CLIPS"
mkdir -p "$data" "$card" "$tmp/shims"

# The shims time the real programs from start to exit, in nanoseconds, one line per run.
for tool in ffmpeg ffprobe; do
  real=$(command -v "$tool")
  cat > "$tmp/shims/$tool" <<SHIM
#!/usr/bin/env bash
t0=\$(date +%s%N)
"$real" "\$@"
rc=\$?
echo "$tool \$(( \$(date +%s%N) - t0 ))" >> "$tmp/tool-times"
exit \$rc
SHIM
  chmod +x "$tmp/shims/$tool"
done

# Camera-like clips: 720p25 with moving grain and sound, 4 s each.
for i in $(seq -w 1 "$clips"); do
  ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=4,noise=alls=12:allf=t" \
    -f lavfi -i "sine=frequency=$((200 + 10#$i * 20)):duration=4" -c:v libx264 -preset veryfast -crf 18 -c:a aac \
    "$card/C00$i.MOV"
done
node -e '
const [card, proxies, n] = process.argv.slice(1);
const items = [];
for (let i = 1; i <= Number(n); i++) {
  const name = "C00" + String(i).padStart(2, "0") + ".MOV";
  items.push({ id: "clip" + i, production_id: 101, production: "The Long Shore", path: card + "/" + name,
    rel_path: "CLIPS/" + name, card_label: "A001", size: 1, stage: "queued", added_at: "2024-01-01T00:00:00Z" });
}
console.log(JSON.stringify({ items, settings: { preset_height: 720, production_id: 101, proxy_dir: proxies } }));
' "$card" "$tmp/proxies" "$clips" > "$data/queue.json"
sign_in "$data"

t0=$(date +%s%N)
PATH="$tmp/shims:$PATH" "$vornak" run --data "$data" > "$tmp/run.out" 2>&1 || fail "run: $(tail -5 "$tmp/run.out")"
run_ns=$(( $(date +%s%N) - t0 ))
tail -1 "$tmp/run.out"
awk -v run="$run_ns" '
  { n[$1]++; sum[$1] += $2; total += $2 }
  END {
    printf "runs: ffprobe %d, ffmpeg %d\n", n["ffprobe"], n["ffmpeg"]
    printf "vornak run %.2f s, ffmpeg+ffprobe %.2f s (ffprobe %.2f s)\n", run / 1e9, total / 1e9, sum["ffprobe"] / 1e9
    printf "overhead %.1f %% (run / tools = %.3f)\n", (run - total) * 100 / total, run / total
  }' "$tmp/tool-times"
