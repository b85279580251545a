#!/usr/bin/env bash
# The systemd user units as `cmake --install` puts them under a prefix: the daily check
# (hentraen-check.service and .timer) and the unattended update (hentraen-update.service and
# .timer). Each service starts the program installed beside it with its own options; the exit
# statuses the program gives read as systemd should read them (a check that found new versions
# succeeded); the timers run daily, make up for days the computer was off and spread the hour;
# and systemd-analyze verify, as the user's own instance would load them, finds nothing to say
# about any of the four (the program they start, the manual page they name, the timers' services
# and target), also under a prefix whose path holds a blank and a '%'. No running systemd is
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
check="$units/hentraen-check.service"
update="$units/hentraen-update.service"
all=("$check" "$units/hentraen-check.timer" "$update" "$units/hentraen-update.timer")
for unit in "${all[@]}"; do
  [ -f "$unit" ] || fail "$(basename "$unit") is not in lib/systemd/user: $(ls -A "$units" 2>&1)"
done

# The last value of a setting in [section] of a unit file ('' when it is not set).
setting() { # FILE SECTION NAME
  awk -v section="[$2]" -v name="$3" '
    /^\[/ { inside = ($0 == section) }
    inside && index($0, name "=") == 1 { value = substr($0, length(name) + 2) }
    END { print value }' "$1"
}

# Whether systemd reads exit status CODE of FILE's service as a success: 0, or a status named by
# a SuccessExitStatus= line since the last empty one (which clears the list, as systemd reads it).
succeeds() { # FILE CODE
  [ "$2" -eq 0 ] && return 0
  local listed
  listed=$(awk '
    /^\[/ { inside = ($0 == "[Service]") }
    inside && /^SuccessExitStatus=/ {
      value = substr($0, 19)
      if (value == "") codes = ""; else codes = codes " " value
    }
    END { print codes }' "$1")
  [[ " $listed " == *" $2 "* ]]
}

# The exit statuses the program gives, and how each service's systemd must read them:
# --status: 0 all current, 10 new versions found, 1 the server could not be asked, 2 a wrong
# command line; --update: 0 done, 1 something failed.
exit_mapping() { # CHECK_UNIT UPDATE_UNIT
  local row unit code expected read
  for row in "$1|0|success" "$1|10|success" "$1|1|failure" "$1|2|failure" \
    "$2|0|success" "$2|1|failure" "$2|2|failure"; do
    IFS='|' read -r unit code expected <<<"$row"
    read=failure
    if succeeds "$unit" "$code"; then read=success; fi
    [ "$read" = "$expected" ] || { echo "$(basename "$unit"): exit status $code reads as a $read, not a $expected"; return 1; }
  done
}

for row in "$check|--status --notify" "$update|--update --notify"; do
  unit=${row%%|*}
  start=$(setting "$unit" Service ExecStart)
  [ "$start" = "$prefix/bin/hentraEn ${row#*|}" ] ||
    fail "$(basename "$unit"): ExecStart=$start, expected the installed $prefix/bin/hentraEn ${row#*|}"
  # The window that the notice's Open starts has a scope of its own: the service stops whole.
  kill=$(setting "$unit" Service KillMode)
  [ -z "$kill" ] || [ "$kill" = control-group ] || fail "$(basename "$unit"): KillMode=$kill"
done

# The mapping reads the units as systemd does: a check unit without its SuccessExitStatus line
# fails it, and so does one that also lists 1.
sed '/^SuccessExitStatus=/d' "$check" >"$world/without-success.service"
! exit_mapping "$world/without-success.service" "$update" >/dev/null ||
  fail "the exit mapping passes a check unit that reads status 10 as a failure"
sed 's/^SuccessExitStatus=.*/& 1/' "$check" >"$world/with-one.service"
! exit_mapping "$world/with-one.service" "$update" >/dev/null ||
  fail "the exit mapping passes a check unit that reads status 1 as a success"
problem=$(exit_mapping "$check" "$update") || fail "$problem"

for timer in hentraen-check hentraen-update; do
  file="$units/$timer.timer"
  for wanted in "OnCalendar=daily" "Persistent=true" "RandomizedDelaySec=1h"; do
    [ "$(setting "$file" Timer "${wanted%%=*}")" = "${wanted#*=}" ] || fail "$timer.timer: no $wanted"
  done
  [ "$(setting "$file" Install WantedBy)" = timers.target ] || fail "$timer.timer: not WantedBy=timers.target"
done

# The user's instance, without the machine's user or their units: a home, configuration and
# runtime folder of its own; the manual page from the prefix.
mkdir -p "$world/home" "$world/run"
chmod 700 "$world/run"
verify_in() { # PREFIX UNIT...: systemd-analyze verify with the manual page of PREFIX
  local prefix=$1
  shift
  env HOME="$world/home" XDG_CONFIG_HOME="$world/home/.config" XDG_DATA_HOME="$world/home/.local/share" \
    XDG_RUNTIME_DIR="$world/run" MANPATH="$prefix/share/man" \
    systemd-analyze verify --user "$@" >"$world/verify.out" 2>&1
}
verify() { verify_in "$prefix" "$@"; }

# verify passes a setting it cannot read with a complaint and status 0; a silent run counts.
mkdir -p "$world/control"
sed 's/^Type=.*/Type=sometimes/' "$check" >"$world/control/hentraen-check.service"
verify "$world/control/hentraen-check.service" || true
grep -q "Type=\|service type" "$world/verify.out" ||
  fail "systemd-analyze verify says nothing about an unknown service type here: $(cat "$world/verify.out")"

status=0
verify "${all[@]}" || status=$?
[ "$status" -eq 0 ] && [ ! -s "$world/verify.out" ] ||
  fail "systemd-analyze verify --user (status $status): $(cat "$world/verify.out")"

# A prefix with a blank and a '%' in it: systemd would split the unquoted path at the blank and
# read '%/' as a specifier, and the service would start nothing.
odd="$world/pre fix 100%"
cmake --install "$build" --prefix "$odd" >"$world/install.log" 2>&1 || fail "cmake --install into '$odd' did not succeed"
status=0
verify_in "$odd" "$odd/lib/systemd/user/hentraen-check.service" "$odd/lib/systemd/user/hentraen-update.service" ||
  status=$?
[ "$status" -eq 0 ] && [ ! -s "$world/verify.out" ] ||
  fail "the units installed under '$odd' (status $status): $(cat "$world/verify.out")"

echo "package_units: the four installed units pass systemd-analyze verify --user, and systemd reads the exit statuses right"
