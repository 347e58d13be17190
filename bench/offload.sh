#!/usr/bin/env bash
# Card offload against the plain ways of copying a card, measured in the same run on the same disk:
# a 4 GiB card of mixed file sizes copied to two destinations by
#   offload  vornak offload (one read of the card, two writes, each copy read back from its disk
#            and compared by SHA-256)
#   naive    cp -r to each destination, then sha256sum of the card and sha256sum -c of both copies
#   tee      each card file read once with tee into both destinations, no hashing
#   bound    tee, then both copies read back from their disk with the cache dropped: the least
#            I/O a copy that proves itself must do (the honest bound for the offload)
# Every run starts with the page cache dropped (when we may: root) and ends with the data on the
# disk (the plain ways end with sync; the offload flushes every file itself). Rounds rotate the
# order of the methods. Peak memory is the largest resident set of the run's processes; the
# offload is also run on a 256 MiB card to show that its memory does not grow with the card.
#
#   bench/offload.sh [ROUNDS]        (default 3; build first: scripts/build)
#   BENCH_DIR=/some/disk/folder bench/offload.sh   (default /var/tmp/vornak-offload-bench)
#   CARD_SPEC="4:16" bench/offload.sh 1   (a quick try: COUNT:MIB groups instead of the 4 GiB card)
set -euo pipefail
cd "$(dirname "$0")/.."
vornak=$(realpath "${VORNAK:-build/apps/vornak/vornak}")
rounds=${1:-3}
work=${BENCH_DIR:-/var/tmp/vornak-offload-bench}
[ -x "$vornak" ] || { echo "build first: $vornak is missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

dropped=no
[ -w /proc/sys/vm/drop_caches ] && dropped=yes
drop_caches() {
  sync
  if [ $dropped = yes ]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

# make_card DIR "COUNT:MIB ..." — files of random bytes in camera-like folders.
make_card() {
  local dir=$1 n=0
  for piece in $2; do
    local count=${piece%%:*} mib=${piece##*:}
    for ((i = 0; i < count; i++)); do
      local sub="$dir/DCIM/$((100 + n / 50))CANON"
      mkdir -p "$sub"
      head -c $((mib << 20)) /dev/urandom >"$sub/C$(printf %04d $n).MOV"
      n=$((n + 1))
    done
  done
}

echo "making the cards in $work ..."
make_card "$work/card" "${CARD_SPEC:-2:1024 5:256 40:16 128:1}"   # 4096 MiB, 175 files
make_card "$work/small" "1:128 4:16 64:1"           # 256 MiB, 69 files
card_bytes=$(du -sb "$work/card" | cut -f1)
echo "card: $card_bytes bytes in $(find "$work/card" -type f | wc -l) files"

run_offload() {
  "$vornak" offload "$1" --card Bench "$work/d1" "$work/d2" >/dev/null
}
run_naive() {
  cp -r "$1" "$work/d1/Bench" && cp -r "$1" "$work/d2/Bench" && sync
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/sums"
  (cd "$work/d1/Bench" && sha256sum --quiet -c "$work/sums")
  (cd "$work/d2/Bench" && sha256sum --quiet -c "$work/sums")
}
run_tee() {
  (cd "$1" && find . -type f -print0) | while IFS= read -r -d '' f; do
    mkdir -p "$work/d1/Bench/$(dirname "$f")" "$work/d2/Bench/$(dirname "$f")"
    tee "$work/d1/Bench/$f" <"$1/$f" >"$work/d2/Bench/$f"
  done
  sync
}
run_bound() {
  run_tee "$1"
  drop_caches
  find "$work/d1/Bench" "$work/d2/Bench" -type f -exec cat {} + >/dev/null
}

# measure METHOD CARD: prints "seconds peak_kib" of one run.
measure() {
  rm -rf "$work/d1" "$work/d2"
  mkdir -p "$work/d1" "$work/d2"
  drop_caches
  export -f run_offload run_naive run_tee run_bound drop_caches
  export vornak work dropped
  /usr/bin/time -f "%e %M" -o "$work/time" bash -c "run_$1 '$2'" >/dev/null
  cat "$work/time"
}

declare -A times mem
methods=(offload naive tee bound)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < ${#methods[@]}; k++)); do
    m=${methods[$(((k + r) % ${#methods[@]}))]}
    read -r secs kib < <(measure "$m" "$work/card")
    times[$m]+="$secs "
    ((kib > ${mem[$m]:-0})) && mem[$m]=$kib
    echo "round $((r + 1)) $m: ${secs} s, peak ${kib} KiB"
  done
done
read -r small_secs small_kib < <(measure offload "$work/small")
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work/d1" "$work/d2"

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
o=$(median "${times[offload]}") n=$(median "${times[naive]}") t=$(median "${times[tee]}")
bd=$(median "${times[bound]}")
echo
echo "page cache dropped before each run: $dropped"
echo "median of $rounds: offload ${o} s, naive ${n} s, tee ${t} s, tee + read-back ${bd} s"
awk -v o="$o" -v n="$n" -v t="$t" -v bd="$bd" -v b="$card_bytes" 'BEGIN {
  printf "naive / offload = %.2fx (goal >= 1.8)\n", n / o
  printf "offload / tee   = %.2fx\n", o / t
  printf "offload / bound = %.2fx (goal <= 1.1; bound = tee + read-back)\n", o / bd
  printf "offload card read rate %.0f MB/s\n", b / o / 1e6
}'
echo "peak memory: offload ${mem[offload]} KiB (256 MiB card: ${small_kib} KiB), naive ${mem[naive]} KiB, tee ${mem[tee]} KiB"
