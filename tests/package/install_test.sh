#!/usr/bin/env bash
# What `cmake --install` puts under a prefix: every file in its place (the daily check's systemd
# units among them, enabled by nobody), the menu entry and the AppStream record valid and naming
# each other, the icons of the sizes their folders say (the SVG the same picture as the PNGs),
# the manual page free of groff warnings, and the version the same in the build, the AppStream
# record, the manual page and the changelog. Then the installed
# program, started as its menu entry starts it, keeps what it lists and fetches from nginx on
# loopback in the user's programs folder (installed_programs.sh), and writes nothing under the
# prefix. Usage: install_test.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail

build=${1:?usage: install_test.sh BUILD_DIR PROJECT_VERSION}
version=${2:?usage: install_test.sh BUILD_DIR PROJECT_VERSION}
for tool in desktop-file-validate appstreamcli xmllint rsvg-convert compare file man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/../e2e/common.sh"
# shellcheck source=tests/package/installed_programs.sh
source "$here/installed_programs.sh"

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-install.XXXXXX")
cleanup() {
  NginxStop
  exec 7<&- 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix="$world/prefix"
cmake --install "$build" --prefix "$prefix" >"$world/install.log" 2>&1 || {
  cat "$world/install.log" >&2
  echo "FAIL: cmake --install did not succeed" >&2
  exit 1
}

id=no.kveldor.hentraen
desktop=share/applications/$id.desktop
metainfo=share/metainfo/$id.metainfo.xml
expected=(
  bin/hentraEn
  bin/hentraEn-publish
  "$desktop"
  "$metainfo"
  "share/icons/hicolor/scalable/apps/$id.svg"
  "share/icons/hicolor/48x48/apps/$id.png"
  "share/icons/hicolor/128x128/apps/$id.png"
  "share/icons/hicolor/256x256/apps/$id.png"
  share/man/man1/hentraEn.1.gz
  share/man/man1/hentraEn-publish.1.gz
  share/doc/hentraen/copyright
  share/doc/hentraen/changelog.gz
  lib/systemd/user/hentraen-check.service
  lib/systemd/user/hentraen-check.timer
  lib/systemd/user/hentraen-update.service
  lib/systemd/user/hentraen-update.timer
)
for file in "${expected[@]}"; do
  if [ ! -f "$prefix/$file" ] || [ ! -s "$prefix/$file" ]; then fail "$file was not installed (or is empty)"; fi
done
[ -x "$prefix/bin/hentraEn" ] || fail "bin/hentraEn is not executable"
# Nothing beyond the list: a stray install rule would ship it in the package too.
unexpected=$(cd "$prefix" && find . -type f -printf '%P\n' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$unexpected" ] || fail "installed but not expected: $unexpected"
# The daily check is the user's to enable: no link (a timers.target.wants entry) is installed.
links=$(cd "$prefix" && find . -type l -printf '%P\n')
[ -z "$links" ] || fail "installed links: $links"
[ "$failures" -eq 0 ] || exit 1

# The menu entry: valid (desktop-file-validate's hints do not fail it), and naming the installed
# program and icon.
if ! desktop-file-validate "$prefix/$desktop" >"$world/desktop.out" 2>&1 || grep -q "error:" "$world/desktop.out"; then
  fail "desktop-file-validate: $(cat "$world/desktop.out")"
fi
entry() { sed -n "s/^$1=//p" "$prefix/$desktop"; }
# Exec names no file (%f, %u): started with one, the program would list and fetch in the working
# folder instead of the user's programs folder.
[ "$(entry Exec)" = hentraEn ] || fail "Exec=$(entry Exec) does not start the installed bin/hentraEn alone"
[ "$(entry Icon)" = "$id" ] || fail "Icon=$(entry Icon), the installed icon is $id"
[ -n "$(entry StartupWMClass)" ] || fail "no StartupWMClass in the menu entry"

# The AppStream record: valid without the network, with the desktop id, the menu entry as its
# launchable, and this version as its newest release.
appstreamcli validate --no-net "$prefix/$metainfo" >"$world/appstream.out" 2>&1 ||
  fail "appstreamcli validate: $(cat "$world/appstream.out")"
xml() { xmllint --xpath "$1" "$prefix/$metainfo" 2>/dev/null || true; }
[ "$(xml 'string(/component/id)')" = "$id" ] || fail "the AppStream id is '$(xml 'string(/component/id)')', not $id"
[ "$(xml 'string(/component/launchable[@type="desktop-id"])')" = "$id.desktop" ] ||
  fail "the AppStream launchable does not name $id.desktop"
[ "$(xml 'string(/component/releases/release[1]/@version)')" = "$version" ] ||
  fail "the newest AppStream release is '$(xml 'string(/component/releases/release[1]/@version)')', the project is $version"

# The icons: PNGs with alpha of the size their folder names, and an SVG that librsvg (which draws
# SVG icons on GTK desktops) renders as the same picture as the largest PNG.
for size in 48 128 256; do
  png="$prefix/share/icons/hicolor/${size}x$size/apps/$id.png"
  kind=$(file -b "$png")
  [[ "$kind" == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] || fail "${size}x$size icon is: $kind"
done
svg="$prefix/share/icons/hicolor/scalable/apps/$id.svg"
if rsvg-convert -w 256 -h 256 -o "$world/svg.png" "$svg" 2>"$world/rsvg.err"; then
  # Root mean square difference over all channels, 0 (same) to 1; the two renderers differ only
  # in antialiasing. (compare exits 1 whenever the pictures are not identical.)
  difference=$(compare -metric RMSE "$world/svg.png" "$prefix/share/icons/hicolor/256x256/apps/$id.png" null: 2>&1 |
    sed -n 's/.*(\([0-9.e-]*\)).*/\1/p' || true)
  awk -v d="${difference:-1}" 'BEGIN { exit !(d < 0.03) }' ||
    fail "the SVG icon does not look like the 256x256 PNG (RMSE ${difference:-unknown})"
else
  fail "rsvg-convert cannot draw the SVG icon: $(cat "$world/rsvg.err")"
fi

# The manual pages: as lintian reads them, groff has nothing to say; they document this version.
for page in hentraEn hentraEn-publish; do
  man_page="$prefix/share/man/man1/$page.1.gz"
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" \
    >/dev/null 2>"$world/man.err" || fail "man cannot format the manual page of $page"
  [ ! -s "$world/man.err" ] || fail "groff warns about the manual page of $page: $(cat "$world/man.err")"
  th=$(gzip -dc "$man_page" | sed -n 's/^\.TH .*"hentraEn \([^"]*\)".*/\1/p')
  [ "$th" = "$version" ] || fail "the manual page of $page is for hentraEn '$th', the project is $version"
done

# The changelog's newest entry is this version.
top=$(gzip -dc "$prefix/share/doc/hentraen/changelog.gz" | head -n 1)
[[ "$top" == "hentraen ($version) "* ]] || fail "the changelog starts with '$top', the project is $version"

[ "$failures" -eq 0 ] || exit 1

# The installed program in a user's world of its own, without a display, against nginx. It
# knows itself installed.
EnterUserWorld "$world"
"$prefix/bin/hentraEn" --help | grep -qF "This copy is installed." ||
  fail "hentraEn --help of the installed program does not say it is installed"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
server="$world/server"
mkdir -p "$server/ftp/64"
{ echo "dunka 64-bit"; head -c 200000 /dev/urandom; } >"$server/ftp/64/dunka.exe"
touch -d "2024-03-05 10:20:30" "$server/ftp/64/dunka.exe"
NginxStart "$server" "$world/nginx" || { echo "FAIL: nginx did not start" >&2; exit 1; }
WriteSettings "$APPDATA/Kveldor/etc/kveldor.ini" "http://127.0.0.1:$NginxPort"
printf 'LogToFile=1\r\n' >>"$APPDATA/Kveldor/etc/kveldor.ini"
RecordLaunches "$world"
if ! CheckInstalledPrograms "$prefix/bin/hentraEn" "$world" "$server" "http://127.0.0.1:$NginxPort"; then
  for log in "$world/run.out" "$world/run.err" "$world/nginx/access.log" "$world/nginx/error.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
fi
unexpected=$(cd "$prefix" && find . -type f -printf '%P\n' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$unexpected" ] || fail "the installed program wrote under its prefix: $unexpected"

[ "$failures" -eq 0 ] || exit 1
echo "package_install: all checks passed"
