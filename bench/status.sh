#!/usr/bin/env bash
# The status refresh of the seventeen catalogue files: "hentraEn dunka.exe" in a folder where all
# seventeen are present and current (the folder's catalogue.txt asked for and not found, beside
# 17 HEADs for the refresh once a first run found that; 1 HEAD for the decision; no fetch),
# against one "curl -sI" process given the same 19 URLs. Then start-up to exit: hentraEn with no catalogue file beside
# it against a minimal Qt window of the same size. Both alternating, PAIRS pairs (default 10).
# Usage: bench/status.sh [HENTRAEN] [PAIRS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath -m "${1:-$top/build/hentraEn}")
pairs=${2:-10}
# shellcheck source=bench/common.sh
source "$top/bench/common.sh"
# Both sides end on their own here: no milestone lines, no waiting for a paint.
unset HENTRA_MILESTONES

BenchWorld
for name in "${CatalogueFiles[@]}" sample.bin; do
  { echo "$name"; head -c 4096 /dev/urandom; } >"$bench/mirror/ftp/64/$name"
  touch -d "2024-03-05 10:20:00" "$bench/mirror/ftp/64/$name"
done
BenchServe

# The refresh: every catalogue file present and current beside the executable.
WorkFolder "$bench/full"
for name in "${CatalogueFiles[@]}"; do cp -p "$bench/mirror/ftp/64/$name" "$bench/full/"; done
urls=()
for name in "${CatalogueFiles[@]}" dunka.exe dunka.exe; do urls+=("$url64/$name"); done

# Start-up: nothing to refresh, one current file to decide about.
WorkFolder "$bench/bare"
cp -p "$bench/mirror/ftp/64/sample.bin" "$bench/bare/"

# The peer window, built here so bench/ holds only its source.
peerWindow=
if command -v g++ >/dev/null && pkg-config --exists Qt6Widgets 2>/dev/null; then
  # shellcheck disable=SC2046 # pkg-config's flags are separate words
  g++ -std=c++20 -O2 -fPIC -o "$bench/MinimalWindow" "$top/bench/MinimalWindow.cpp" \
    $(pkg-config --cflags --libs Qt6Widgets) && peerWindow="$bench/MinimalWindow"
fi

requests() { wc -l <"$bench/nginx/access.log"; }

# The refresh asks for the folder's signed catalogue (not published here, so 404): a question,
# not a fetch. Any other GET is one.
CatalogueRequest='^GET /ftp(/64)?/catalogue\.txt(\.minisig)? '

# compare TITLE AIM DIR-OURS COMMAND-OURS -- DIR-PEER COMMAND-PEER: alternating pairs, medians.
compare() {
  local title=$1 aim=$2 dirOurs=$3
  shift 3
  local ours=() peer=() pair who
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  local dirPeer=$1
  shift
  peer=("$@")
  for file in ours.wall ours.rss peer.wall peer.rss ratio; do : >"$bench/$file"; done
  local -A wall sent catalogue
  for pair in $(seq 1 "$pairs"); do
    local order="ours peer"
    [ $((pair % 2)) -eq 1 ] || order="peer ours"
    for who in $order; do
      local before since
      before=$(requests)
      if [ "$who" = ours ]; then Measure "$dirOurs" "${ours[@]}"; else Measure "$dirPeer" "${peer[@]}"; fi
      since=$(tail -n +"$((before + 1))" "$bench/nginx/access.log")
      if grep -v -E "$CatalogueRequest" <<<"$since" | grep -q "^GET "; then
        echo "$who fetched a file in a run that should only ask:" >&2
        grep -v -E "$CatalogueRequest" <<<"$since" | grep "^GET " >&2
        exit 1
      fi
      # The last run's requests: the first run of a working folder asks for the server folder's
      # catalogue first and records what it found; the later runs go by that record.
      if [ "$pair" -eq "$pairs" ]; then
        sent[$who]=$(($(requests) - before))
        catalogue[$who]=$(grep -c -E "$CatalogueRequest" <<<"$since" || true)
      fi
      echo "$Wall" >>"$bench/$who.wall"
      echo "$Rss" >>"$bench/$who.rss"
      wall[$who]=$Wall
    done
    Ratio "${wall[ours]}" "${wall[peer]}" >>"$bench/ratio"
  done
  printf '\n%s\n' "$title"
  printf '  %-32s %10s %14s %9s %10s\n' program "wall s" "peak RSS KiB" requests "catalogue"
  for who in ours peer; do
    local label=$ourLabel
    [ "$who" = ours ] || label=$peerLabel
    printf '  %-32s %10.3f %14d %9d %10d\n' "$label" "$(Median <"$bench/$who.wall")" "$(Median <"$bench/$who.rss")" \
      "${sent[$who]}" "${catalogue[$who]}"
  done
  local ratio
  ratio=$(Median <"$bench/ratio")
  printf '  ratio (median of the paired ratios): %.3f\n' "$ratio"
  [ -z "$aim" ] || printf '  aim: %s\n' "$(awk -v r="$ratio" -v a="$aim" \
    'BEGIN { printf "within %.1fx (ratio <= %.2f): %s", a, a, (r <= a) ? "met" : "NOT met" }')"
}

echo "hentraEn against its peers on nginx at 127.0.0.1, $pairs pairs, alternating; medians"

ourLabel="hentraEn dunka.exe (all current)" peerLabel="curl -sI (19 URLs, one process)"
compare "Status refresh of the 17 catalogue files and the decision for one" 1.5 \
  "$bench/full" ./hentraEn dunka.exe -- "$bench/full" curl -sS -f -I "${urls[@]}"

if [ -n "$peerWindow" ]; then
  ourLabel="hentraEn sample.bin (current)" peerLabel="minimal Qt window 643x716"
  compare "Start-up to exit (offscreen), no catalogue file present" 1.5 \
    "$bench/bare" ./hentraEn sample.bin -- "$bench/bare" "$peerWindow"
else
  echo
  echo "Start-up to exit: skipped (needs g++ and Qt 6 Widgets development files)"
fi
