#!/usr/bin/env bash
# End to end behind a real cache: the real hentraEn reaches nginx through squid (a forward proxy
# named by http_proxy, private config on a loopback port, started and stopped here), in a world of
# its own. Usage: squid_e2e.sh HENTRAEN
#   1. A release is published and installed through squid, which keeps what it fetched.
#   2. A new build is published. A plain request through squid still gets the old catalogue; the
#      updater asks caches to check with the server, and installs the new build.
#   3. squid is told to ignore that request for signatures (as varnish's defaults do for
#      everything) and holds an old NAME.minisig; with the catalogue withdrawn, the signature check
#      fails once, is asked again past the cache with a query string, and the new build installs.
#   4. squid as company proxies are often set up: it answers every request from its copy, also one
#      that says no-cache (ignore-reload). A new build published after a run has filled the cache
#      is seen by the first run of the next slot ("New version!", and NAME -f installs it); in the
#      same slot, NAME -f never installs the old build with status 0.
# Every run's requests carry the slot of its start ("?slot=N", N the minutes since 1970 divided
# by 5). Waiting five minutes for the next slot is not a test's business: each run's clock is
# shifted with faketime (libfaketime) to 5 s into the slot it is meant to start in, its file times
# left as they are (NO_FAKE_STAT); squid, nginx and the publisher keep the real clock.
set -euo pipefail

binary=$(realpath "${1:?usage: squid_e2e.sh path/to/hentraEn}")
# libfaketime cannot start under AddressSanitizer (both take over clock_gettime before main, and the
# program hangs): the sanitizer build is skipped; the plain build runs every step.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  echo "SKIP: the program's clock cannot be shifted under AddressSanitizer" >&2
  exit 77
fi
for tool in squid minisign curl faketime; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "FAIL: squid_e2e.sh needs $tool (scripts/deps installs it)" >&2; exit 1; }
done
squid=$(command -v squid || echo /usr/sbin/squid)
publish="$(dirname "$binary")/hentraEn-publish"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-squid.XXXXXX")
squidPid=
cleanup() {
  [ -z "$squidPid" ] || { kill -TERM "$squidPid" 2>/dev/null; wait "$squidPid" 2>/dev/null; } || true
  NginxStop
  rm -rf "$world"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$world/run.err" "$APPDATA/Kveldor/log/hentraEn.log" "$world/squid/access.log" \
    "$world/squid/cache.log" "$world/squid.out" "$world/nginx/access.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# The mirror: one program in the 64-bit folder, dated in the past like a real release.
server="$world/server"
mkdir -p "$server/ftp/64"
NginxStart "$server" "$world/nginx" || fail "nginx did not start"
origin="http://127.0.0.1:$NginxPort"
minisign -G -W -p "$world/maker.pub" -s "$world/maker.sec" >/dev/null || fail "minisign made no key pair"

# Build N of dunka.exe on the mirror, published with the maker's tool. Each publish is signed in a
# later second than the one before, as a maker's releases are.
lastPublish=0
release() {
  { echo "dunka build $1"; head -c $((6000 + $1 * 100)) /dev/urandom; } >"$server/ftp/64/dunka.exe"
  touch -d "2024-03-0$1 10:00:00" "$server/ftp/64/dunka.exe"
  while [ "$(date +%s)" -le "$lastPublish" ]; do sleep 0.05; done
  lastPublish=$(date +%s)
  "$publish" -s "$world/maker.sec" -p "$world/maker.pub" "$server" >"$world/publish.out" 2>&1 ||
    fail "hentraEn-publish failed: $(cat "$world/publish.out")"
  # Dated an hour back, as a mirror synced from the maker's machine a while ago would have them:
  # squid's freshness rules then see an old file, not one written in the second it was fetched.
  touch -d "@$((lastPublish - 3600 + $1))" "$server/ftp/64/catalogue.txt" "$server/ftp/64/catalogue.txt.minisig" \
    "$server/ftp/64/dunka.exe.minisig"
  cp "$server/ftp/64/dunka.exe" "$world/build$1"
}

# The cache: squid as a forward proxy on a free loopback port, memory only, everything in
# $world/squid. A release dated weeks ago stays fresh for squid on its own rules (a fifth of its
# age); the catalogue, written a moment ago, is kept an hour here, as a cache in front of a busy
# mirror would be told to. Signatures follow the last rule once the test adds it.
state="$world/squid"
mkdir -p "$state"
# SquidConfig PORT [stale-signatures|company]: the private configuration.
SquidConfig() {
  {
    cat <<EOF
http_port 127.0.0.1:$1
pid_filename $state/squid.pid
cache_log $state/cache.log
access_log stdio:$state/access.log
strip_query_terms off
cache_store_log none
coredump_dir $state
cache_mem 16 MB
maximum_object_size_in_memory 1 MB
shutdown_lifetime 0 seconds
http_access allow localhost
http_access deny all
EOF
    [ "$(id -u)" -eq 0 ] && echo "cache_effective_user proxy"
    case "${2:-}" in
    stale-signatures) echo 'refresh_pattern -i \.minisig 60 100% 4320 ignore-reload' ;;
    company) echo 'refresh_pattern . 60 100% 4320 override-expire ignore-reload ignore-no-store' ;;
    esac
    echo 'refresh_pattern catalogue\.txt 60 20% 4320'
    echo 'refresh_pattern . 0 20% 4320'
  } >"$state/squid.conf"
}
# SquidStart [stale-signatures|company]: squid on a free port; sets squidPid and http_proxy.
SquidStart() {
  local port
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    PortInUse "$port" && continue
    SquidConfig "$port" "${1:-}"
    # As root, squid works as the user proxy, which must reach its folder.
    [ "$(id -u)" -ne 0 ] || { chmod 711 "$world"; chown -R proxy "$state"; }
    "$squid" -N -f "$state/squid.conf" >>"$world/squid.out" 2>&1 &
    squidPid=$!
    for _ in $(seq 1 500); do
      PortInUse "$port" && break
      kill -0 "$squidPid" 2>/dev/null || break
      sleep 0.02
    done
    if PortInUse "$port" && kill -0 "$squidPid" 2>/dev/null; then
      export http_proxy="http://127.0.0.1:$port"
      return 0
    fi
    wait "$squidPid" 2>/dev/null || true
    squidPid=
    # A port nobody listens on may still be bound by another program's connection: another one.
    grep -q "Address already in use" "$state/cache.log" || fail "squid did not start"
    mv "$state/cache.log" "$state/cache.log.port-in-use"
  done
  fail "squid found no free port"
}
SquidStop() {
  kill -TERM "$squidPid" 2>/dev/null || true
  wait "$squidPid" 2>/dev/null || true
  squidPid=
}

# The user's world, trusting the maker's key; the updater reaches the mirror through squid only.
work="$world/work"
EnterUserWorld "$world"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
settings="$APPDATA/Kveldor/etc/kveldor.ini"
WriteSettings "$settings" "$origin"
# The session log goes to a file, where the retry past the cache must be told.
printf 'TrustedKeys=%s\r\nLogToFile=1\r\n' "$(sed -n 2p "$world/maker.pub")" >>"$settings"
RecordLaunches "$world"
cp "$binary" "$work/hentraEn"
# The slot the runs of cases 1 to 3 start in: the next one, so each begins 5 s into it.
slot=$(($(date +%s) / 300 + 1))
# runIn SLOT ARGS...: hentraEn ARGS in the working folder, its clock 5 s into SLOT; sets status.
runIn() {
  local shift=$(($1 * 300 + 5 - $(date +%s)))
  shift
  status=0
  (cd "$work" && NO_FAKE_STAT=1 timeout 60 faketime -f "$(printf '%+d' "$shift")" ./hentraEn "$@") \
    >"$world/run.out" 2>"$world/run.err" || status=$?
}
run() { runIn "$slot" "$@"; }
through_squid() { grep -c -- "$1" "$state/access.log" || true; }

# 1. The first release, installed through squid.
release 1
SquidStart
run dunka.exe
[ "$status" -eq 0 ] || fail "the first release: hentraEn dunka.exe exited with $status"
cmp -s "$world/build1" "$work/dunka.exe" || fail "the first release was not installed"
[ "$(through_squid "/ftp/64/catalogue.txt?slot=$slot ")" -eq 1 ] ||
  fail "the updater did not go through squid, asking for the catalogue under its slot"

# 2. A new build, in the same slot. squid still answers a plain request from what it kept...
release 2
curl -s -x "$http_proxy" "$origin/ftp/64/catalogue.txt?slot=$slot" >"$world/cached.txt"
grep -q "^dunka.exe	$(stat -c %s "$world/build1")	" "$world/cached.txt" ||
  fail "squid did not keep the old catalogue: the case shows nothing"
# ...but the updater's requests make it ask the mirror.
run dunka.exe
[ "$status" -eq 0 ] || fail "the second release: hentraEn dunka.exe exited with $status"
cmp -s "$world/build2" "$work/dunka.exe" || fail "the second release was not installed behind squid"

# 3. A cache that ignores "no-cache" for signatures, holding the second release's signature under
# the name the next run asks for.
SquidStop
SquidStart stale-signatures
curl -s -x "$http_proxy" "$origin/ftp/64/dunka.exe.minisig?slot=$slot" >/dev/null
release 3
rm "$server/ftp/64/catalogue.txt" "$server/ftp/64/catalogue.txt.minisig"
curl -s -x "$http_proxy" -H "Cache-Control: no-cache" "$origin/ftp/64/dunka.exe.minisig?slot=$slot" \
  >"$world/cached.minisig"
cmp -s "$world/cached.minisig" "$server/ftp/64/dunka.exe.minisig" &&
  fail "squid did not hold the old signature: the case shows nothing"
run dunka.exe
[ "$status" -eq 0 ] || fail "the third release: hentraEn dunka.exe exited with $status"
cmp -s "$world/build3" "$work/dunka.exe" || fail "the third release was not installed past the stale signature"
[ "$(through_squid "/ftp/64/dunka.exe.minisig?slot=$slot&fresh=")" -eq 1 ] ||
  fail "the signature was not asked for once more past the cache, beside the run's slot"
grep -q "asking once more past every cache" "$APPDATA/Kveldor/log/hentraEn.log" ||
  fail "the session log does not say the signature was asked again"

# 4. A company proxy that answers from its copy whatever the request says, for every file.
SquidStop
SquidStart company
release 4
run dunka.exe
[ "$status" -eq 0 ] && cmp -s "$world/build4" "$work/dunka.exe" ||
  fail "the fourth release was not installed through the company proxy (status $status)"
release 5
# dunkaStatus: the status --status gives dunka.exe.
dunkaStatus() { awk -F '\t' '$1 == "dunka.exe" { print $3 }' "$world/run.out"; }
run --status
[ "$(dunkaStatus)" = "Updated" ] ||
  fail "the proxy did not answer the run from its copy (dunka.exe: $(dunkaStatus)): the case shows nothing"
# In the same slot, -f must not take the old build from the proxy and call it done.
run dunka.exe -f
if [ "$status" -eq 0 ] && cmp -s "$world/build4" "$work/dunka.exe"; then
  fail "dunka.exe -f installed the old build from the proxy's copy with status 0"
fi
[ "$status" -eq 0 ] || [ "$status" -eq 1 ] || fail "dunka.exe -f in the publish's slot exited with $status"
cp "$world/build4" "$work/dunka.exe"
touch -d "2024-03-04 10:00:00" "$work/dunka.exe"
# A run started one slot later sees the new build.
runIn $((slot + 1)) --status
[ "$status" -eq 10 ] && [ "$(dunkaStatus)" = "New version!" ] ||
  fail "a run one slot after the publish does not see the new build (status $status, dunka.exe: $(dunkaStatus))"
[ "$(through_squid "/ftp/64/catalogue.txt?slot=$((slot + 1)) ")" -eq 1 ] ||
  fail "the next slot's catalogue was not asked for under its slot"
runIn $((slot + 1)) dunka.exe -f
[ "$status" -eq 0 ] || fail "dunka.exe -f one slot after the publish exited with $status"
cmp -s "$world/build5" "$work/dunka.exe" || fail "dunka.exe -f one slot after the publish did not install it"
echo "squid end to end: all cases passed"
