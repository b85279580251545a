#!/usr/bin/env bash
# The real binary asked for its usage or version: answered on standard output with status 0,
# without a display and without touching any settings file or folder. A first argument that is
# neither request stays a file name. Usage: command_line_e2e.sh HENTRAEN
set -euo pipefail

binary=$(realpath "${1:?usage: command_line_e2e.sh path/to/hentraEn}")
world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-cli.XXXXXX")
trap 'rm -rf "$world"' EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$world/out" "$world/err"; do [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  exit 1
}

mkdir -p "$world/home" "$world/work"
# No display of any kind: a window could not open here.
run() {
  (cd "$world/work" && env -i HOME="$world/home" PATH=/usr/bin:/bin XDG_DATA_HOME="$world/home/data" \
    "$binary" "$@" >"$world/out" 2>"$world/err")
}

# arguments | what standard output must contain
cases=(
  "--help|Usage: hentraEn [NAME [-f]]"
  "--help|-f "
  "--help|--user NAME"
  "--help|$world/home/data/Kveldor/etc/kveldor.ini"
  "--help|$world/home/data/Kveldor/programs/"
  "--help|This copy is not installed."
  "--help -f|Exit status: 0"
  "--version|hentraEn 11.46/64-3069"
  "--version --debug|hentraEn 11.46/64-3069"
)
for entry in "${cases[@]}"; do
  arguments=${entry%%|*} expected=${entry#*|}
  # shellcheck disable=SC2086 # the arguments are separate words
  run $arguments || fail "hentraEn $arguments exited with $?"
  grep -qF -- "$expected" "$world/out" || fail "hentraEn $arguments did not print \"$expected\""
  [ ! -s "$world/err" ] || fail "hentraEn $arguments wrote to standard error"
done
[ "$(wc -l <"$world/out")" -eq 1 ] || fail "--version printed more than its one line"
leftovers=$(find "$world/home" "$world/work" -mindepth 1)
[ -z "$leftovers" ] || fail "asking for help or the version left files behind: $leftovers"

# Anything else first is a file name: without a display the program cannot start its window,
# so it ends with an error instead of printing the usage.
if run --helpme; then fail "--helpme was answered like --help"; fi
! grep -q "Usage:" "$world/out" || fail "--helpme printed the usage"
echo "command line: ${#cases[@]} cases passed"
