#!/usr/bin/env bash
# The settings load at many keys: what a program of the suite does with kveldor.ini, built from
# bench/SettingsLoad.cpp against the runtime of a build tree, against Python's configparser doing
# the same. Two measures: the opening (the store loads and stamps the file and every key of
# [STANDARD] is looked up; the peer reads and looks up), and the opening with a save (the store's
# save reads the file again and merges; the peer writes the file). Files of 10 000, 40 000 and
# 80 000 keys and one of about 60 MB; PAIRS alternating pairs per file (default 3), medians and the
# median of the paired ratios. A run longer than LIMIT seconds (default 120) is stopped and shown
# as not finished.
# Usage: bench/settings.sh [BUILD] [PAIRS] [LIMIT]    (BUILD: a build tree, default build/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")
pairs=${2:-3}
limit=${3:-120}

libraries=("$build/runtime/libruntime.a" "$build/platform/libplatform.a")
for library in "${libraries[@]}"; do
  [ -f "$library" ] || { echo "No $library: build it first (cmake --build $build --target runtime)." >&2; exit 1; }
done
# The headers of the tree the libraries were built from, which need not be this one.
source=$(sed -n 's/^hentraEn_SOURCE_DIR:STATIC=//p' "$build/CMakeCache.txt")
for tool in g++ python3 timeout /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "settings.sh needs $tool (Debian: g++, python3, coreutils, time)." >&2; exit 1; }
done

base=${BENCH_TMP:-}
if [ -z "$base" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
fi
bench=$(mktemp -d "$base/hentra-bench.XXXXXX")
trap 'rm -rf "$bench"' EXIT
mkdir -p "$bench/home" "$bench/appdata"
export HOME="$bench/home" USERPROFILE="$bench/home" APPDATA="$bench/appdata" LC_ALL=C.UTF-8

g++ -std=c++20 -O2 -I"$source" -o "$bench/SettingsLoad" "$top/bench/SettingsLoad.cpp" "${libraries[@]}" -lcurl

cat >"$bench/peer.py" <<'PEER'
import configparser, sys
mode, path = sys.argv[1], sys.argv[2]
ini = configparser.RawConfigParser(strict=False)
ini.optionxform = str  # keep the keys' spelling, as the store does
with open(path, encoding="utf-8", errors="replace") as f:
    ini.read_file(f)
keys = list(ini["STANDARD"])
if sum(ini.get("STANDARD", key) is not None for key in keys) != len(keys):
    sys.exit(1)
if mode == "save":
    ini.set("INI_SELF", "MODIFIED_TIME", "now")
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        ini.write(f, space_around_delimiters=False)
PEER

# MakeSettings FILE KEYS: a settings file as the suite writes it, KEYS keys in [STANDARD].
MakeSettings() {
  awk -v n="$2" 'BEGIN {
    printf "[INI_SELF]\r\nMODIFIED_TIME=x\r\n\r\n[STANDARD]\r\n"
    for (i = 0; i < n; i++) printf "Innstilling_%07d=Verdi %d for en lang innstilling\r\n", i, i
  }' >"$1"
}

# Run FILE COMMAND...: one run of COMMAND FILE within the time limit; sets Wall (seconds, empty
# when the run was stopped) and Rss (peak, KiB). A run that fails ends the benchmark.
Run() {
  local file=$1 t0 t1 status=0
  shift
  t0=${EPOCHREALTIME/,/.}
  /usr/bin/time -f '%M' -o "$bench/rss" timeout "$limit" "$@" "$file" >/dev/null 2>"$bench/err" || status=$?
  t1=${EPOCHREALTIME/,/.}
  Rss=$(tail -n 1 "$bench/rss")
  Wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  [ "$status" -ne 124 ] || { Wall=; return; }
  [ "$status" -eq 0 ] || { echo "failed: $* $file" >&2; cat "$bench/err" >&2; exit 1; }
}

Median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Figure WHO: median seconds and KiB, or "not finished".
Figure() {
  if [ -s "$bench/$1.stopped" ]; then
    printf '%10s %10s' "> ${limit}s" "-"
  else
    printf '%10.3f %10d' "$(Median <"$bench/$1.wall")" "$(Median <"$bench/$1.rss")"
  fi
}

# Compare MODE TITLE: one table, a row per file.
Compare() {
  local mode=$1 keys pair order who ratio megabytes
  printf '\n%s\n' "$2"
  printf '%10s %8s | %10s %10s | %10s %10s | %7s\n' keys MB "ours s" "ours KiB" "peer s" "peer KiB" ratio
  for keys in 10000 40000 80000 1100000; do
    MakeSettings "$bench/ours.ini" "$keys"
    cp "$bench/ours.ini" "$bench/peer.ini"
    for who in ours peer; do : >"$bench/$who.wall"; : >"$bench/$who.rss"; : >"$bench/$who.stopped"; done
    : >"$bench/ratio"
    for pair in $(seq 1 "$pairs"); do
      order="ours peer"
      [ $((pair % 2)) -eq 1 ] || order="peer ours"
      local -A wall=()
      for who in $order; do
        [ ! -s "$bench/$who.stopped" ] || continue # one stopped run is enough
        if [ "$who" = ours ]; then
          Run "$bench/ours.ini" "$bench/SettingsLoad" "$mode"
        else
          Run "$bench/peer.ini" python3 "$bench/peer.py" "$mode"
        fi
        if [ -z "$Wall" ]; then echo stopped >"$bench/$who.stopped"; continue; fi
        echo "$Wall" >>"$bench/$who.wall"
        echo "$Rss" >>"$bench/$who.rss"
        wall[$who]=$Wall
      done
      [ -z "${wall[ours]:-}" ] || [ -z "${wall[peer]:-}" ] ||
        awk -v a="${wall[ours]}" -v b="${wall[peer]}" 'BEGIN { printf "%.3f\n", a / b }' >>"$bench/ratio"
    done
    ratio=-
    [ ! -s "$bench/ratio" ] || ratio=$(Median <"$bench/ratio")
    megabytes=$(awk -v b="$(stat -c %s "$bench/ours.ini")" 'BEGIN { printf "%.1f", b / 1048576 }')
    printf '%10d %8s | %s | %s | %7s\n' "$keys" "$megabytes" "$(Figure ours)" "$(Figure peer)" "$ratio"
  done
}

echo "The settings store against Python's configparser (peer); $pairs pairs, alternating; medians"
echo "Libraries of $build"
Compare open "Opening: load and stamp, look up every key (peer: read, look up every key)"
Compare save "Opening and saving (peer: read, look up every key, write)"
