#!/usr/bin/env bash
# End to end without a window: the real hentraEn asked for --status, --status --json and --update
# against nginx on loopback, with no display of any kind (no DISPLAY, no WAYLAND_DISPLAY, no
# QT_QPA_PLATFORM), in a world of its own. The statuses are checked line by line, the JSON with
# python3 -m json.tool and jq, the exit statuses as a table, first without a catalogue, then with
# the mirror published (signed, TrustedKeys set); then --update, and an update interrupted.
# Usage: headless_e2e.sh HENTRAEN
set -euo pipefail

binary=$(realpath "${1:?usage: headless_e2e.sh path/to/hentraEn}")
for tool in minisign jq python3 script; do
  command -v "$tool" >/dev/null || { echo "FAIL: this test needs $tool (scripts/deps installs it)" >&2; exit 1; }
done
publish="$(dirname "$binary")/hentraEn-publish"
[ -x "$publish" ] || { echo "FAIL: no $publish beside the updater" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-headless.XXXXXX")
cleanup() {
  NginxStop
  rm -rf "$world"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$world/out" "$world/err" "$world/nginx/access.log" "$world/nginx/error.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat -A "$log" | head -n 60 >&2; }
  done
  exit 1
}

# The catalogue's captions, in its order (CatalogueFiles).
Captions=("Ledvik 11 Norsk" "Ledvik 11 English" "Vokta" "Mennly" "Tuvkalk" "Fugor" "Linor" "Markolt" "Dunka"
  "Regna" "Speila32" "Skrivo" "Ledvik Styra" "Ledvik Sikra" "Ledvik Sikra English" "Pingra" "Spora")

# The server's 64-bit folder, dated in the past.
server="$world/server"
mkdir -p "$server/ftp/64"
for name in Ledv11.exe Vokta.exe dunka.exe regna.exe skrivo.exe; do
  { echo "$name 64-bit"; head -c $((4000 + ${#name} * 100)) /dev/urandom; } >"$server/ftp/64/$name"
  touch -d "2024-03-05 10:20:30" "$server/ftp/64/$name"
done
NginxStart "$server" "$world/nginx" || fail "nginx did not start"
origin="http://127.0.0.1:$NginxPort"
url64="$origin/ftp/64"

EnterUserWorld "$world"
settings="$APPDATA/Kveldor/etc/kveldor.ini"
WriteSettings "$settings" "$origin"

# The folders the statuses are read in: beside each copy of the program, none of them installed.
#   work     one program of each status: dunka.exe missing, Vokta.exe current, Ledv11.exe older
#            (same size), regna.exe and skrivo.exe older (another size), Mennly.exe one the
#            server does not have
#   current  Vokta.exe alone, current
#   empty    no program at all
work="$world/work"
mkdir -p "$world/current" "$world/empty" "$world/elsewhere"
for folder in "$work" "$world/current" "$world/empty"; do cp "$binary" "$folder/hentraEn"; done
cp -p "$server/ftp/64/Vokta.exe" "$work/Vokta.exe"
cp -p "$server/ftp/64/Vokta.exe" "$world/current/Vokta.exe"
head -c "$(stat -c %s "$server/ftp/64/Ledv11.exe")" /dev/urandom >"$work/Ledv11.exe"
echo "regna older build" >"$work/regna.exe"
echo "skrivo older build" >"$work/skrivo.exe"
touch -d "2024-02-01 08:00:00" "$work/Ledv11.exe" "$work/regna.exe" "$work/skrivo.exe"
echo "Mennly, gone from the server" >"$work/Mennly.exe"
for name in Ledv11.exe regna.exe skrivo.exe Mennly.exe; do cp -p "$work/$name" "$world/$name.before"; done

# A folder whose kveldor.ini (the working folder's is the one used) names a port nobody listens on.
for _ in $(seq 1 50); do
  deadPort=$((20000 + RANDOM % 40000))
  PortInUse "$deadPort" || break
done
mkdir -p "$world/down"
WriteSettings "$world/down/kveldor.ini" "http://127.0.0.1:$deadPort"

# run CWD PROGRAM ARGS...: PROGRAM (a folder holding hentraEn, or a path) with no display, from the
# working folder CWD; sets status.
run() {
  local cwd=$1 program=$2
  shift 2
  [ -d "$program" ] && program="$program/hentraEn"
  status=0
  (cd "$cwd" && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS "$program" "$@") \
    >"$world/out" 2>"$world/err" || status=$?
  [ "$status" -ne 124 ] || fail "hentraEn $* did not end within 60 s"
}

utc() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }
facts() { # FILE: its size and time fields, or two dashes
  if [ -e "$1" ]; then printf '%s\t%s' "$(stat -c %s "$1")" "$(utc "$(stat -c %Y "$1")")"; else printf -- '-\t-'; fi
}

# expected_lines: the --status lines of the work folder, as its files and the server's stand now.
expected_lines() {
  local i name local_ status
  for i in "${!CatalogueFiles[@]}"; do
    name=${CatalogueFiles[$i]} local_="$work/${CatalogueFiles[$i]}"
    case $name in
      Ledv11.exe | regna.exe | skrivo.exe) status="New version!" ;;
      Vokta.exe) status=Updated ;;
      Mennly.exe) status=unknown ;;
      *) status="Not downloaded" ;;
    esac
    printf '%s\t%s\t%s\t' "$name" "${Captions[$i]}" "$status"
    if [ "$status" = "Not downloaded" ]; then printf -- '-\t-\t-\t-\n'; continue; fi
    printf '%s\t%s\n' "$(facts "$local_")" "$(facts "$server/ftp/64/$name")"
  done
}

# check_statuses CATALOGUE: the lines and the JSON of the work folder; CATALOGUE is true or false.
check_statuses() {
  expected_lines >"$world/expected"
  run "$world" "$work" --status
  [ "$status" -eq 10 ] || fail "--status exited with $status, expected 10"
  diff "$world/expected" "$world/out" >"$world/diff" || fail "--status printed other lines: $(cat "$world/diff")"
  [ ! -s "$world/err" ] || fail "--status wrote to standard error"

  run "$world" "$work" --status --json
  [ "$status" -eq 10 ] || fail "--status --json exited with $status, expected 10"
  python3 -m json.tool "$world/out" >/dev/null 2>"$world/json.err" ||
    fail "--status --json printed no valid JSON: $(cat "$world/json.err")"
  jq -e --arg origin "$origin" --argjson catalogue "$1" \
    '.server == $origin and .folder == "ftp/64/" and .catalogue == $catalogue and (.programs | length) == 17 and
     ([.programs[] | select(.status == "Not downloaded")] | all(.local == null and .server == null)) and
     (.programs[] | select(.file == "Mennly.exe") | .server == null and .local.size > 0)' "$world/out" >/dev/null ||
    fail "the JSON document is not as expected (catalogue $1)"
  # The same facts as the lines, field for field.
  jq -r '.programs[] | [.file, .caption, .status, (.local.size // "-"), (.local.modified // "-"),
                         (.server.size // "-"), (.server.modified // "-")] | @tsv' "$world/out" >"$world/from-json"
  diff "$world/expected" "$world/from-json" >"$world/diff" || fail "the JSON says other than the lines: $(cat "$world/diff")"
}

# The exit statuses: folder of the program | working folder | arguments | status | standard error
# holds (a pattern; empty: nothing on standard error)
status_cases=(
  "work|elsewhere|--status|10|"
  "work|elsewhere|--status --json|10|"
  "current|elsewhere|--status|0|"
  "current|elsewhere|--status --json|0|"
  "empty|elsewhere|--status|0|"
  "work|down|--status|1|the server could not be asked: .*127.0.0.1.*$deadPort"
  "work|down|--status --json|1|the server could not be asked: .*127.0.0.1.*$deadPort"
  "empty|down|--status|1|the server could not be asked: .*127.0.0.1.*$deadPort"
  "empty|down|--update|1|the server could not be asked: .*127.0.0.1.*$deadPort"
  # --notify: with no session bus here, the reason on standard error and the statuses' own status.
  "work|elsewhere|--status --notify|10|No desktop notice: no session bus"
  "current|elsewhere|--status --notify|0|"
  "work|down|--status --notify|1|the server could not be asked: .*127.0.0.1.*$deadPort"
  # --update --notify: nothing installed and nothing failed, no notice and nothing said; a server
  # that could not be asked, no notice either (what the notices say: notice_e2e.sh).
  "current|elsewhere|--update --notify|0|"
  "empty|down|--update --notify|1|the server could not be asked: .*127.0.0.1.*$deadPort"
  "work|elsewhere|--notify|2|--notify needs --status or --update"
  "work|elsewhere|--json|2|--json needs --status"
  "work|elsewhere|--status --bogus|2|unknown option --bogus"
  "work|elsewhere|--status Vokta.exe|2|--status takes no NAME"
  "work|elsewhere|--update --json|2|--json goes with --status only"
  "work|elsewhere|--update -f|2|unknown option -f"
  "work|elsewhere|--update ftp/Vokta.exe|2|file name without a folder"
)
check_exit_statuses() {
  local entry program cwd arguments expected pattern
  for entry in "${status_cases[@]}"; do
    IFS='|' read -r program cwd arguments expected pattern <<<"$entry"
    # shellcheck disable=SC2086 # the arguments are separate words
    run "$world/$cwd" "$world/$program" $arguments
    [ "$status" -eq "$expected" ] || fail "$program: hentraEn $arguments (from $cwd) exited with $status, expected $expected"
    if [ -z "$pattern" ]; then
      [ ! -s "$world/err" ] || fail "$program: hentraEn $arguments wrote to standard error"
    else
      grep -q -- "$pattern" "$world/err" || fail "$program: hentraEn $arguments did not say '$pattern'"
    fi
    case $expected in
      2) [ ! -s "$world/out" ] || fail "a wrong command line ($arguments) printed on standard output" ;;
      1) [[ $arguments == --update* ]] || [ "$(grep -c . "$world/out")" -gt 0 ] || fail "$arguments printed nothing" ;;
    esac
    [[ $arguments != *--json* ]] || [ "$expected" -eq 2 ] || python3 -m json.tool "$world/out" >/dev/null ||
      fail "$program: hentraEn $arguments printed no valid JSON"
  done
  # Asked nothing, the statuses of a server that cannot be reached say so.
  run "$world/down" "$work" --status
  grep -q "^Vokta.exe	Vokta	unknown	[0-9]*	[0-9TZ:-]*	-	-$" "$world/out" ||
    fail "an unreachable server's row of Vokta.exe is not 'unknown'"
  [ -z "$(ls -A "$world/elsewhere")" ] || fail "a run from elsewhere wrote there: $(ls -A "$world/elsewhere")"
}

# 1. No catalogue on the server: every present program asked by HEAD.
before=$(wc -l <"$world/nginx/access.log")
check_statuses false
since=$(tail -n +"$((before + 1))" "$world/nginx/access.log")
for name in Ledv11.exe Vokta.exe regna.exe skrivo.exe Mennly.exe; do
  grep -q "^HEAD /ftp/64/$name " <<<"$since" || fail "no HEAD for the present $name"
done
if grep -q "^HEAD /ftp/64/dunka.exe \|^GET /ftp/64/[^c]" <<<"$since"; then
  fail "--status asked for a missing program or fetched one: $since"
fi
check_exit_statuses

# The network library is opened once the program runs, not by the loader: one that cannot be
# loaded is named on standard error, with status 1 and nothing printed as if the server answered.
mkdir -p "$world/brokencurl"
: >"$world/brokencurl/libcurl.so.4"
status=0
(cd "$world/elsewhere" && LD_LIBRARY_PATH="$world/brokencurl" timeout 60 env -u DISPLAY "$work/hentraEn" --status) \
  >"$world/out" 2>"$world/err" || status=$?
[ "$status" -eq 1 ] || fail "with an unloadable libcurl, --status exited with $status, expected 1"
grep -q "Cannot start: the network library could not be loaded: .*libcurl.so.4" "$world/err" ||
  fail "with an unloadable libcurl, --status did not say why: $(cat "$world/err")"
[ ! -s "$world/out" ] || fail "with an unloadable libcurl, --status printed statuses: $(cat "$world/out")"

# 2. The mirror published with the maker's tool, and the key trusted: the catalogue answers every
# file it lists; Mennly.exe, which it does not list, is asked by HEAD. The first run sends its HEADs
# with the catalogue request (the folder was found without one before) and finds the catalogue;
# from the next run on, the catalogue comes first, in one round trip, and only Mennly.exe is asked.
minisign -G -W -p "$world/maker.pub" -s "$world/maker.sec" >/dev/null || fail "minisign made no key pair"
"$publish" -s "$world/maker.sec" -p "$world/maker.pub" "$server" >"$world/publish.out" 2>&1 ||
  fail "hentraEn-publish failed: $(cat "$world/publish.out")"
awk -v key="$(sed -n 2p "$world/maker.pub")" \
  '{ print } /^\[STANDARD\]\r?$/ { printf "TrustedKeys=%s\r\n", key }' "$settings" >"$world/settings.new"
mv "$world/settings.new" "$settings"
grep -q "^TrustedKeys=" "$settings" || fail "the settings file has no STANDARD section to hold TrustedKeys"
before=$(wc -l <"$world/nginx/access.log")
check_statuses true
since=$(tail -n +"$((before + 1))" "$world/nginx/access.log")
grep -q "^GET /ftp/64/catalogue.txt 200 " <<<"$since" || fail "--status did not read the catalogue: $since"
before=$(wc -l <"$world/nginx/access.log")
run "$world" "$work" --status
since=$(tail -n +"$((before + 1))" "$world/nginx/access.log")
grep -q "^GET /ftp/64/catalogue.txt 200 " <<<"$since" || fail "--status did not read the catalogue: $since"
[ "$(grep "^HEAD " <<<"$since" | cut -d' ' -f1-3 | sort -u)" = "HEAD /ftp/64/Mennly.exe 404" ] ||
  fail "--status sent other HEADs than the one for the unlisted Mennly.exe: $since"
check_exit_statuses

# 3. --update from another working folder: the two new versions installed beside the program,
# skrivo.exe (changed on the mirror after publishing) refused and named, Mennly.exe named and left.
printf 'S' | dd of="$server/ftp/64/skrivo.exe" bs=1 conv=notrunc status=none
touch -d "2024-03-05 10:20:30" "$server/ftp/64/skrivo.exe"
before=$(wc -l <"$world/nginx/access.log")
run "$world/elsewhere" "$work" --update
[ "$status" -eq 1 ] || fail "--update with a refused file exited with $status, expected 1"
for name in Ledv11.exe regna.exe; do
  cmp -s "$server/ftp/64/$name" "$work/$name" || fail "--update did not install $name"
  [ "$(stat -c %Y "$work/$name")" = "$(stat -c %Y "$server/ftp/64/$name")" ] || fail "$name is not dated as the server's"
  grep -qx "$name: [0-9.]* kB, installed" "$world/err" || fail "no 'installed' line for $name"
done
grep -qxF "skrivo.exe: failed: Error downloading: $url64/skrivo.exe: does not match the catalogue" "$world/err" ||
  fail "the refused skrivo.exe was not named"
grep -q "^Mennly.exe: skipped: the server could not vouch for it" "$world/err" || fail "Mennly.exe was not named"
for name in skrivo.exe Mennly.exe; do
  cmp -s "$world/$name.before" "$work/$name" || fail "--update changed $name"
done
[ ! -e "$work/dunka.exe" ] || fail "--update fetched the missing dunka.exe, which nobody asked for"
[ -z "$(ls -A "$world/elsewhere")" ] || fail "--update wrote into the working folder: $(ls -A "$world/elsewhere")"
ls "$work"/*.part >/dev/null 2>&1 && fail "--update left a .part file: $(ls "$work"/*.part)"
# Beside the catalogue, the folder's key list (the mirror has none) is all the refresh asks for.
since=$(tail -n +"$((before + 1))" "$world/nginx/access.log" | grep -v "^GET /ftp/64/keys\.txt\(\.minisig\)\? ")
[ "$(grep "^GET /ftp/64/[^c]" <<<"$since" | cut -d' ' -f2 | sort | tr '\n' ' ')" = \
  "/ftp/64/Ledv11.exe /ftp/64/regna.exe /ftp/64/skrivo.exe /ftp/64/skrivo.exe " ] ||
  fail "--update fetched other files than the three new versions (skrivo.exe once more past caches): $since"

# 4. --update NAME for a missing program, on a terminal: the line of its body, then its end.
script -qec "cd '$world/elsewhere' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '$work/hentraEn' --update dunka.exe" \
  /dev/null </dev/null >"$world/out" 2>"$world/err" || fail "--update dunka.exe on a terminal exited with $?"
cmp -s "$server/ftp/64/dunka.exe" "$work/dunka.exe" || fail "--update dunka.exe did not install it"
grep -q $'\rdunka.exe  \[####################\]  100%' "$world/out" || fail "no progress bar on the terminal"
grep -q $'\r *\rdunka.exe: [0-9.]* kB, installed\r$' "$world/out" || fail "the bar did not give way to the end line"

# 5. --update NAME for a current program: nothing fetched, status 0.
before=$(wc -l <"$world/nginx/access.log")
run "$world/elsewhere" "$work" --update Vokta.exe
[ "$status" -eq 0 ] || fail "--update Vokta.exe (current) exited with $status"
[ "$(cat "$world/err")" = "Vokta.exe: current" ] || fail "--update Vokta.exe did not say 'current'"
if tail -n +"$((before + 1))" "$world/nginx/access.log" | grep -q "^GET /ftp/64/Vokta"; then
  fail "a current Vokta.exe was fetched"
fi

# 6. SIGINT and SIGTERM during a slow transfer: the transfer is cancelled, the old copy stays as it
# was, status 1.
{ echo "Linor 64-bit"; head -c 3000000 /dev/urandom; } >"$server/ftp/64/Linor.exe"
"$publish" -s "$world/maker.sec" -p "$world/maker.pub" "$server" >"$world/publish.out" 2>&1 ||
  fail "hentraEn-publish failed: $(cat "$world/publish.out")"
NginxStop
NginxRate=64k NginxStart "$server" "$world/nginx" || fail "the slow nginx did not start"
sed -i "s|^DownloadServer=.*|DownloadServer=http://127.0.0.1:$NginxPort\r|" "$settings"
echo "Linor older build" >"$work/Linor.exe"
cp -p "$work/Linor.exe" "$world/Linor.before"
for signal in INT TERM; do
  rm -f "$work/Linor.exe.part"
  (cd "$world/elsewhere" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/hentraEn" --update Linor.exe) \
    >"$world/out" 2>"$world/err" &
  pid=$!
  for _ in $(seq 1 3000); do
    [ -s "$work/Linor.exe.part" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  [ -s "$work/Linor.exe.part" ] || { kill -KILL "$pid" 2>/dev/null; fail "the transfer of Linor.exe never began"; }
  kill -"$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 1 ] || fail "--update interrupted by SIG$signal exited with $status, expected 1"
  grep -qx "Linor.exe: cancelled" "$world/err" || fail "SIG$signal: Linor.exe was not named cancelled"
  grep -qx "hentraEn: interrupted" "$world/err" || fail "SIG$signal: the run did not say it was interrupted"
  cmp -s "$world/Linor.before" "$work/Linor.exe" || fail "SIG$signal: the old Linor.exe was changed"
done

# 7. The next run goes on from what the interrupted one kept: the same server, now at full speed,
# sends only the rest (206).
kept=$(stat -c %s "$work/Linor.exe.part")
size=$(stat -c %s "$server/ftp/64/Linor.exe")
NginxStop
NginxWantedPort=$NginxPort NginxStart "$server" "$world/nginx" || fail "nginx did not start again"
(cd "$world/elsewhere" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/hentraEn" --update Linor.exe) \
  >"$world/out" 2>"$world/err" || fail "--update after the interrupted one failed: $(cat "$world/err")"
cmp -s "$server/ftp/64/Linor.exe" "$work/Linor.exe" || fail "the resumed Linor.exe is not the server's"
[ ! -e "$work/Linor.exe.part" ] && [ ! -e "$work/Linor.exe.part.version" ] || fail "the resumed download left its part"
grep -qx "GET /ftp/64/Linor.exe 206 $((size - kept))" "$world/nginx/access.log" ||
  fail "nginx did not send just the $((size - kept)) bytes after the $kept kept: $(grep Linor.exe "$world/nginx/access.log")"

echo "e2e_headless: all checks passed (nginx on 127.0.0.1:$NginxPort)"
