#!/usr/bin/env bash
# The mirror under a fleet. N updaters, each in a working folder of its own (hard links of one copy
# of the binary and of the seventeen catalogue programs, all current; its own kveldor.ini, APPDATA
# and HOME), wait at a gate and start "hentraEn --status" together:
#   1. against one nginx serving a mirror published with hentraEn-publish (the settings trust
#      its key, so the signed catalogue answers every row);
#   2. through a real varnish with its default configuration (the built-in VCL, a TTL of 120 s)
#      in front of that nginx.
# For each way it prints how many ended right (status 0 and seventeen lines "Updated"), the 50th
# and 99th percentile of their times, how far apart they started and their requests reached nginx,
# and the requests and bytes nginx served (all rounds, and per updater); medians of FLEET_ROUNDS
# rounds (default 3). Then how stale a cache keeps them:
#   3. through varnish: a new build of dunka.exe is published; a probe (one more updater) asks
#      every second until it reports "New version!", then the whole fleet runs once more and
#      counts how many report it (status 10);
#   4. through a varnish that keeps its copies for a day (-t 86400, as a company proxy or a CDN may
#      be told to): waiting for the next slot is too long for a benchmark, so the probe's runs are
#      started at 10 s steps after the publish, up to 600 s, under a shifted clock (faketime, file
#      times left as they are); the fleet then runs at the first step that saw it;
#   5. with FLEET_SLOT_COST=1: one run every 10 s for 300 s through varnish with its default TTL
#      and with -t 600, and the requests nginx got.
# Usage: bench/fleet.sh [HENTRAEN] [N]        (default build/hentraEn, 500)
# Needs nginx, varnish, faketime, minisign and flock (util-linux); as root it installs what is
# missing, otherwise it names the packages. Run by hand, never in CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath -m "${1:-$top/build/hentraEn}")
count=${2:-500}
rounds=${FLEET_ROUNDS:-3}
[[ "$count" =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/fleet.sh [HENTRAEN] [N]" >&2; exit 2; }

missing=()
for need in nginx:nginx varnishd:varnish faketime:faketime minisign:minisign flock:util-linux; do
  command -v "${need%%:*}" >/dev/null || [ -x "/usr/sbin/${need%%:*}" ] || missing+=("${need#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench/fleet.sh needs: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
benchTools=(nginx varnishd faketime minisign flock)
# shellcheck source=bench/common.sh
source "$top/bench/common.sh"
publish="$(dirname "$binary")/hentraEn-publish"
[ -x "$publish" ] || { echo "No $publish beside the binary: build it first (scripts/build)." >&2; exit 1; }
unset HENTRA_MILESTONES

# A file descriptor or two per updater, and the servers' connections.
[ "$(ulimit -n)" -ge $((4 * count + 256)) ] || ulimit -n $((4 * count + 256)) 2>/dev/null || {
  echo "ulimit -n is $(ulimit -n); $((4 * count + 256)) are needed for $count updaters" >&2
  exit 1
}

# Each updater at once takes a few MiB (measured: at most 2.6 MiB each at N = 500), the servers
# and the shells that start them some more.
available=$(awk '/^MemAvailable/ { print int($2 / 1024) }' /proc/meminfo)
[ "$available" -ge $((6 * count + 1024)) ] || {
  echo "$count updaters at once need about $((6 * count + 1024)) MiB; $available MiB are available" >&2
  exit 1
}

BenchWorld
varnishPid=
FleetCleanup() {
  [ -z "$varnishPid" ] || kill "$varnishPid" 2>/dev/null || true
  [ -z "${samplerPid:-}" ] || kill "$samplerPid" 2>/dev/null || true
  BenchCleanup
}
trap FleetCleanup EXIT

# The mirror: the seventeen programs, dated like a release, published with a key made here.
mirror="$bench/mirror"
for name in "${CatalogueFiles[@]}"; do
  { echo "$name build 1"; head -c 4096 /dev/urandom; } >"$mirror/ftp/64/$name"
  touch -d "2024-03-05 10:20:00" "$mirror/ftp/64/$name"
done
minisign -G -W -p "$bench/maker.pub" -s "$bench/maker.sec" >/dev/null
key=$(sed -n 2p "$bench/maker.pub")
# PublishMirror: signs what is in the mirror and writes its catalogue, as a maker does.
PublishMirror() {
  "$publish" -s "$bench/maker.sec" -p "$bench/maker.pub" "$mirror" >"$bench/publish.out" 2>&1 || {
    cat "$bench/publish.out" >&2
    exit 1
  }
}
PublishMirror
mkdir -p "$bench/current"
for name in "${CatalogueFiles[@]}"; do cp -p "$mirror/ftp/64/$name" "$bench/current/"; done

NginxConnections=$((4 * count + 256))
# shellcheck disable=SC2016 # nginx's variables, for nginx to fill in
NginxLogFormat='$request_method $request_uri $status $body_bytes_sent $bytes_sent $request_time $msec'
BenchServe
origin=$server

# MakeUpdater DIR: a working folder holding hard links of one copy of the binary and of the
# current programs (the bench's folder may be memory: N copies of the binary would fill it).
cp "$binary" "$bench/hentraEn"
MakeUpdater() {
  mkdir -p "$1/appdata" "$1/home"
  ln "$bench/hentraEn" "$bench/current/"* "$1/"
}
# PointAt URL: every updater's settings name the server URL and trust the maker's key.
PointAt() {
  local dir
  for dir in "$bench/u/"* "$bench/probe"; do
    printf '[STANDARD]\r\nDownloadServer=%s\r\nMakerWebSite=%s\r\nTrustedKeys=%s\r\n' "$1" "$1" "$key" \
      >"$dir/kveldor.ini"
  done
}
echo "Making $count working folders in $bench"
for ((i = 1; i <= count; i++)); do MakeUpdater "$bench/u/$i"; done
MakeUpdater "$bench/probe"

# StatusIn DIR [SHIFT]: --status in DIR with its own APPDATA and HOME (its clock SHIFT seconds
# ahead); output in DIR/status.out, exit status in Status. The updater runs below the shells
# that start the others (nice 19), so on a few cores all of a round start within a moment and then
# share the cores.
StatusIn() {
  local dir=$1 shifted=()
  [ -z "${2:-}" ] || shifted=(env NO_FAKE_STAT=1 faketime -f "$(printf '%+d' "$2")")
  Status=0
  (cd "$dir" && APPDATA="$dir/appdata" HOME="$dir/home" exec nice -n 19 "${shifted[@]}" ./hentraEn --status \
    >"$dir/status.out" 2>"$dir/status.err") || Status=$?
}
# DunkaIn DIR: the status the last --status in DIR gave dunka.exe.
DunkaIn() { awk -F '\t' '$1 == "dunka.exe" { print $3 }' "$1/status.out"; }

# Updater I [SHIFT]: waits at the gate with the others, then runs and records its times.
Updater() {
  local i=$1 t0 t1 status
  exec 9>&- 8<"$bench/gate"
  echo >>"$bench/ready"
  flock -s 8
  exec 8<&-
  t0=${EPOCHREALTIME/,/.}
  StatusIn "$bench/u/$i" "${2:-}"
  t1=${EPOCHREALTIME/,/.}
  echo "$t0 $t1 $Status" >"$bench/round/$i"
}

# Memory in use on the machine (KiB), sampled while a round runs.
MemoryUsed() { awk '/^MemTotal/ { t = $2 } /^MemAvailable/ { a = $2 } END { print t - a }' /proc/meminfo; }

# Round STATUS DUNKA [SHIFT]: the whole fleet at once; how many ended with STATUS and dunka.exe
# DUNKA (the sixteen others "Updated"). Sets Right, P50, P99, Spread (of the moments they started),
# Arrival (of the moments their requests reached nginx), Served and ServedBytes (nginx's requests
# and bytes), Requests and Bytes (the same per updater), OriginP99 (the 99th percentile of nginx's
# time per request, ms), Memory (the most memory the round added to the machine's, MiB) and
# RoundEnded.
# shellcheck disable=SC2034 # Way reads the figures by name
Round() {
  local wanted=$1 dunka=$2 clock=${3:-} i before pids=()
  rm -rf "$bench/round"
  mkdir -p "$bench/round"
  : >"$bench/ready"
  : >"$bench/gate"
  exec 9>"$bench/gate"
  flock -x 9
  before=$(wc -l <"$bench/nginx/access.log")
  for ((i = 1; i <= count; i++)); do
    Updater "$i" "$clock" &
    pids+=($!)
  done
  while [ "$(wc -l <"$bench/ready")" -lt "$count" ]; do sleep 0.05; done
  sleep 0.2
  (
    peak=0
    while :; do
      used=$(MemoryUsed)
      [ "$used" -le "$peak" ] || { peak=$used; echo "$peak" >"$bench/memory"; }
      sleep 0.5
    done
  ) &
  samplerPid=$!
  local baseline
  baseline=$(MemoryUsed)
  echo "$baseline" >"$bench/memory"
  flock -u 9
  exec 9>&-
  wait "${pids[@]}"
  kill "$samplerPid" 2>/dev/null || true
  wait "$samplerPid" 2>/dev/null || true
  samplerPid=
  Memory=$((($(cat "$bench/memory") - baseline) / 1024))
  RoundEnded=${EPOCHREALTIME/,/.}
  Right=0
  for ((i = 1; i <= count; i++)); do
    read -r _ _ status <"$bench/round/$i"
    [ "$status" = "$wanted" ] || continue
    awk -F '\t' -v dunka="$dunka" 'NF == 7 { n++; if ($3 != ($1 == "dunka.exe" ? dunka : "Updated")) bad = 1 }
      END { exit !(n == 17 && !bad) }' "$bench/u/$i/status.out" && Right=$((Right + 1))
  done
  cat "$bench/round/"* >"$bench/times"
  P50=$(awk '{ print $2 - $1 }' "$bench/times" | Percentile 50)
  P99=$(awk '{ print $2 - $1 }' "$bench/times" | Percentile 99)
  Spread=$(awk 'NR == 1 || $1 < a { a = $1 } NR == 1 || $1 > b { b = $1 } END { printf "%.3f", b - a }' "$bench/times")
  tail -n +"$((before + 1))" "$bench/nginx/access.log" >"$bench/served"
  Served=$(wc -l <"$bench/served")
  ServedBytes=$(awk '{ s += $5 } END { printf "%d", s }' "$bench/served")
  Requests=$(awk -v n="$count" 'END { printf "%.4f", NR / n }' "$bench/served")
  OriginP99=$(awk '{ print $6 * 1000 }' "$bench/served" | Percentile 99)
  Arrival=$(awk 'NR == 1 || $7 < a { a = $7 } NR == 1 || $7 > b { b = $7 } END { printf "%.3f", b - a }' \
    "$bench/served")
  Bytes=$(awk -v n="$count" '{ s += $5 } END { printf "%.1f", s / n }' "$bench/served")
}

# Percentile P of the numbers on standard input (nearest rank).
Percentile() {
  sort -g | awk -v p="$1" '{ v[NR] = $1 } END { r = int((p * NR + 99) / 100); if (r < 1) r = 1; printf "%.3f", v[r] }'
}

# Way LABEL: FLEET_ROUNDS rounds of the fleet, all current; their medians in figures[LABEL.*],
# but the worst count of updaters that ended right, and the origin's requests and bytes of all
# rounds together, per updater (through a cache the first round of a slot pays for the others).
declare -A figures
Way() {
  local label=$1 round what
  for what in right p50 p99 spread served bytes origin99 arrival memory; do : >"$bench/$label.$what"; done
  for ((round = 1; round <= rounds; round++)); do
    Round 0 Updated
    echo "  $label, round $round: $Right/$count right, p50 $P50 s, p99 $P99 s, started within $Spread s," \
      "$Requests requests and $Bytes bytes per updater at the origin (reached it within $Arrival s)," \
      "$Memory MiB more memory in use at most"
    for what in Right:right P50:p50 P99:p99 Spread:spread Served:served ServedBytes:bytes OriginP99:origin99 \
      Arrival:arrival Memory:memory; do
      local name=${what%%:*}
      echo "${!name}" >>"$bench/$label.${what#*:}"
    done
  done
  for what in p50 p99 spread origin99 arrival memory; do
    figures[$label.$what]=$(Median <"$bench/$label.$what")
  done
  figures[$label.right]=$(sort -n "$bench/$label.right" | head -n 1)
  figures[$label.served]=$(awk '{ s += $1 } END { print s }' "$bench/$label.served")
  figures[$label.requests]=$(awk -v n=$((count * rounds)) '{ s += $1 } END { print s / n }' "$bench/$label.served")
  figures[$label.bytes]=$(awk -v n=$((count * rounds)) '{ s += $1 } END { print s / n }' "$bench/$label.bytes")
}

# VarnishStart [TTL]: varnishd on a free loopback port in front of nginx, its work dir and
# memory storage private; the built-in VCL (-b); TTL replaces the default of 120 s.
VarnishStart() {
  local port ttl=()
  [ -z "${1:-}" ] || ttl=(-t "$1")
  rm -rf "$bench/varnish"
  mkdir -p "$bench/varnish"
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    PortInUse "$port" && continue
    if "$(command -v varnishd || echo /usr/sbin/varnishd)" -a "127.0.0.1:$port" -b "127.0.0.1:$NginxPort" \
      -n "$bench/varnish" -s malloc,256m -j none -P "$bench/varnish.pid" "${ttl[@]}" \
      >"$bench/varnish.out" 2>&1; then
      for _ in $(seq 1 500); do
        PortInUse "$port" && break
        sleep 0.01
      done
      varnishPid=$(cat "$bench/varnish.pid")
      cache="http://127.0.0.1:$port"
      return 0
    fi
  done
  cat "$bench/varnish.out" >&2
  exit 1
}
VarnishStop() {
  [ -z "$varnishPid" ] || kill "$varnishPid" 2>/dev/null || true
  for _ in $(seq 1 500); do
    kill -0 "$varnishPid" 2>/dev/null || break
    sleep 0.01
  done
  varnishPid=
}

# Adopt: the fleet's dunka.exe becomes the mirror's (every updater's copy is a hard link of it).
Adopt() { cp -p "$mirror/ftp/64/dunka.exe" "$bench/current/dunka.exe"; }
# NewBuild N: dunka.exe build N in the mirror (a new file, not the old one rewritten), published.
NewBuild() {
  rm "$mirror/ftp/64/dunka.exe"
  { echo "dunka.exe build $1"; head -c 4196 /dev/urandom; } >"$mirror/ftp/64/dunka.exe"
  touch -d "2024-04-0$1 10:20:00" "$mirror/ftp/64/dunka.exe"
  PublishMirror
  Published=${EPOCHREALTIME/,/.}
}

# How far into its slot (of five minutes since 1970) a moment falls.
IntoSlot() { awk -v t="$1" 'BEGIN { printf "%.0f", t - int(t / 300) * 300 }'; }

echo "hentraEn --status, $count updaters at once, $rounds rounds a way; medians ($(nproc) cores," \
  "$(awk '/^MemTotal/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo) GiB)"
echo "Binary: $binary"

PointAt "$origin"
for _ in 1 2 3 4 5; do
  t0=${EPOCHREALTIME/,/.}
  StatusIn "$bench/probe"
  awk -v a="$t0" -v b="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%.3f\n", b - a }'
done >"$bench/lone"
echo "A lone updater (the probe, 5 runs): $(Median <"$bench/lone") s; with N at once on these cores" \
  "the times below are mostly the wait for a core"
echo "1. Directly against nginx ($origin)"
Way direct

VarnishStart
PointAt "$cache"
echo "2. Through varnish, default configuration ($cache in front of nginx)"
Way varnish

printf '\n%-44s %16s %16s\n' "$count updaters, --status at once, $rounds rounds" "nginx alone" "through varnish"
printf '%-44s %16s %16s\n' "ended right (worst round)" "${figures[direct.right]}/$count" "${figures[varnish.right]}/$count"
for what in p50:.3f:"time, 50th percentile (s)" p99:.3f:"time, 99th percentile (s)" \
  spread:.3f:"started within (s)" arrival:.3f:"requests reached the origin within (s)" \
  served:.0f:"origin requests, all rounds" requests:.4f:"origin requests per updater" \
  bytes:.1f:"origin bytes per updater" \
  origin99:.0f:"origin time per request, 99th pct (ms)" memory:.0f:"memory the round took at most (MiB)"; do
  name=${what%%:*} format=${what#*:} label=${format#*:} format=${format%%:*}
  printf "%-44s %16$format %16$format\n" "$label" "${figures[direct.$name]}" "${figures[varnish.$name]}"
done

# ProbeSeesCurrent WHAT: the probe's --status finds dunka.exe current, as it must before a publish.
ProbeSeesCurrent() {
  StatusIn "$bench/probe"
  if [ "$Status" != 0 ] || [ "$(DunkaIn "$bench/probe")" != Updated ]; then
    echo "the probe does not see $1 before the publish" >&2
    exit 1
  fi
}

# 3. A new build, through varnish with its defaults, on the real clock.
echo
echo "3. A new build of dunka.exe published; through varnish (default TTL 120 s), real clock"
ProbeSeesCurrent "the fleet's state"
NewBuild 2
seen=
while :; do
  now=${EPOCHREALTIME/,/.}
  waited=$(awk -v a="$Published" -v b="$now" 'BEGIN { printf "%.1f", b - a }')
  StatusIn "$bench/probe"
  [ "$(DunkaIn "$bench/probe")" = "New version!" ] && { seen=$waited; break; }
  awk -v w="$waited" 'BEGIN { exit !(w > 600) }' && break
  sleep 1
done
echo "  published $(IntoSlot "$Published") s into its slot, $(awk -v a="$RoundEnded" -v b="$Published" \
  'BEGIN { printf "%.0f", b - a }') s after the fleet's last round had filled varnish"
if [ -n "$seen" ]; then
  echo "  a probe first saw it $seen s after the publish"
  Round 10 "New version!"
  echo "  then the whole fleet: $Right/$count report it (status 10, dunka.exe \"New version!\"), p50 $P50 s," \
    "p99 $P99 s, $Requests requests and $Bytes bytes per updater at the origin"
else
  echo "  no probe saw it within 600 s"
fi

# 4. A cache that keeps its copies for a day; the later runs under a shifted clock.
echo
echo "4. A new build of dunka.exe published; through varnish keeping copies for a day (-t 86400),"
echo "   runs started later and later after the publish under a shifted clock (faketime)"
VarnishStop
VarnishStart 86400
PointAt "$cache"
Adopt
ProbeSeesCurrent "build 2 as current"
NewBuild 3
seen=
for ((after = 0; after <= 600; after += 10)); do
  shift=$(awk -v p="$Published" -v a="$after" -v n="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%d", p + a - n }')
  StatusIn "$bench/probe" "$shift"
  [ "$(DunkaIn "$bench/probe")" = "New version!" ] && { seen=$after; break; }
done
echo "  published $(IntoSlot "$Published") s into its slot ($((300 - $(IntoSlot "$Published"))) s before the next)"
if [ -n "$seen" ]; then
  echo "  the first run that saw it started $seen s after the publish (runs every 10 s of the clock)"
  shift=$(awk -v p="$Published" -v a="$seen" -v n="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%d", p + a - n + 5 }')
  Round 10 "New version!" "$shift"
  echo "  then the whole fleet at that moment: $Right/$count report it, $Requests requests and $Bytes bytes" \
    "per updater at the origin"
else
  echo "  no run started up to 600 s after the publish saw it (the cache keeps its copy 86400 s)"
fi

# 5. What a slot costs the origin behind a cache that ignores no-cache: one run every 10 s for a
# whole slot's length, with varnish's default TTL and with copies kept 600 s.
[ "${FLEET_SLOT_COST:-}" = 1 ] || exit 0
echo
echo "5. Origin requests while one run every 10 s asks through varnish for 300 s (a slot's length)"
for ttl in "" 600; do
  VarnishStop
  VarnishStart "$ttl"
  PointAt "$cache"
  before=$(wc -l <"$bench/nginx/access.log")
  started=${EPOCHREALTIME/,/.}
  for ((run = 0; run < 30; run++)); do
    StatusIn "$bench/probe"
    sleep "$(awk -v s="$started" -v r="$run" -v n="${EPOCHREALTIME/,/.}" 'BEGIN { w = s + 10 * (r + 1) - n; printf "%.2f", (w > 0 ? w : 0) }')"
  done
  echo "  TTL ${ttl:-120 (default)} s: $(tail -n +"$((before + 1))" "$bench/nginx/access.log" | wc -l) requests at the origin" \
    "for 30 runs (the window began $(IntoSlot "$started") s into a slot)"
done
