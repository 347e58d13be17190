#!/usr/bin/env bash
# Renders the benchmark edit with Render and with MLT's melt (installed here when missing: only
# this benchmark needs it) and prints the time ratio. Takes several minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v melt >/dev/null; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends melt
fi
dir=${BUILD_DIR:-build}
cmake --build "$dir" --target render_bench
"$dir/bench/render_bench" "$@"
