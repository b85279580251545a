#!/usr/bin/env bash
# End to end: the real hentraEn binary fetches from nginx on loopback, in a world of its own
# (APPDATA, HOME, working folder, PATH with a recording xdg-open). Usage: nginx_e2e.sh HENTRAEN
# The first cases run without trusted keys; the signed ones trust a key made here with minisign;
# the last ones fetch over https (HTTP/2) from a second nginx with a certificate made here.
set -euo pipefail

binary=$(realpath "${1:?usage: nginx_e2e.sh path/to/hentraEn}")
command -v minisign >/dev/null || { echo "FAIL: the signed case needs minisign (scripts/deps installs it)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "FAIL: the https cases need openssl (scripts/deps installs it)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-e2e.XXXXXX")
tlsPid=
cleanup() {
  NginxStop
  [ -z "$tlsPid" ] || kill -TERM "$tlsPid" 2>/dev/null || true
  exec 7<&- 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$world/run.out" "$world/run.err" "$world/nginx/access.log" "$world/nginx/error.log" \
    "$world/nginx-tls/access.log" "$world/nginx-tls/error.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# The server: both program folders, with different builds of dunka.exe, dated in the past.
server="$world/server"
mkdir -p "$server/ftp/64"
{ echo "dunka 64-bit"; head -c 6000 /dev/urandom; } >"$server/ftp/64/dunka.exe"
{ echo "dunka 32-bit"; head -c 5000 /dev/urandom; } >"$server/ftp/dunka.exe"
touch -d "2024-03-05 10:20:30" "$server/ftp/64/dunka.exe"
touch -d "2024-02-01 08:00:00" "$server/ftp/dunka.exe"
NginxStart "$server" "$world/nginx" || fail "nginx did not start"
url64="http://127.0.0.1:$NginxPort/ftp/64"

# The user's world. The settings file holds only the server; the program stamps it on its run.
work="$world/work"
EnterUserWorld "$world"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
settings="$APPDATA/Kveldor/etc/kveldor.ini"
WriteSettings "$settings" "http://127.0.0.1:$NginxPort"

# The stand-in launcher reports "folder|argument" of each launch.
RecordLaunches "$world"

# The status check looks next to the executable, downloads go to the working folder: one copy
# standing in the working folder makes both the same place.
cp "$binary" "$work/hentraEn"
# An old copy that only "-f" replaces: same size and date as the server's, other bytes.
head -c "$(stat -c %s "$server/ftp/64/dunka.exe")" /dev/urandom >"$work/dunka.exe"
touch -r "$server/ftp/64/dunka.exe" "$work/dunka.exe"

# run ARGS...: runs the updater in the working folder, through the command words in via when
# there are any; sets status. A run that does not end (a modal box waiting for a click, a stalled
# transfer) is stopped and fails the test.
via=()
run() {
  status=0
  (cd "$work" && timeout 60 "${via[@]}" ./hentraEn "$@") >"$world/run.out" 2>"$world/run.err" || status=$?
  [ "$status" -ne 124 ] || fail "hentraEn $* did not end within 60 s"
}

# expect_launch NAME: the stand-in was started once, for NAME in the working folder.
expect_launch() {
  local line
  read -r -t 20 -u 7 line || fail "no launch of $1 was recorded"
  local dir=${line%%|*} arg=${line#*|}
  [ "$(cd "$dir" && realpath -m -- "$arg")" = "$(realpath "$work")/$1" ] ||
    fail "launched '$arg' in '$dir', expected $1 in the working folder"
  if read -r -t 0.2 -u 7 line; then fail "a second launch was recorded: $line"; fi
}

# expect_no_launch: nothing was started (the stand-in reports soon after its start, which happens
# before the program ends; the next expect_launch would also see a late report).
expect_no_launch() {
  local line
  if read -r -t 0.5 -u 7 line; then fail "something was started: $line"; fi
}

# accepted_time KEY: the signing time the settings remember under KEY in section SIGNATURES: the
# file's path below the origin with '/' written %2F ("ftp%2F64%2Fregna.exe").
accepted_time() {
  tr -d '\r' <"$settings" |
    awk -F= -v key="$1" '/^\[/ { inside = ($0 == "[SIGNATURES]") } inside && $1 == key { print $2 }'
}

same_file() {
  cmp -s "$1" "$2" && [ "$(stat -c %Y "$1")" = "$(stat -c %Y "$2")" ]
}

# 1. Forced start-up download: replaces the old copy with the 64-bit build, dated as the server's.
run dunka.exe -f
[ "$status" -eq 0 ] || fail "hentraEn dunka.exe -f exited with $status"
cmp -s "$server/ftp/64/dunka.exe" "$work/dunka.exe" || fail "dunka.exe differs from the server's 64-bit copy"
[ "$(stat -c %Y "$work/dunka.exe")" = "$(stat -c %Y "$server/ftp/64/dunka.exe")" ] ||
  fail "dunka.exe is dated $(stat -c %y "$work/dunka.exe"), the server's is $(stat -c %y "$server/ftp/64/dunka.exe")"
[ ! -e "$work/dunka.exe.part" ] || fail "dunka.exe.part was left behind"
grep -q "^GET /ftp/64/dunka.exe 200 " "$world/nginx/access.log" || fail "no GET of the 64-bit dunka.exe"
expect_launch dunka.exe
[ -f "$settings" ] || fail "the settings file $settings is gone"
grep -q "^DownloadServer=http://127.0.0.1:$NginxPort" "$settings" || fail "the settings file lost DownloadServer"
grep -q "^MODIFIED_TIME=" "$settings" || fail "the settings file was not stamped by the run"
[ ! -e "$work/kveldor.ini" ] || fail "a kveldor.ini appeared in the working folder"

# 2. Already current: asks the server (HEAD), fetches nothing, leaves the file as it is, still
# starts it.
before=$(wc -l <"$world/nginx/access.log")
cp -p "$work/dunka.exe" "$world/dunka.before"
run dunka.exe
[ "$status" -eq 0 ] || fail "hentraEn dunka.exe (current) exited with $status"
requests=$(tail -n +"$((before + 1))" "$world/nginx/access.log")
grep -q "^HEAD /ftp/64/dunka.exe 200 " <<<"$requests" || fail "no HEAD for dunka.exe when it was current"
! grep -q "^GET /ftp/64/dunka" <<<"$requests" || fail "a current file was fetched again: $(grep "^GET " <<<"$requests")"
same_file "$world/dunka.before" "$work/dunka.exe" || fail "the current dunka.exe was changed"
expect_launch dunka.exe

# 3. A name the server does not have: the user is told, nothing is written, nothing is started
# (there is no old copy to start), and the exit status says it failed.
run nosuch.exe
[ "$status" -eq 1 ] || fail "hentraEn nosuch.exe exited with $status, expected 1"
grep -qF "Error downloading: $url64/nosuch.exe to nosuch.exe" "$world/run.err" ||
  fail "no 'Error downloading' message for nosuch.exe"
for left in nosuch.exe nosuch.exe.part; do
  [ ! -e "$work/$left" ] || fail "a failed download left $left"
done
expect_no_launch
same_file "$world/dunka.before" "$work/dunka.exe" || fail "a failed download changed dunka.exe"

# 4. Signed downloads. From here on the settings trust a key of the maker's; regna.exe is served
# with the signature minisign made for it, whose trusted comment names the file with its folder
# below the server's origin, as the makers sign.
minisign -G -W -p "$world/maker.pub" -s "$world/maker.sec" >/dev/null || fail "minisign made no key pair"
{ echo "regna 64-bit"; head -c 7000 /dev/urandom; } >"$server/ftp/64/regna.exe"
# Signed a minute ago: the publish below must sign the changed file later than this, and may run
# within the same second.
minisign -S -s "$world/maker.sec" -m "$server/ftp/64/regna.exe" \
  -t "timestamp:$(($(date +%s) - 60))"$'\t'"file:ftp/64/regna.exe" >/dev/null || fail "minisign did not sign regna.exe"
touch -d "2024-03-06 11:00:00" "$server/ftp/64/regna.exe"
signedAt=$(sed -n 's/^trusted comment: timestamp:\([0-9]*\).*/\1/p' "$server/ftp/64/regna.exe.minisig")
[ -n "$signedAt" ] || fail "no timestamp in the trusted comment of regna.exe.minisig"
# The program has rewritten the file by now: the key goes into its STANDARD section as it stands.
awk -v key="$(sed -n 2p "$world/maker.pub")" \
  '{ print } /^\[STANDARD\]\r?$/ { printf "TrustedKeys=%s\r\n", key }' "$settings" >"$world/settings.new"
mv "$world/settings.new" "$settings"
grep -q "^TrustedKeys=" "$settings" || fail "the settings file has no STANDARD section to hold TrustedKeys"
echo "regna older build" >"$work/regna.exe"

# 4a. A good signature: installed, and its signing time remembered for the file.
before=$(wc -l <"$world/nginx/access.log")
run regna.exe -f
[ "$status" -eq 0 ] || fail "hentraEn regna.exe -f (signed) exited with $status"
cmp -s "$server/ftp/64/regna.exe" "$work/regna.exe" || fail "regna.exe differs from the server's signed copy"
[ ! -e "$work/regna.exe.part" ] || fail "regna.exe.part was left behind"
grep -q "^GET /ftp/64/regna.exe.minisig 200 " < <(tail -n +"$((before + 1))" "$world/nginx/access.log") ||
  fail "the signature regna.exe.minisig was not fetched"
expect_launch regna.exe
recorded=$(accepted_time ftp%2F64%2Fregna.exe)
[ "$recorded" = "$signedAt" ] ||
  fail "SIGNATURES records regna.exe=${recorded:-nothing}, the signature was made at $signedAt"

# 4b. The server's file changed after signing (one byte, same size and date): refused, the
# installed copy stays, nothing is left behind, the old copy is still started.
cp -p "$work/regna.exe" "$world/regna.before"
printf 'R' | dd of="$server/ftp/64/regna.exe" bs=1 conv=notrunc status=none
touch -d "2024-03-06 11:00:00" "$server/ftp/64/regna.exe"
cmp -s "$server/ftp/64/regna.exe" "$world/regna.before" && fail "the server's regna.exe did not change"
run regna.exe -f
[ "$status" -eq 1 ] || fail "hentraEn regna.exe -f (signature no longer matching) exited with $status, expected 1"
grep -qF "Error downloading: $url64/regna.exe: signature does not match" "$world/run.err" ||
  fail "no 'signature does not match' refusal for regna.exe"
same_file "$world/regna.before" "$work/regna.exe" || fail "a refused download changed regna.exe"
[ ! -e "$work/regna.exe.part" ] || fail "the refused content was left as regna.exe.part"
expect_launch regna.exe
recorded=$(accepted_time ftp%2F64%2Fregna.exe)
[ "$recorded" = "$signedAt" ] || fail "a refused download changed the recorded time of regna.exe to '$recorded'"

# 4c. The folders published with the maker's tool. The runs before found the folder without a
# catalogue, so the first run sends its HEADs with the catalogue request and finds the catalogue;
# from the next run on, the refresh reads the signed catalogue in one round trip and sends no HEAD,
# and a listed file is fetched with its GET alone.
publish="$(dirname "$binary")/hentraEn-publish"
[ -x "$publish" ] || fail "no $publish beside the updater"
"$publish" -s "$world/maker.sec" -p "$world/maker.pub" "$server" >"$world/publish.out" 2>&1 ||
  fail "hentraEn-publish failed: $(cat "$world/publish.out")"
grep -q "^ftp/64/: signed regna.exe$" "$world/publish.out" || fail "hentraEn-publish did not sign the changed regna.exe"
# The maker's check judges the published mirror as the updater will: nothing to say.
"$publish" --check -p "$world/maker.pub" "$server" >"$world/check.out" 2>&1 ||
  fail "hentraEn-publish --check refused a freshly published mirror: $(cat "$world/check.out")"
for pass in "newly published" "known to have one"; do
  before=$(wc -l <"$world/nginx/access.log")
  run regna.exe -f
  [ "$status" -eq 0 ] || fail "hentraEn regna.exe -f (published, $pass) exited with $status"
  cmp -s "$server/ftp/64/regna.exe" "$work/regna.exe" || fail "regna.exe differs from the published copy ($pass)"
  since=$(tail -n +"$((before + 1))" "$world/nginx/access.log")
  grep -q "^GET /ftp/64/catalogue.txt 200 " <<<"$since" || fail "the refresh did not read the catalogue ($pass): $since"
  [ "$(grep "^GET /ftp/64/regna" <<<"$since" | cut -d' ' -f1-2)" = "GET /ftp/64/regna.exe" ] ||
    fail "regna.exe was not fetched with its GET alone ($pass): $since"
  expect_launch regna.exe
done
if grep -q "^HEAD " <<<"$since"; then fail "a HEAD was sent though the catalogue answers everything: $since"; fi

# 4d. A file changed after publishing is refused against the catalogue; the old copy stays.
cp -p "$work/regna.exe" "$world/regna.before"
printf 'r' | dd of="$server/ftp/64/regna.exe" bs=1 conv=notrunc status=none
checked=0
"$publish" --check -p "$world/maker.pub" "$server" >"$world/check.out" 2>&1 || checked=$?
[ "$checked" -eq 1 ] || fail "hentraEn-publish --check exited with $checked on a file changed after publishing, expected 1"
grep -q "^ftp/64/regna.exe: does not match its signature$" "$world/check.out" ||
  fail "hentraEn-publish --check did not name the changed ftp/64/regna.exe: $(cat "$world/check.out")"
run regna.exe -f
[ "$status" -eq 1 ] || fail "hentraEn regna.exe -f (changed after publishing) exited with $status, expected 1"
grep -qF "Error downloading: $url64/regna.exe: does not match the catalogue" "$world/run.err" ||
  fail "no 'does not match the catalogue' refusal for regna.exe: $(cat "$world/run.err")"
same_file "$world/regna.before" "$work/regna.exe" || fail "a refused download changed regna.exe"
expect_launch regna.exe
rm -f "$server"/ftp/64/catalogue.txt* "$server"/ftp/catalogue.txt*

# 5. https. A second nginx serves the same folders over TLS and HTTP/2 with a certificate made
# here, and moves two names elsewhere: one to the plain http server, one to itself.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$world/tls.key" -out "$world/tls.crt" 2>"$world/openssl.err" ||
  fail "openssl made no certificate: $(cat "$world/openssl.err")"
tls="$world/nginx-tls"
mkdir -p "$tls/temp"
: >"$tls/access.log"
for _ in $(seq 1 20); do
  tlsPort=$((20000 + RANDOM % 40000))
  [ "$tlsPort" -ne "$NginxPort" ] && ! PortInUse "$tlsPort" && break
done
{
  [ "$(id -u)" -eq 0 ] && echo "user root;"
  cat <<EOF
worker_processes 1;
pid $tls/nginx.pid;
error_log $tls/error.log;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  log_format plain '\$request_method \$uri \$status \$body_bytes_sent \$server_protocol';
  access_log $tls/access.log plain;
  client_body_temp_path $tls/temp/body;
  proxy_temp_path $tls/temp/proxy;
  fastcgi_temp_path $tls/temp/fastcgi;
  uwsgi_temp_path $tls/temp/uwsgi;
  scgi_temp_path $tls/temp/scgi;
  server {
    listen 127.0.0.1:$tlsPort ssl http2;
    ssl_certificate $world/tls.crt;
    ssl_certificate_key $world/tls.key;
    root $server;
    location = /ftp/64/moved.exe { return 302 http://127.0.0.1:$NginxPort/ftp/64/moved.exe; }
    location = /ftp/64/relocated.exe { return 302 https://127.0.0.1:$tlsPort/ftp/64/dunka.exe; }
  }
}
EOF
} >"$tls/nginx.conf"
# shellcheck disable=SC2094 # both append: nginx's own lines, then anything it says on stderr
"$(command -v nginx || echo /usr/sbin/nginx)" -p "$tls/" -c "$tls/nginx.conf" -e "$tls/error.log" 2>>"$tls/error.log" ||
  fail "the https nginx did not start: $(cat "$tls/error.log")"
for _ in $(seq 1 500); do
  [ -s "$tls/nginx.pid" ] && break
  sleep 0.01
done
tlsPid=$(cat "$tls/nginx.pid") || fail "the https nginx wrote no pid file"
{ echo "moved 64-bit"; head -c 3000 /dev/urandom; } >"$server/ftp/64/moved.exe"

# The updater trusts what the system trusts: it runs in a mount namespace of its own in which the
# system's certificate folder holds only this certificate, as libcurl's bundle. Nothing changes for
# the rest of the machine.
bundle=$(curl-config --ca)
[ -d "$(dirname "$bundle")" ] || fail "libcurl's certificate folder $(dirname "$bundle") is missing"
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount)
# shellcheck disable=SC2016 # expanded by the inner shell
via=("${namespace[@]}" sh -c 'mount -t tmpfs tmpfs "$1" && cp "$2" "$1/$3" && shift 3 && exec "$@"' trusting
  "$(dirname "$bundle")" "$world/tls.crt" "$(basename "$bundle")")
# A machine that allows no mount namespace cannot run them; it says so loudly instead of failing
# everything else.
if ! "${via[@]}" true 2>"$world/run.err"; then
  echo "e2e_nginx: SKIPPED the https cases (5a-5c): no mount namespace here: $(cat "$world/run.err")" >&2
  echo "e2e_nginx: all plain-http checks passed (nginx on 127.0.0.1:$NginxPort)"
  exit 0
fi
WriteSettings "$settings" "https://127.0.0.1:$tlsPort"
https64="https://127.0.0.1:$tlsPort/ftp/64"

# 5a. A fetch over https, over HTTP/2: installed.
echo "dunka older build" >"$work/dunka.exe"
run dunka.exe -f
[ "$status" -eq 0 ] || fail "hentraEn dunka.exe -f over https exited with $status"
cmp -s "$server/ftp/64/dunka.exe" "$work/dunka.exe" || fail "dunka.exe over https differs from the server's copy"
grep -q "^GET /ftp/64/dunka.exe 200 [0-9]* HTTP/2.0$" "$tls/access.log" || fail "no GET of dunka.exe over HTTP/2"
expect_launch dunka.exe

# 5b. A redirect from https to plain http is never followed: the old copy stays, and the plain
# server is never asked.
echo "moved older build" >"$work/moved.exe"
cp -p "$work/moved.exe" "$world/moved.before"
before=$(wc -l <"$world/nginx/access.log")
run moved.exe -f
[ "$status" -eq 1 ] || fail "hentraEn moved.exe -f (https redirected to http) exited with $status, expected 1"
grep -qF "Error downloading: $https64/moved.exe" "$world/run.err" || fail "no 'Error downloading' message for moved.exe"
same_file "$world/moved.before" "$work/moved.exe" || fail "a redirect to plain http changed moved.exe"
if tail -n +"$((before + 1))" "$world/nginx/access.log" | grep -q "/ftp/64/moved.exe"; then
  fail "the redirect to plain http was followed: $(tail -n +"$((before + 1))" "$world/nginx/access.log")"
fi
expect_launch moved.exe

# 5c. A redirect that stays on https is followed as before.
echo "relocated older build" >"$work/relocated.exe"
run relocated.exe -f
[ "$status" -eq 0 ] || fail "hentraEn relocated.exe -f (https redirected to https) exited with $status"
cmp -s "$server/ftp/64/dunka.exe" "$work/relocated.exe" || fail "relocated.exe is not what its redirect led to"
expect_launch relocated.exe

echo "e2e_nginx: all checks passed (nginx on 127.0.0.1:$NginxPort, https on 127.0.0.1:$tlsPort)"
