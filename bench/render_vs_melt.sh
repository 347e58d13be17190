#!/usr/bin/env bash
# Renders two 1000-frame cuts with Render (and once more with the footage reports the first render
# kept), with MLT's melt (installed here when missing: only this benchmark needs it) and x264
# alone, decodes their footage alone, and prints wall and processor times, how busy the cores
# were, the load average and the ratios with their goals.
# Takes about six minutes a round on two idle cores; pass --rounds=3 for medians of three
# rounds, --benchmark_filter='20 clips' (or 'long') for one cut.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v melt >/dev/null; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends melt
fi
dir=${BUILD_DIR:-build}
cmake --build "$dir" --target render_bench
"$dir/bench/render_bench" "$@"
