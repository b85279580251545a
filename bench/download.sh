#!/usr/bin/env bash
# The start-up download ("hentraEn NAME -f") of a 10 MiB and a 1 GiB file from a local nginx,
# against "curl -o" of the same URL: alternating, PAIRS pairs per size (default 10).
# Usage: bench/download.sh [HENTRAEN] [PAIRS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath -m "${1:-$top/build/hentraEn}")
pairs=${2:-10}
# shellcheck source=bench/common.sh
source "$top/bench/common.sh"

BenchWorld
# Sparse files: made at once, read by nginx without a disk.
truncate -s 10M "$bench/mirror/ftp/64/sample10m.bin"
truncate -s 1G "$bench/mirror/ftp/64/sample1g.bin"
touch -d "2024-03-05 10:20:00" "$bench/mirror/ftp/64/"*.bin
BenchServe
WorkFolder "$bench/ours"
mkdir -p "$bench/peer"

# run WHO NAME: one fetch into a folder that does not hold the file yet.
run() {
  local who=$1 name=$2 dir
  dir="$bench/$who"
  rm -f "$dir/$name"
  sync
  if [ "$who" = ours ]; then
    Measure "$dir" ./hentraEn "$name" -f
  else
    Measure "$dir" curl -sS -f -o "$name" "$url64/$name"
  fi
  [ "$(stat -c %s "$dir/$name")" = "$(stat -c %s "$bench/mirror/ftp/64/$name")" ] || {
    echo "$who fetched a wrong $name" >&2
    exit 1
  }
  rm -f "$dir/$name"
}

declare -A oursRss wall
echo "Start-up download from nginx on 127.0.0.1, $pairs pairs per size, alternating; medians"
printf '\n%-8s %-10s %12s %14s\n' size program "wall s" "peak RSS KiB"
for entry in "10 MiB:sample10m.bin" "1 GiB:sample1g.bin"; do
  label=${entry%%:*} name=${entry#*:}
  for file in ours.wall ours.rss peer.wall peer.rss ratio; do : >"$bench/$file"; done
  for pair in $(seq 1 "$pairs"); do
    order="ours peer"
    [ $((pair % 2)) -eq 1 ] || order="peer ours"
    for who in $order; do
      run "$who" "$name"
      echo "$Wall" >>"$bench/$who.wall"
      echo "$Rss" >>"$bench/$who.rss"
      wall[$who]=$Wall
    done
    Ratio "${wall[ours]}" "${wall[peer]}" >>"$bench/ratio"
  done
  oursWall=$(Median <"$bench/ours.wall") peerWall=$(Median <"$bench/peer.wall")
  oursRss[$label]=$(Median <"$bench/ours.rss")
  printf '%-8s %-10s %12.3f %14d\n' "$label" hentraEn "$oursWall" "${oursRss[$label]}"
  printf '%-8s %-10s %12.3f %14d\n' "$label" "curl -o" "$peerWall" "$(Median <"$bench/peer.rss")"
  ratio=$(Median <"$bench/ratio")
  printf '%-8s %-10s %12.3f   (median of the paired ratios hentraEn / curl)\n' "$label" ratio "$ratio"
  if [ "$label" = "1 GiB" ]; then
    verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.10) ? "met" : "NOT met" }')
    printf '         aim: wall time within 10%% of curl (ratio <= 1.10): %s\n' "$verdict"
  fi
done

small=${oursRss["10 MiB"]} large=${oursRss["1 GiB"]}
growth=$(awk -v s="$small" -v l="$large" 'BEGIN { printf "%+.1f", (l - s) * 100 / s }')
verdict=$(awk -v s="$small" -v l="$large" 'BEGIN { d = l - s; if (d < 0) d = -d; print (d <= s * 0.05) ? "met" : "NOT met" }')
printf '\nhentraEn peak RSS: %d KiB for 10 MiB, %d KiB for 1 GiB (%s%%)\n' "$small" "$large" "$growth"
printf 'aim: the same peak memory for 10 MiB and 1 GiB (within 5%%): %s\n' "$verdict"
