#!/usr/bin/env bash
# The daily check's systemd user units as `cmake --install` puts them under a prefix: the service
# starts the program installed beside it with --status --notify, and systemd-analyze verify, as
# the user's own instance would load them, finds nothing to say about either unit (the program
# it starts, the manual page they name, the timer's service and target). No running systemd is
# needed: verify loads the units into a manager of its own, given a runtime folder.
# Usage: units_test.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: units_test.sh BUILD_DIR}
for tool in systemd-analyze man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-units.XXXXXX")
trap 'rm -rf "$world"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix="$world/prefix"
cmake --install "$build" --prefix "$prefix" >"$world/install.log" 2>&1 || {
  cat "$world/install.log" >&2
  fail "cmake --install did not succeed"
}
units="$prefix/lib/systemd/user"
service="$units/hentraen-check.service"
timer="$units/hentraen-check.timer"
[ -f "$service" ] && [ -f "$timer" ] || fail "the units are not in lib/systemd/user: $(ls -A "$units" 2>&1)"

start=$(sed -n 's/^ExecStart=//p' "$service")
[ "$start" = "$prefix/bin/hentraEn --status --notify" ] ||
  fail "ExecStart=$start, expected the installed $prefix/bin/hentraEn --status --notify"

# The user's instance, without the machine's user or their units: a home, configuration and
# runtime folder of its own; the manual page from the prefix.
mkdir -p "$world/home" "$world/run"
chmod 700 "$world/run"
verify() {
  env HOME="$world/home" XDG_CONFIG_HOME="$world/home/.config" XDG_DATA_HOME="$world/home/.local/share" \
    XDG_RUNTIME_DIR="$world/run" MANPATH="$prefix/share/man" \
    systemd-analyze verify --user "$@" >"$world/verify.out" 2>&1
}

# verify passes a setting it cannot read with a complaint and status 0; a silent run counts.
mkdir -p "$world/control"
sed 's/^Type=.*/Type=sometimes/' "$service" >"$world/control/hentraen-check.service"
verify "$world/control/hentraen-check.service" || true
grep -q "Type=\|service type" "$world/verify.out" ||
  fail "systemd-analyze verify says nothing about an unknown service type here: $(cat "$world/verify.out")"

status=0
verify "$service" "$timer" || status=$?
[ "$status" -eq 0 ] && [ ! -s "$world/verify.out" ] ||
  fail "systemd-analyze verify --user (status $status): $(cat "$world/verify.out")"

echo "package_units: the installed service and timer pass systemd-analyze verify --user"
