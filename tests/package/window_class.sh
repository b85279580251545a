#!/usr/bin/env bash
# The menu entry's StartupWMClass is the class of the program's window on X11, so a desktop can
# tie the running window to the entry (its icon in the task bar, its launch feedback ending);
# and the window carries the program's icon itself, for task bars that read it from the window.
# The program runs on an Xvfb of our own, against a server that is not there.
# Usage: window_class.sh HENTRAEN DESKTOP_FILE
set -euo pipefail

binary=$(realpath "${1:?usage: window_class.sh HENTRAEN DESKTOP_FILE}")
desktop=${2:?usage: window_class.sh HENTRAEN DESKTOP_FILE}
for tool in Xvfb xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/../e2e/common.sh"

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-wmclass.XXXXXX")
xvfbPid='' programPid=''
cleanup() {
  [ -z "$programPid" ] || kill "$programPid" 2>/dev/null || true
  [ -z "$xvfbPid" ] || kill "$xvfbPid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$world/xvfb.log" "$world/run.err"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

wanted=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wanted" ] || fail "$desktop has no StartupWMClass"

XvfbStart "$world" || fail "Xvfb did not start"
xvfbPid=$XvfbPid DISPLAY=$XvfbDisplay
export DISPLAY QT_QPA_PLATFORM=xcb

# A world of its own; the server is a loopback port nobody listens on.
port=9
while PortInUse "$port"; do port=$((port + 1)); done
EnterUserWorld "$world"
unset WAYLAND_DISPLAY
WriteSettings "$APPDATA/Kveldor/etc/kveldor.ini" "http://127.0.0.1:$port"

(cd "$world/work" && exec "$binary") >/dev/null 2>"$world/run.err" &
programPid=$!
window=''
for _ in $(seq 1 200); do
  window=$(xdotool search --onlyvisible --pid "$programPid" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$programPid" 2>/dev/null || fail "hentraEn ended before it showed a window"
  sleep 0.05
done
[ -n "$window" ] || fail "hentraEn showed no window within 10 s"

# WM_CLASS(STRING) = "instance", "class"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
[ "$class" = "$wanted" ] || fail "the window's class is '$class', the menu entry says StartupWMClass=$wanted"

# _NET_WM_ICON(CARDINAL) = 	Icon (16 x 16): ... one entry per size the window offers.
sizes=$(xprop -id "$window" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' | sort -un | tr '\n' ' ')
[[ " $sizes" == *" 32x32 "* && " $sizes" == *" 48x48 "* ]] ||
  fail "the window offers no 32x32 and 48x48 icon (_NET_WM_ICON sizes: '${sizes:-none}')"
echo "package_window_class: the window's class is $class, as the menu entry says; its icon comes in ${sizes% }"

