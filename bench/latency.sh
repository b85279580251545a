#!/usr/bin/env bash
# What a user sees of a distant server: hentraEn started with no arguments in a folder holding all
# seventeen catalogue files (current copies), against a server that waits WAIT ms before every
# answer (bench/SlowServer.cpp), for WAIT 0, 50 and 150. With HENTRA_MILESTONES=1 the program
# says on standard error when its window was first painted and when the refresh painted its last
# status; the peer is the minimal Qt window of the same size (bench/MinimalWindow.cpp), which says
# when it was first painted. Alternating, PAIRS pairs per wait (default 10), medians. Each wait is
# run twice: against a server folder without a catalogue (one HEAD per file), and against the same
# folder published with hentraEn-publish (its signed catalogue, one round trip; the updater trusts
# the key).
# Usage: bench/latency.sh [HENTRAEN] [PAIRS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath -m "${1:-$top/build/hentraEn}")
publish=$(realpath -m "$(dirname "$binary")/hentraEn-publish")
pairs=${2:-10}
waits=(0 50 150)
limit=30 # seconds a run may take to say its last milestone
benchTools=(g++ pkg-config)
# shellcheck source=bench/common.sh
source "$top/bench/common.sh"
pkg-config --exists Qt6Widgets || { echo "latency.sh needs Qt 6 Widgets' development files (qt6-base-dev)." >&2; exit 1; }
[ -f /usr/include/httplib.h ] || { echo "latency.sh needs cpp-httplib (libcpp-httplib-dev)." >&2; exit 1; }

serverPid='' displayPid='' runPid=''
LatencyCleanup() {
  local pid
  for pid in "$runPid" "$serverPid" "$displayPid"; do
    [ -z "$pid" ] || { kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; } || true
  done
  BenchCleanup
}
BenchWorld
trap LatencyCleanup EXIT
for name in "${CatalogueFiles[@]}"; do
  { echo "$name"; head -c 4096 /dev/urandom; } >"$bench/mirror/ftp/64/$name"
  touch -d "2024-03-05 10:20:00" "$bench/mirror/ftp/64/$name"
done
# The same folder as the maker publishes it: signed, with its signed catalogue.
[ -x "$publish" ] || { echo "latency.sh needs $publish (scripts/build makes it)." >&2; exit 1; }
command -v minisign >/dev/null || { echo "latency.sh needs minisign (scripts/deps installs it)." >&2; exit 1; }
cp -a "$bench/mirror" "$bench/published"
minisign -G -W -p "$bench/maker.pub" -s "$bench/maker.key" >/dev/null
"$publish" -s "$bench/maker.key" -p "$bench/maker.pub" "$bench/published" >"$bench/publish.log" ||
  { cat "$bench/publish.log" >&2; exit 1; }
makerKey=$(sed -n 2p "$bench/maker.pub")

# The server and the peer window, built here so bench/ holds only their sources.
# shellcheck disable=SC2046 # pkg-config's flags are separate words
g++ -std=c++20 -O2 -o "$bench/SlowServer" "$top/bench/SlowServer.cpp" \
  $(pkg-config --cflags --libs cpp-httplib 2>/dev/null) -lpthread
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -fPIC -o "$bench/MinimalWindow" "$top/bench/MinimalWindow.cpp" \
  $(pkg-config --cflags --libs Qt6Widgets)

# A display of our own when Xvfb is there (windows are painted as on a desktop), else Qt's
# offscreen platform.
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$bench/display" 2>"$bench/xvfb.log" &
  displayPid=$!
  for _ in $(seq 1 1000); do
    [ ! -s "$bench/display" ] || break
    kill -0 "$displayPid" 2>/dev/null || break
    sleep 0.01
  done
  [ -s "$bench/display" ] || { echo "Xvfb did not start:" >&2; cat "$bench/xvfb.log" >&2; exit 1; }
  DISPLAY=":$(head -n 1 "$bench/display")"
  export DISPLAY QT_QPA_PLATFORM=xcb
  screen="Xvfb $DISPLAY (QT_QPA_PLATFORM=xcb)"
else
  screen="offscreen (QT_QPA_PLATFORM=offscreen; no Xvfb)"
fi

# ServerStart WAIT [FOLDER]: SlowServer over the mirror (or FOLDER); sets $server and $serverPid.
ServerStart() {
  : >"$bench/server.port"
  "$bench/SlowServer" "${2:-$bench/mirror}" "$1" >"$bench/server.port" 2>"$bench/server.log" &
  serverPid=$!
  for _ in $(seq 1 500); do
    [ ! -s "$bench/server.port" ] || break
    kill -0 "$serverPid" 2>/dev/null || break
    sleep 0.01
  done
  [ -s "$bench/server.port" ] || { echo "SlowServer did not start:" >&2; cat "$bench/server.log" >&2; exit 1; }
  server="http://127.0.0.1:$(head -n 1 "$bench/server.port")"
}

ServerStop() {
  kill "$serverPid" 2>/dev/null || true
  wait "$serverPid" 2>/dev/null || true
  serverPid=
}

# Milestones LABEL LAST DIR COMMAND...: runs COMMAND in DIR with HENTRA_MILESTONES=1, reads its
# standard error until the milestone LAST, then ends it. Sets Window and Last, the seconds from
# just before the start to window-painted and to LAST. A run that ends without them, or has not
# said them $limit seconds after its start, ends the benchmark.
Milestones() {
  local label=$1 last=$2 dir=$3 t0 line left deadline ended=exited
  local -A at=()
  local said=()
  shift 3
  rm -f "$bench/stderr.fifo"
  mkfifo "$bench/stderr.fifo"
  t0=${EPOCHREALTIME/,/.}
  (cd "$dir" && HENTRA_MILESTONES=1 exec "$@") >/dev/null 2>"$bench/stderr.fifo" &
  runPid=$!
  exec 4<"$bench/stderr.fifo"
  deadline=$((${t0//./} + limit * 1000000))
  # Plain bash from here to the kill: nothing forks while the program starts.
  while [ -z "${at[$last]:-}" ]; do
    left=${EPOCHREALTIME//[.,]/}
    left=$((deadline - left))
    [ "$left" -gt 0 ] || { ended="was still running after $limit s"; break; }
    printf -v left '%d.%06d' $((left / 1000000)) $((left % 1000000))
    IFS= read -r -t "$left" line <&4 || {
      [ $? -le 128 ] || ended="was still running after $limit s"
      break
    }
    said+=("$line")
    [[ $line =~ ^hentraEn\ milestone\ ([a-z-]+)\ ([0-9]+[.][0-9]+)$ ]] || continue
    [ -n "${at[${BASH_REMATCH[1]}]:-}" ] || at[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
  done
  kill -KILL "$runPid" 2>/dev/null || true
  wait "$runPid" 2>/dev/null || true
  runPid=
  exec 4<&-
  if [ -z "${at[window-painted]:-}" ] || [ -z "${at[$last]:-}" ]; then
    if [ "${#at[@]}" -eq 0 ]; then
      echo "$label printed no milestone lines (HENTRA_MILESTONES=1): it $ended. Its standard error:" >&2
    else
      echo "$label printed ${!at[*]} but not $last: it $ended. Its standard error:" >&2
    fi
    if [ "${#said[@]}" -eq 0 ]; then
      echo "  (nothing)" >&2
    else
      left=$((${#said[@]} > 20 ? ${#said[@]} - 20 : 0))
      printf '  %s\n' "${said[@]:left}" >&2
    fi
    exit 1
  fi
  Window=$(awk -v a="$t0" -v b="${at[window-painted]}" 'BEGIN { printf "%.4f", b - a }')
  Last=$(awk -v a="$t0" -v b="${at[$last]}" 'BEGIN { printf "%.4f", b - a }')
}

# Verdict VALUE AIM: "met" when VALUE <= AIM.
Verdict() {
  awk -v v="$1" -v a="$2" 'BEGIN { print (v <= a) ? "met" : "NOT met" }'
}

echo "hentraEn (no arguments, all 17 catalogue files current) against a minimal Qt window, with"
echo "a server on 127.0.0.1 that waits before every answer; $pairs pairs per wait, alternating; medians"
echo "display: $screen"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the run"

# RunWait WAIT KIND: PAIRS alternating pairs of hentraEn and the minimal window against a server
# that waits WAIT ms; KIND "heads" serves the folder without a catalogue, "catalogue" the
# published one (the updater then trusts the maker's key). Prints the figures of KIND.
RunWait() {
  local wait=$1 kind=$2 folder=$bench/mirror work=$bench/work$1-$2
  [ "$kind" = heads ] || folder=$bench/published
  ServerStart "$wait" "$folder"
  WorkFolder "$work"
  [ "$kind" = heads ] || printf 'TrustedKeys=%s\r\n' "$makerKey" >>"$work/kveldor.ini"
  for name in "${CatalogueFiles[@]}"; do cp -p "$bench/mirror/ftp/64/$name" "$work/"; done
  for file in ours.window ours.last peer.window ratio rounds after; do : >"$bench/$file"; done
  firstRequests= lastRequests=
  for pair in $(seq 1 "$pairs"); do
    order="ours peer"
    [ $((pair % 2)) -eq 1 ] || order="peer ours"
    for who in $order; do
      if [ "$who" = ours ]; then
        before=$(wc -l <"$bench/server.log")
        Milestones hentraEn statuses-painted "$work" ./hentraEn
        lastRequests=$(tail -n +"$((before + 1))" "$bench/server.log" |
          awk '{ n[$1]++ } END { for (m in n) print n[m], m }' | sort -k2 | paste -sd, - | sed 's/,/, /g')
        lastRequests=${lastRequests:-none}
        [ -n "$firstRequests" ] || firstRequests=$lastRequests
        echo "$Window" >>"$bench/ours.window"
        echo "$Last" >>"$bench/ours.last"
        oursWindow=$Window
        # The time from the window to the last status, in seconds and in waits.
        read -r after rounds < <(awk -v w="$Window" -v l="$Last" -v t="$wait" \
          'BEGIN { printf "%.4f %.3f\n", l - w, (t > 0) ? (l - w) * 1000 / t : 0 }')
        echo "$after" >>"$bench/after"
        echo "$rounds" >>"$bench/rounds"
      else
        Milestones "the minimal window" window-painted "$work" "$bench/MinimalWindow"
        echo "$Window" >>"$bench/peer.window"
        peerWindow=$Window
      fi
    done
    Ratio "$oursWindow" "$peerWindow" >>"$bench/ratio"
  done
  ServerStop

  local peer ratio after rounds aim=2
  [ "$kind" = heads ] || aim=1.3
  peer=$(Median <"$bench/peer.window")
  ratio=$(Median <"$bench/ratio")
  # The working folder's first run meets the server folder for the first time: it asks for the
  # catalogue first and records what it found; the runs after it go by that record.
  local requests="requests of one run of hentraEn: $lastRequests"
  [ "$firstRequests" = "$lastRequests" ] ||
    requests="requests of hentraEn's first run: $firstRequests; of its last: $lastRequests"
  printf '\nWait %d ms before every answer, %s (%s)\n' "$wait" \
    "$([ "$kind" = heads ] && echo "no catalogue" || echo "signed catalogue")" "$requests"
  printf '  %-40s %12s %15s\n' program "window s" "last status s"
  printf '  %-40s %12.3f %15.3f\n' "hentraEn" "$(Median <"$bench/ours.window")" "$(Median <"$bench/ours.last")"
  printf '  %-40s %12.3f %15s\n' "minimal Qt window 643x716" "$peer" -
  printf '  %-40s %12s %15.3f\n' "floor (minimal window + one wait)" "" \
    "$(awk -v p="$peer" -v t="$wait" 'BEGIN { print p + t / 1000 }')"
  printf '  window, ratio (median of the paired ratios hentraEn / minimal window): %.3f\n' "$ratio"
  printf '  aim: window within 1.2x of the minimal window (ratio <= 1.20): %s\n' "$(Verdict "$ratio" 1.2)"
  after=$(Median <"$bench/after")
  if [ "$wait" -gt 0 ]; then
    rounds=$(Median <"$bench/rounds")
    printf '  last status after the window: %.3f s, %.2f round trips (median)\n' "$after" "$rounds"
    printf '  aim: last status at most %s round trips after the window: %s\n' "$aim" "$(Verdict "$rounds" "$aim")"
  else
    printf '  last status after the window: %.3f s (median; no round trips to count)\n' "$after"
  fi
}

for wait in "${waits[@]}"; do
  RunWait "$wait" heads
  RunWait "$wait" catalogue
done
