#!/usr/bin/env bash
# End to end on a Wayland desktop: a headless weston of our own, an Xvfb standing in for
# XWayland, and the real hentraEn fetching from nginx on loopback in a world of its own.
# Usage: wayland_e2e.sh HENTRAEN
#   1. Wayland alone: the program runs natively on wayland.
#   2. Wayland and an X display: it runs on xcb, where its window goes back to its saved place.
#   3. A platform the user chose (QT_QPA_PLATFORM) is kept.
# Exits 77 (skipped) only when weston cannot start on this machine at all.
set -euo pipefail

skipped=77
binary=$(realpath "${1:?usage: wayland_e2e.sh path/to/hentraEn}")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"

if ! command -v weston >/dev/null; then
  echo "SKIP: weston is not installed, so no Wayland desktop can start here (scripts/deps installs it)"
  exit "$skipped"
fi
command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is needed for the XWayland case (scripts/deps installs it)" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "FAIL: xdotool is needed to find the window on X11 (scripts/deps installs it)" >&2; exit 1; }

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-wayland.XXXXXX")
westonPid='' xvfbPid='' appPid=''
cleanup() {
  for pid in "$appPid" "$xvfbPid" "$westonPid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  NginxStop
  exec 7<&- 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$world/run.out" "$world/run.err" "$logFile" "$world/weston.log" "$world/xvfb.log" \
    "$world/nginx/error.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# The user's world, as in nginx_e2e.sh. Nothing of the caller's desktop comes in: each case
# below sets the display variables it is about.
work="$world/work"
EnterUserWorld "$world"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
# No session bus either: without an address, libdbus would try to start one through the X display.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$world/no-session-bus"
settings="$APPDATA/Kveldor/etc/kveldor.ini"
logFile="$APPDATA/Kveldor/log/hentraEn.log"
# Under LeakSanitizer (scripts/test --sanitize): Qt's Wayland plugin leaves some of the
# compositor's protocol objects undestroyed at exit. Only allocations made while sending a
# Wayland request are let pass; none of our code runs inside one. Matching them needs whole
# stacks, through libwayland's frames too, hence the slow unwinder.
# Mesa's EGL, which the plugin starts for the first window's decorations, keeps a block it made
# once for the process (inside its own pthread_once) without a pointer LeakSanitizer can see.
printf 'leak:wl_proxy_marshal_array_flags\nleak:libEGL_mesa.so\n' >"$world/leaks.supp"
export LSAN_OPTIONS="suppressions=$world/leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"

# The compositor: weston without a screen, on a socket of its own in our runtime folder.
socket="hentra-wayland-$$"
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$world/weston.log" 2>&1 &
westonPid=$!
for _ in $(seq 1 200); do
  [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  if ! kill -0 "$westonPid" 2>/dev/null; then
    westonPid=''
    echo "SKIP: weston cannot start on this machine; it printed:"
    cat "$world/weston.log"
    exit "$skipped"
  fi
  sleep 0.05
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "weston runs but made no socket $XDG_RUNTIME_DIR/$socket in 10 s"

# The X display XWayland would give.
XvfbStart "$world" || fail "Xvfb did not start"
xvfbPid=$XvfbPid xDisplay=$XvfbDisplay

# The server.
server="$world/server"
mkdir -p "$server/ftp/64"
{ echo "dunka 64-bit"; head -c 300000 /dev/urandom; } >"$server/ftp/64/dunka.exe"
touch -d "2024-03-05 10:20:30" "$server/ftp/64/dunka.exe"
NginxStart "$server" "$world/nginx" || fail "nginx did not start"

# The stand-in launcher reports "argument|QT_QPA_PLATFORM as the started program sees it"
# through a FIFO: the platform we pick for ourselves must not leak into the programs we start.
RecordLaunches "$world" '"$*" "${QT_QPA_PLATFORM-unset}"'
cp "$binary" "$work/hentraEn"

# Placement memory in the settings: a main window dragged to 321,123, where it opens on X11.
WriteSettings "$settings" "http://127.0.0.1:$NginxPort"
printf 'LogToFile=1\r\nUpdateForm_LEFT=321\r\nUpdateForm_TOP=123\r\nUpdateForm_SIZED=1\r\n' >>"$settings"

# fetch LABEL [ARGS...]: the start-up download of a missing dunka.exe with the display
# variables in force, from a fresh session log; checks what every run must show and sets
# platformLine to the log's line about the window system.
fetch() {
  local label=$1 status=0 line
  shift
  rm -f "$work/dunka.exe" "$logFile"
  (cd "$work" && timeout 60 ./hentraEn dunka.exe "$@") >"$world/run.out" 2>"$world/run.err" || status=$?
  [ "$status" -ne 124 ] || fail "$label: hentraEn did not end within 60 s"
  [ "$status" -eq 0 ] || fail "$label: hentraEn dunka.exe exited with $status"
  cmp -s "$server/ftp/64/dunka.exe" "$work/dunka.exe" || fail "$label: dunka.exe is not the server's copy"
  [ ! -e "$work/dunka.exe.part" ] || fail "$label: dunka.exe.part was left behind"
  read -r -t 20 -u 7 line || fail "$label: no launch of dunka.exe was recorded"
  launched=$line
  [ "${launched%%|*}" = dunka.exe ] || fail "$label: launched '${launched%%|*}', expected dunka.exe"
  [ -f "$logFile" ] || fail "$label: no session log $logFile"
  platformLine=$(tr -d '\r' <"$logFile" | grep -o 'Vindussystem: .*' || true)
  [ "$(grep -c . <<<"$platformLine")" -eq 1 ] || fail "$label: expected one 'Vindussystem:' line in the log"
}

# expect_platform LABEL LINE CHILD: the log names LINE, and the started program saw
# QT_QPA_PLATFORM as CHILD.
expect_platform() {
  [ "$platformLine" = "Vindussystem: $2" ] || fail "$1: the log says '$platformLine', expected 'Vindussystem: $2'"
  [ "${launched#*|}" = "$3" ] || fail "$1: the started program saw QT_QPA_PLATFORM=${launched#*|}, expected $3"
}

# 1. Wayland alone: native wayland, nothing on standard output or error.
export WAYLAND_DISPLAY="$socket"
fetch "Wayland alone"
expect_platform "Wayland alone" "wayland (XWayland finnes ikke)" unset
if [ -s "$world/run.out" ] || [ -s "$world/run.err" ]; then fail "Wayland alone: the run printed something"; fi

# 2. Wayland with XWayland: X11, quietly, with the user's environment handed on unchanged.
export DISPLAY="$xDisplay"
fetch "Wayland with XWayland"
expect_platform "Wayland with XWayland" "xcb (Wayland-skrivebord, gjennom XWayland)" unset
if [ -s "$world/run.out" ] || [ -s "$world/run.err" ]; then fail "Wayland with XWayland: the run printed something"; fi

# ... where the main window opens at its saved place (there is no window manager on this X
# display, so the place X reports is the one the program asked for).
(cd "$work" && exec ./hentraEn) >"$world/run.out" 2>"$world/run.err" &
appPid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$appPid" 2>/dev/null | head -n 1) || window=''
[ -n "$window" ] || fail "Wayland with XWayland: no window of hentraEn appeared on $xDisplay"
geometry=$(xdotool getwindowgeometry --shell "$window")
kill "$appPid" 2>/dev/null || true
wait "$appPid" 2>/dev/null || true
appPid=''
if ! grep -qx "X=321" <<<"$geometry" || ! grep -qx "Y=123" <<<"$geometry"; then
  fail "Wayland with XWayland: the main window opened at $(tr '\n' ' ' <<<"$geometry"), saved at 321,123"
fi

# 3. The user's choice is kept, though X11 is there, and handed on to the started program.
QT_QPA_PLATFORM=wayland fetch "QT_QPA_PLATFORM=wayland"
expect_platform "QT_QPA_PLATFORM=wayland" "wayland (valgt med QT_QPA_PLATFORM)" wayland
QT_QPA_PLATFORM=offscreen fetch "QT_QPA_PLATFORM=offscreen"
expect_platform "QT_QPA_PLATFORM=offscreen" "offscreen (valgt med QT_QPA_PLATFORM)" offscreen

echo "e2e_wayland: all checks passed (weston on $socket, Xvfb on $xDisplay, nginx on 127.0.0.1:$NginxPort)"
