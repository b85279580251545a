# shellcheck shell=bash disable=SC2034,SC2154 # variables pass between this file and its callers
# Sourced by the benchmarks: a temporary world with a private nginx, one measured run, medians.
# Expects $top (the repository) and $binary (the hentraEn to measure) to be set.
# shellcheck source=tests/e2e/common.sh
source "$top/tests/e2e/common.sh"

# The tools a benchmark needs: GNU time, curl and nginx, unless the caller set benchTools (an
# array) to its own list before sourcing this file.
declare -p benchTools >/dev/null 2>&1 || benchTools=(/usr/bin/time curl nginx)
for tool in "${benchTools[@]}"; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || {
    echo "$(basename "$0") needs $tool (bench/README.md names the Debian packages)." >&2
    exit 1
  }
done
[ -x "$binary" ] || { echo "No $binary: build it first (scripts/build)." >&2; exit 1; }

BenchCleanup() {
  NginxStop
  [ -z "${bench:-}" ] || rm -rf "$bench"
}

# BenchWorld: a temporary folder $bench (in memory under /dev/shm when there is one, so the disk
# does not set the pace; BENCH_TMP chooses another place) with an empty mirror, a no-op xdg-open
# and an environment of its own, removed at exit.
BenchWorld() {
  local base=${BENCH_TMP:-}
  if [ -z "$base" ]; then
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
  fi
  bench=$(mktemp -d "$base/hentra-bench.XXXXXX")
  trap BenchCleanup EXIT
  mkdir -p "$bench/mirror/ftp/64" "$bench/bin" "$bench/home" "$bench/appdata" "$bench/xdg/runtime"
  chmod 700 "$bench/xdg/runtime"
  printf '#!/bin/sh\nexit 0\n' >"$bench/bin/xdg-open"
  chmod +x "$bench/bin/xdg-open"
  export HOME="$bench/home" USERPROFILE="$bench/home" APPDATA="$bench/appdata"
  export XDG_DATA_HOME="$bench/xdg/data" XDG_CONFIG_HOME="$bench/xdg/config"
  export XDG_CACHE_HOME="$bench/xdg/cache" XDG_RUNTIME_DIR="$bench/xdg/runtime"
  export QT_QPA_PLATFORM=offscreen PATH="$bench/bin:$PATH"
}

# BenchServe: nginx over $bench/mirror; sets $server and $url64.
BenchServe() {
  NginxStart "$bench/mirror" "$bench/nginx"
  server="http://127.0.0.1:$NginxPort"
  url64="$server/ftp/64"
}

# WorkFolder DIR: a working folder holding a copy of the binary and settings naming the mirror.
WorkFolder() {
  mkdir -p "$1"
  cp "$binary" "$1/hentraEn"
  WriteSettings "$1/kveldor.ini" "$server"
}

# Measure DIR COMMAND...: runs COMMAND in DIR; sets Wall (seconds) and Rss (peak, KiB). A run
# that fails ends the benchmark: its figures would mean nothing.
Measure() {
  local dir=$1 t0 t1
  shift
  t0=${EPOCHREALTIME/,/.}
  (cd "$dir" && /usr/bin/time -f '%M' -o "$bench/rss" "$@" >/dev/null 2>"$bench/err") || {
    echo "failed in $dir: $*" >&2
    cat "$bench/err" "$bench/rss" >&2
    exit 1
  }
  t1=${EPOCHREALTIME/,/.}
  Wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  Rss=$(tail -n 1 "$bench/rss")
}

# Median of the numbers on standard input, one a line.
Median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Ratio A B: A / B to three places.
Ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'
}
