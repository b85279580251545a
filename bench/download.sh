#!/usr/bin/env bash
# The start-up download ("hentraEn NAME -f") of a 10 MiB and a 1 GiB file from a local nginx,
# against "curl -o" of the same URL: alternating, PAIRS pairs per size (default 10). Then the
# 1 GiB download checked against its minisign signature (TrustedKeys set) against the same
# download unchecked, in the same place, alternating. Then, in a folder on a disk: the 1 GiB
# download against its durable floor (dd writing the same bytes into that folder with
# fdatasync); the same download checked against the folder's catalogue (a mirror published with
# hentraEn-publish) against it unchecked; and a checked download killed at 90 % and started
# again, with the bytes nginx sent the second time beside the part that was missing.
# Usage: bench/download.sh [HENTRAEN] [PAIRS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath -m "${1:-$top/build/hentraEn}")
pairs=${2:-10}
# shellcheck source=bench/common.sh
source "$top/bench/common.sh"
command -v minisign >/dev/null || { echo "The signed case needs minisign (Debian package minisign)." >&2; exit 1; }
publish=$(realpath -m "$(dirname "$binary")/hentraEn-publish")
[ -x "$publish" ] || { echo "The catalogue's case needs $publish (scripts/build makes it)." >&2; exit 1; }

BenchWorld
# The published mirror's nginx and a folder made on a disk go too, however the script ends.
publishedPid='' diskMade=''
Cleanup() {
  [ -z "$publishedPid" ] || kill "$publishedPid" 2>/dev/null || true
  [ -z "$diskMade" ] || rm -rf "$disk"
  BenchCleanup
}
trap Cleanup EXIT
# Sparse files: made at once, read by nginx without a disk.
truncate -s 10M "$bench/mirror/ftp/64/sample10m.bin"
truncate -s 1G "$bench/mirror/ftp/64/sample1g.bin"
touch -d "2024-03-05 10:20:00" "$bench/mirror/ftp/64/"*.bin
BenchServe
WorkFolder "$bench/ours"
mkdir -p "$bench/peer"

# run WHO NAME: one fetch into the folder $bench/WHO, which does not hold the file yet. "peer"
# is curl, every other folder holds hentraEn.
run() {
  local who=$1 name=$2 dir
  dir="$bench/$who"
  rm -f "$dir/$name"
  sync
  if [ "$who" = peer ]; then
    Measure "$dir" curl -sS -f -o "$name" "$url64/$name"
  else
    Measure "$dir" ./hentraEn "$name" -f
  fi
  [ "$(stat -c %s "$dir/$name")" = "$(stat -c %s "$bench/mirror/ftp/64/$name")" ] || {
    echo "$who fetched a wrong $name" >&2
    exit 1
  }
  rm -f "$dir/$name"
}

# Accepted INI: the signing time the settings file INI recorded for ftp/64/sample1g.bin.
Accepted() {
  tr -d '\r' <"$1" |
    awk -F= '/^\[/ { inside = ($0 == "[SIGNATURES]") } inside && $1 == "ftp%2F64%2Fsample1g.bin" { print $2 }'
}

declare -A oursRss wall
echo "Start-up download from nginx on 127.0.0.1, $pairs pairs per size, alternating; medians"
# Other work on the machine takes the cores the transfer and the hash thread need.
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the run"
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

# The signed case: the 1 GiB file signed once by a key of this run (minisign's default, ED over
# the file's BLAKE2b-512 hash, the trusted comment naming the file with its server folder as the
# maker signs); a second working folder trusts that key, so every download there fetches the
# signature and checks it before installing.
minisign -G -W -p "$bench/maker.pub" -s "$bench/maker.sec" >/dev/null
minisign -S -s "$bench/maker.sec" -m "$bench/mirror/ftp/64/sample1g.bin" \
  -t "$(printf 'timestamp:%s\tfile:ftp/64/sample1g.bin' "$(date +%s)")" >/dev/null
signedAt=$(sed -n 's/^trusted comment: timestamp:\([0-9]*\).*/\1/p' "$bench/mirror/ftp/64/sample1g.bin.minisig")
WorkFolder "$bench/signed"
printf 'TrustedKeys=%s\r\n' "$(sed -n 2p "$bench/maker.pub")" >>"$bench/signed/kveldor.ini"

echo
echo "1 GiB checked against its signature (TrustedKeys set) and unchecked, both in $(dirname "$bench"), $pairs pairs, alternating; medians"
printf '\n%-8s %-10s %12s %14s\n' size run "wall s" "peak RSS KiB"
for file in ours.wall ours.rss signed.wall signed.rss ratio; do : >"$bench/$file"; done
for pair in $(seq 1 "$pairs"); do
  order="ours signed"
  [ $((pair % 2)) -eq 1 ] || order="signed ours"
  for who in $order; do
    run "$who" sample1g.bin
    echo "$Wall" >>"$bench/$who.wall"
    echo "$Rss" >>"$bench/$who.rss"
    wall[$who]=$Wall
  done
  Ratio "${wall[signed]}" "${wall[ours]}" >>"$bench/ratio"
done
# A check that never ran would look like a free one: the signed folder must have accepted it.
accepted=$(Accepted "$bench/signed/kveldor.ini")
if [ -z "$signedAt" ] || [ "$accepted" != "$signedAt" ]; then
  echo "the signed runs did not accept the signature (SIGNATURES: '$accepted', signed at '$signedAt')" >&2
  exit 1
fi
printf '%-8s %-10s %12.3f %14d\n' "1 GiB" unchecked "$(Median <"$bench/ours.wall")" "$(Median <"$bench/ours.rss")"
printf '%-8s %-10s %12.3f %14d\n' "1 GiB" signed "$(Median <"$bench/signed.wall")" "$(Median <"$bench/signed.rss")"
ratio=$(Median <"$bench/ratio")
printf '%-8s %-10s %12.3f   (median of the paired ratios signed / unchecked)\n' "1 GiB" ratio "$ratio"
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.15) ? "met" : "NOT met" }')
printf '         aim: the signature check adds at most 15%% (ratio <= 1.15): %s\n' "$verdict"
# The floor: a signed download cannot finish before one core has hashed the whole file.
: >"$bench/hash.wall"
for _ in 1 2 3; do
  Measure "$bench" b2sum mirror/ftp/64/sample1g.bin
  echo "$Wall" >>"$bench/hash.wall"
done
printf '%-8s %-10s %12.3f   (BLAKE2b-512 of the file on one core, b2sum: the floor of a signed run)\n' \
  "1 GiB" b2sum "$(Median <"$bench/hash.wall")"

# On disk: the working folder on a real disk ($bench itself when BENCH_TMP put it there, else a
# folder under /var/tmp or beside the repository; the mirror stays where it is). The floor is dd
# copying the same bytes, out of the page cache, into the same folder and waiting for them to be
# on the disk, as hentraEn does before it installs a file.
disk=
if [ "$(stat -f -c %T "$bench")" != tmpfs ]; then
  disk="$bench/disk"
  mkdir -p "$disk"
else
  for base in /var/tmp "$(dirname "$top")"; do
    if [ -d "$base" ] && [ -w "$base" ] && [ "$(stat -f -c %T "$base")" != tmpfs ]; then
      disk=$(mktemp -d "$base/hentra-bench-disk.XXXXXX")
      diskMade=1
      break
    fi
  done
fi
[ -n "$disk" ] || { echo "On disk: no writable folder on a disk (set BENCH_TMP to one)" >&2; exit 1; }
free=$(df -k --output=avail "$disk" | tail -n 1)
[ "$free" -gt $((3 * 1024 * 1024)) ] || { echo "On disk: $disk has only $free KiB free, 3 GiB needed" >&2; exit 1; }
WorkFolder "$disk/ours"
cat "$bench/mirror/ftp/64/sample1g.bin" >/dev/null

# runDisk WHO: one 1 GiB write on the disk: by hentraEn in $disk/WHO ("ours" unchecked, "listed"
# checked against the published folder's catalogue), or by dd into $disk/ours ("floor").
runDisk() {
  local dir="$disk/$1"
  [ "$1" != floor ] || dir="$disk/ours"
  rm -f "$dir/sample1g.bin"
  sync
  if [ "$1" = floor ]; then
    Measure "$dir" dd if="$bench/mirror/ftp/64/sample1g.bin" of=sample1g.bin bs=1M conv=fdatasync status=none
  else
    Measure "$dir" ./hentraEn sample1g.bin -f
  fi
  [ "$(stat -c %s "$dir/sample1g.bin")" = $((1024 * 1024 * 1024)) ] || { echo "$1 wrote a wrong sample1g.bin" >&2; exit 1; }
  rm -f "$dir/sample1g.bin"
}

# AlternateOnDisk A B: PAIRS pairs of runDisk A and runDisk B, B first in even pairs; their wall
# times and peak RSS in $bench/A.wall, A.rss, B.wall, B.rss, and the paired ratios A / B in
# $bench/ratio.
AlternateOnDisk() {
  local pair who order
  for file in "$1.wall" "$1.rss" "$2.wall" "$2.rss" ratio; do : >"$bench/$file"; done
  for pair in $(seq 1 "$pairs"); do
    order="$1 $2"
    [ $((pair % 2)) -eq 1 ] || order="$2 $1"
    for who in $order; do
      runDisk "$who"
      echo "$Wall" >>"$bench/$who.wall"
      echo "$Rss" >>"$bench/$who.rss"
      wall[$who]=$Wall
    done
    Ratio "${wall[$1]}" "${wall[$2]}" >>"$bench/ratio"
  done
}

echo
echo "1 GiB on disk ($(stat -f -c %T "$disk") under $(dirname "$disk")): hentraEn against dd with fdatasync, $pairs pairs, alternating; medians"
printf '\n%-8s %-12s %10s %14s\n' size run "wall s" "peak RSS KiB"
AlternateOnDisk ours floor
printf '%-8s %-12s %10.3f %14d\n' "1 GiB" hentraEn "$(Median <"$bench/ours.wall")" "$(Median <"$bench/ours.rss")"
printf '%-8s %-12s %10.3f %14d\n' "1 GiB" "dd fdatasync" "$(Median <"$bench/floor.wall")" "$(Median <"$bench/floor.rss")"
ratio=$(Median <"$bench/ratio")
printf '%-8s %-12s %10.3f   (median of the paired ratios hentraEn / dd, on disk)\n' "1 GiB" ratio "$ratio"
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.15) ? "met" : "NOT met" }')
printf '         aim: on disk, within 15%% of the durable floor (ratio <= 1.15): %s\n' "$verdict"

# The catalogue's check, on disk. A copy of the 1 GiB file in a mirror published as the maker
# publishes it (hentraEn-publish with the run's key: the file signed, the folder's signed
# catalogue listing its size and BLAKE2b-512 hash), served by a second nginx. A working folder on
# the disk that trusts the key reads the catalogue at start-up, and its download is checked
# against the listed size and hash (taken on a second thread while the body arrives) before it
# is installed; the unchecked download from the first nginx alternates with it.
mkdir -p "$bench/published/ftp/64"
truncate -s 1G "$bench/published/ftp/64/sample1g.bin"
touch -d "2024-03-05 10:20:00" "$bench/published/ftp/64/sample1g.bin"
"$publish" -s "$bench/maker.sec" -p "$bench/maker.pub" "$bench/published" >"$bench/publish.log" 2>&1 ||
  { cat "$bench/publish.log" >&2; exit 1; }
listedAt=$(sed -n 's/^trusted comment: timestamp:\([0-9]*\).*/\1/p' "$bench/published/ftp/64/sample1g.bin.minisig")
plainPid=$NginxPid plainPort=$NginxPort
NginxStart "$bench/published" "$bench/nginx-published"
publishedPid=$NginxPid publishedLog="$bench/nginx-published/access.log"
publishedServer="http://127.0.0.1:$NginxPort"
NginxPid=$plainPid NginxPort=$plainPort
WorkFolder "$disk/listed"
WriteSettings "$disk/listed/kveldor.ini" "$publishedServer"
printf 'TrustedKeys=%s\r\n' "$(sed -n 2p "$bench/maker.pub")" >>"$disk/listed/kveldor.ini"

echo
echo "1 GiB on disk checked against the folder's catalogue (published, TrustedKeys set) and unchecked, $pairs pairs, alternating; medians"
printf '\n%-8s %-12s %10s %14s\n' size run "wall s" "peak RSS KiB"
AlternateOnDisk listed ours
# The catalogue's check records the listed signing time as the file's floor: a run that was not
# checked would leave none.
accepted=$(Accepted "$disk/listed/kveldor.ini")
if [ -z "$listedAt" ] || [ "$accepted" != "$listedAt" ]; then
  echo "the listed runs were not checked against the catalogue (SIGNATURES: '$accepted', listed as signed at '$listedAt')" >&2
  exit 1
fi
listedWall=$(Median <"$bench/listed.wall")
printf '%-8s %-12s %10.3f %14d\n' "1 GiB" unchecked "$(Median <"$bench/ours.wall")" "$(Median <"$bench/ours.rss")"
printf '%-8s %-12s %10.3f %14d\n' "1 GiB" catalogue "$listedWall" "$(Median <"$bench/listed.rss")"
ratio=$(Median <"$bench/ratio")
printf '%-8s %-12s %10.3f   (median of the paired ratios checked / unchecked, on disk)\n' "1 GiB" ratio "$ratio"
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.10) ? "met" : "NOT met" }')
printf '         aim: the catalogue check adds at most 10%% (ratio <= 1.10): %s\n' "$verdict"

# Cut and resumed. The checked download in $disk/listed is killed (SIGKILL: nothing of it runs
# after) once its sample1g.bin.part holds 90 % of the file, as a crash or a pulled cable leaves
# it; the next start goes on from the part. Its second try's bytes are nginx's $body_bytes_sent
# for the file; the missing part is the file's size less the part's.
size=$((1024 * 1024 * 1024))
cutAt=$((size * 9 / 10))
runs=$((pairs < 3 ? pairs : 3))
dir="$disk/listed"
# Transfers LOG: how many GETs of the file LOG holds.
Transfers() {
  grep -c '^GET /ftp/64/sample1g.bin ' "$1" || true
}
echo
echo "1 GiB on disk, checked against the catalogue, killed at 90 % and started again, $runs runs; nginx's bytes of the second try"
printf '\n%-4s %12s %12s %12s %8s %8s %10s\n' run kept missing "nginx sent" status ratio "wall s"
: >"$bench/ratio"
: >"$bench/resume.wall"
for run in $(seq 1 "$runs"); do
  rm -f "$dir/sample1g.bin" "$dir/sample1g.bin.part" "$dir/sample1g.bin.part.version"
  sync
  before=$(Transfers "$publishedLog")
  (cd "$dir" && exec ./hentraEn sample1g.bin -f >/dev/null 2>&1) &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [ "$(stat -c %s "$dir/sample1g.bin.part" 2>/dev/null || echo 0)" -lt "$cutAt" ]; do
    sleep 0.002
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -e "$dir/sample1g.bin" ] || [ ! -f "$dir/sample1g.bin.part" ]; then
    echo "the first try ended before it could be cut at 90 %" >&2
    exit 1
  fi
  kept=$(stat -c %s "$dir/sample1g.bin.part")
  # nginx logs the cut transfer once it sees the connection close.
  for _ in $(seq 1 500); do
    [ "$(Transfers "$publishedLog")" -gt "$before" ] && break
    sleep 0.01
  done
  lines=$(wc -l <"$publishedLog")
  Measure "$dir" ./hentraEn sample1g.bin -f
  [ "$(stat -c %s "$dir/sample1g.bin")" = "$size" ] || { echo "the resumed run installed a wrong sample1g.bin" >&2; exit 1; }
  if [ -e "$dir/sample1g.bin.part" ] || [ -e "$dir/sample1g.bin.part.version" ]; then
    echo "the resumed run left its part behind" >&2
    exit 1
  fi
  read -r sent status < <(tail -n +"$((lines + 1))" "$publishedLog" |
    awk '$1 == "GET" && $2 == "/ftp/64/sample1g.bin" { s += $4; c = c (c ? "," : "") $3 } END { print s + 0, c }')
  missing=$((size - kept))
  ratio=$(Ratio "$sent" "$missing")
  echo "$ratio" >>"$bench/ratio"
  echo "$Wall" >>"$bench/resume.wall"
  printf '%-4s %12d %12d %12d %8s %8s %10.3f\n' "$run" "$kept" "$missing" "$sent" "$status" "$ratio" "$Wall"
done
ratio=$(Median <"$bench/ratio")
printf '%-4s %12s %12s %12s %8s %8.3f %10.3f   (medians; a whole checked download took %.3f s)\n' \
  all "" "" "" "" "$ratio" "$(Median <"$bench/resume.wall")" "$listedWall"
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.10) ? "met" : "NOT met" }')
printf '     aim: the second try fetches at most 1.1x the missing part: %s\n' "$verdict"
