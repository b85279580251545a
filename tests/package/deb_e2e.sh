#!/usr/bin/env bash
# The Debian package end to end, without installing it: cpack builds the .deb from the build
# folder as scripts/package does, lintian finds neither errors nor warnings, its dependencies
# came from dpkg-shlibdeps, its daily check's units start /usr/bin/hentraEn and are enabled by
# no maintainer script, and the program unpacked from it (dpkg-deb -x into a temporary root)
# answers --version with the package's version, fetches a file from nginx on loopback into the
# working folder it is started in with a file name, and keeps what it lists and fetches without
# one in the user's programs folder (installed_programs.sh), in a world of its own.
# Usage: deb_e2e.sh BUILD_DIR
set -euo pipefail

build=$(realpath "${1:?usage: deb_e2e.sh BUILD_DIR}")
for tool in cpack dpkg-deb dpkg-shlibdeps lintian file; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/../e2e/common.sh"
# shellcheck source=tests/package/installed_programs.sh
source "$here/installed_programs.sh"

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-deb.XXXXXX")
cleanup() {
  NginxStop
  exec 7<&- 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$world/cpack.log" "$world/lintian.log" "$world/run.out" "$world/run.err" \
    "$world/nginx/access.log" "$world/nginx/error.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# The package, made in a folder of its own so the build folder keeps no trace of it.
cpack --config "$build/CPackConfig.cmake" -B "$world/pack" >"$world/cpack.log" 2>&1 || fail "cpack did not succeed"
debs=("$world"/pack/hentraen_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "cpack made no single hentraen_*.deb"
[ -f "${debs[0]}" ] || fail "cpack made no hentraen_*.deb"
deb=${debs[0]}
rm -f "$world/cpack.log"

lintian --fail-on error,warning "$deb" >"$world/lintian.log" 2>&1 || fail "lintian found errors or warnings"
rm -f "$world/lintian.log"

version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "hentraen_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "the package is called $(basename "$deb"), expected hentraen_${version}_$(dpkg --print-architecture).deb"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6widgets6 libcurl4 libsodium23; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends does not name $library: $depends"
done

root="$world/root"
dpkg-deb -x "$deb" "$root"
binary="$root/usr/bin/hentraEn"
[ -x "$binary" ] || fail "the package holds no usr/bin/hentraEn"
[[ "$(file -b "$binary")" == *", stripped"* ]] || fail "usr/bin/hentraEn is not stripped: $(file -b "$binary")"

# The daily check and the unattended update: user units that start the package's own program, whatever prefix the build
# folder was configured with, and that nothing enables: the package has no maintainer scripts.
units="$root/usr/lib/systemd/user"
for run in "check|--status --notify" "update|--update --notify"; do
  unit=hentraen-${run%%|*}
  [ -f "$units/$unit.timer" ] || fail "the package holds no usr/lib/systemd/user/$unit.timer"
  start=$(sed -n 's/^ExecStart=//p' "$units/$unit.service" 2>/dev/null || true)
  [ "$start" = "/usr/bin/hentraEn ${run#*|}" ] ||
    fail "the package's $unit.service starts '$start', not /usr/bin/hentraEn ${run#*|}"
done
dpkg-deb -e "$deb" "$world/control"
scripts=$(cd "$world/control" && ls -A | grep -Ev '^(control|md5sums)$' || true)
[ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"

# The user's world, as in the nginx end-to-end test: settings naming the server, a recording
# xdg-open first on PATH, and a working folder apart from the program's own.
work="$world/work"
EnterUserWorld "$world"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

shown=$("$binary" --version 2>"$world/run.err") || fail "hentraEn --version failed"
[[ "$shown" == "hentraEn $version"[/\ ]* ]] || fail "hentraEn --version says '$shown', the package is $version"

server="$world/server"
mkdir -p "$server/ftp/64"
{ echo "dunka 64-bit"; head -c 200000 /dev/urandom; } >"$server/ftp/64/dunka.exe"
touch -d "2024-03-05 10:20:30" "$server/ftp/64/dunka.exe"
NginxStart "$server" "$world/nginx" || fail "nginx did not start"
WriteSettings "$APPDATA/Kveldor/etc/kveldor.ini" "http://127.0.0.1:$NginxPort"
printf 'LogToFile=1\r\n' >>"$APPDATA/Kveldor/etc/kveldor.ini"

RecordLaunches "$world"

before=$(cd "$root" && find . | sort)
status=0
(cd "$work" && timeout 60 "$binary" dunka.exe) >"$world/run.out" 2>"$world/run.err" || status=$?
[ "$status" -ne 124 ] || fail "the unpacked hentraEn did not end within 60 s"
[ "$status" -eq 0 ] || fail "the unpacked hentraEn dunka.exe exited with $status"
cmp -s "$server/ftp/64/dunka.exe" "$work/dunka.exe" || fail "dunka.exe in the working folder is not the server's copy"
[ "$(stat -c %Y "$work/dunka.exe")" = "$(stat -c %Y "$server/ftp/64/dunka.exe")" ] ||
  fail "dunka.exe is dated $(stat -c %y "$work/dunka.exe"), the server's is $(stat -c %y "$server/ftp/64/dunka.exe")"
[ ! -e "$work/dunka.exe.part" ] || fail "dunka.exe.part was left behind"
grep -q "^GET /ftp/64/dunka.exe 200 " "$world/nginx/access.log" || fail "no GET of dunka.exe"
read -r -t 20 -u 7 line || fail "no launch of dunka.exe was recorded"
[ "$(cd "${line%%|*}" && realpath -m -- "${line#*|}")" = "$(realpath "$work")/dunka.exe" ] ||
  fail "launched '$line', expected dunka.exe in the working folder"

# Without a file name: the user's programs folder.
CheckInstalledPrograms "$binary" "$world" "$server" "http://127.0.0.1:$NginxPort"

# Nothing is written beside the program: the unpacked tree is as the package left it.
[ "$(cd "$root" && find . | sort)" = "$before" ] || fail "the run wrote into the unpacked package"

echo "package_deb: all checks passed ($(basename "$deb"), nginx on 127.0.0.1:$NginxPort)"
