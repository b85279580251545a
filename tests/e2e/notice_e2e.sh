#!/usr/bin/env bash
# End to end: the real hentraEn's desktop notices, against nginx on loopback, on a session bus of
# its own whose notification service (notice_recorder) writes down every notice it is given and
# closes it at once. Two --status --notify runs against the same server post one notice, and the
# second says why in the session log; --update --notify names what it installed, and what failed
# and why (a file nginx answers 404 for); nothing to tell and a server that could not be asked
# post nothing.
# Usage: notice_e2e.sh HENTRAEN NOTICE_RECORDER
set -euo pipefail

binary=$(realpath "${1:?usage: notice_e2e.sh path/to/hentraEn path/to/notice_recorder}")
recorder=$(realpath "${2:?usage: notice_e2e.sh path/to/hentraEn path/to/notice_recorder}")
here=$(cd "$(dirname "$0")" && pwd)

# The script runs itself once more on a bus of its own (the tests' bus configuration: no service
# the machine has installed can be started on it), so no notice ever reaches the desktop.
if [ "${HENTRA_E2E_PRIVATE_BUS:-}" != "$here" ]; then
  command -v dbus-run-session >/dev/null ||
    { echo "FAIL: this test needs dbus-run-session (scripts/deps installs dbus-daemon)" >&2; exit 1; }
  HENTRA_E2E_PRIVATE_BUS=$here exec dbus-run-session --config-file="$here/../fixtures/session-bus.conf" -- \
    "$0" "$binary" "$recorder"
fi
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-notice.XXXXXX")
recorderPid=
cleanup() {
  [ -z "$recorderPid" ] || kill "$recorderPid" 2>/dev/null || true
  NginxStop
  rm -rf "$world"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$world/notices" "$world/out" "$world/err" "$world/recorder.err" "$APPDATA/Kveldor/log/hentraEn.log" \
    "$world/nginx/access.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat -A "$log" | tail -n 40 >&2; }
  done
  exit 1
}

# The server's 64-bit folder, dated in the past.
server="$world/server"
mkdir -p "$server/ftp/64"
for name in Vokta.exe dunka.exe regna.exe; do
  { echo "$name 64-bit"; head -c $((3000 + ${#name} * 100)) /dev/urandom; } >"$server/ftp/64/$name"
  touch -d "2024-03-05 10:20:30" "$server/ftp/64/$name"
done
NginxStart "$server" "$world/nginx" || fail "nginx did not start"
origin="http://127.0.0.1:$NginxPort"

EnterUserWorld "$world"
settings="$APPDATA/Kveldor/etc/kveldor.ini"
WriteSettings "$settings" "$origin"
printf 'LogToFile=1\r\n' >>"$settings"
log="$APPDATA/Kveldor/log/hentraEn.log"

# The programs beside a copy of the program (not installed): Vokta.exe and regna.exe older than
# the server's, dunka.exe current.
work="$world/work"
cp "$binary" "$work/hentraEn"
cp -p "$server/ftp/64/dunka.exe" "$work/dunka.exe"
echo "Vokta older build" >"$work/Vokta.exe"
echo "regna older build" >"$work/regna.exe"
touch -d "2024-02-01 08:00:00" "$work/Vokta.exe" "$work/regna.exe"

"$recorder" "$world/notices" 2>"$world/recorder.err" &
recorderPid=$!
for _ in $(seq 1 500); do
  [ -e "$world/notices" ] && break
  kill -0 "$recorderPid" 2>/dev/null || break
  sleep 0.01
done
[ -e "$world/notices" ] || fail "the notification service did not come up"

# run FOLDER ARGS...: the program in work/ from the working folder FOLDER, with the private bus
# and no display; sets status.
run() {
  local cwd=$1
  shift
  status=0
  (cd "$cwd" && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/hentraEn" "$@") \
    >"$world/out" 2>"$world/err" || status=$?
  [ "$status" -ne 124 ] || fail "hentraEn $* did not end within 60 s"
}

# expect_notices SUMMARY<TAB>BODY...: every notice posted so far, in order (a body's line breaks as \n).
expect_notices() {
  printf '%s\n' "$@" >"$world/expected"
  diff "$world/expected" "$world/notices" >"$world/diff" || fail "other notices than expected: $(cat "$world/diff")"
}

# How many versions the settings file's record holds as told (a file that left it keeps an empty value).
told_count() {
  sed -n '/^\[NOTICES\]/I,/^\[/p' "$settings" | grep -c $'=[^\r]' || true
}

# 1. The daily check, twice against the same server: one notice, not two; the second run's
# session log says why.
run "$work" --status --notify
[ "$status" -eq 10 ] || fail "the first --status --notify exited with $status, expected 10"
[ ! -s "$world/err" ] || fail "the first --status --notify wrote to standard error"
expect_notices $'New versions of Kveldor programs\tVokta, Regna'
[ "$(told_count)" -eq 2 ] || fail "the settings file does not record the two versions told"
run "$work" --status --notify
[ "$status" -eq 10 ] || fail "the second --status --notify exited with $status, expected 10"
expect_notices $'New versions of Kveldor programs\tVokta, Regna'
grep -q "No desktop notice: the new versions of Vokta, Regna were told less than a week ago" "$log" ||
  fail "the session log does not say why the second check posted nothing"

# 2. --update --notify: the two new versions installed and named.
run "$work" --update --notify
[ "$status" -eq 0 ] || fail "--update --notify exited with $status, expected 0"
for name in Vokta.exe regna.exe; do
  cmp -s "$server/ftp/64/$name" "$work/$name" || fail "--update --notify did not install $name"
done
expect_notices $'New versions of Kveldor programs\tVokta, Regna' $'Kveldor programs updated\tUpdated: Vokta, Regna'
# Current again, they leave the record: the next check posts nothing and keeps nothing of them.
run "$work" --status --notify
[ "$status" -eq 0 ] || fail "--status --notify after the update exited with $status, expected 0"
[ "$(told_count)" -eq 0 ] || fail "programs that are current again stayed in the record"

# 3. A newer regna.exe on the server, and spora.exe asked for, which the server does not have (nginx
# answers 404):
# regna.exe named as installed, spora.exe as failed and why; the exit status of the failure.
{ echo "regna newer build"; head -c 5000 /dev/urandom; } >"$server/ftp/64/regna.exe"
touch -d "2024-04-01 09:00:00" "$server/ftp/64/regna.exe"
run "$work" --update --notify regna.exe spora.exe
[ "$status" -eq 1 ] || fail "--update --notify with a file the server refuses exited with $status, expected 1"
cmp -s "$server/ftp/64/regna.exe" "$work/regna.exe" || fail "the newer regna.exe was not installed"
grep -q "^spora.exe: failed: Error downloading: $origin/ftp/64/spora.exe" "$world/err" ||
  fail "standard error does not name the refused spora.exe as before"
expect_notices $'New versions of Kveldor programs\tVokta, Regna' $'Kveldor programs updated\tUpdated: Vokta, Regna' \
  $'Kveldor programs updated, some failed\tUpdated: Regna\\nSpora: the server answered HTTP 404'

# 4. Nothing to tell (every present program current), and a server that could not be asked: no
# notice; the session log says why of the second.
run "$work" --update --notify
[ "$status" -eq 0 ] || fail "--update --notify with nothing to do exited with $status, expected 0"
[ ! -s "$world/err" ] || fail "--update --notify with nothing to do wrote to standard error"
for _ in $(seq 1 50); do
  deadPort=$((20000 + RANDOM % 40000))
  PortInUse "$deadPort" || break
done
mkdir -p "$world/down"
WriteSettings "$world/down/kveldor.ini" "http://127.0.0.1:$deadPort"
printf 'LogToFile=1\r\n' >>"$world/down/kveldor.ini"
run "$world/down" --update --notify
[ "$status" -eq 1 ] || fail "--update --notify against a server nobody listens on exited with $status, expected 1"
grep -q "No desktop notice: the server could not be asked: .*127.0.0.1.*$deadPort" "$log" ||
  fail "the session log does not say why --update --notify posted nothing"
expect_notices $'New versions of Kveldor programs\tVokta, Regna' $'Kveldor programs updated\tUpdated: Vokta, Regna' \
  $'Kveldor programs updated, some failed\tUpdated: Regna\\nSpora: the server answered HTTP 404'

echo "e2e_notice: all checks passed (nginx on 127.0.0.1:$NginxPort)"
