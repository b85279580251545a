#!/usr/bin/env bash
# End to end: a maker rotates the key that signs the releases, and an updater that was given only
# the root key follows it without anyone touching its settings. The real hentraEn and
# hentraEn-publish, the real minisign and nginx on loopback:
#   1. the first key list (signed by the root, naming signing key S1) and a release signed by S1:
#      --update installs it and records the list's version in [KEYS];
#   2. the next list names S2 alone; a release signed by S2 is installed, the settings' TrustedKeys
#      untouched; the maker's tool refuses to publish with S1 any more, naming the list's version;
#   3. a newer build signed by the withdrawn S1 (by hand, the catalogue taken away so the file's own
#      signature must vouch for it) is refused as signed by a key the maker withdrew, the installed
#      copy unchanged, and --check -p ROOT names the file;
#   4. the server's list put back to version 1 (a replay) is refused and told; a user whose
#      updater never saw a list takes version 2 at once (the root signed it) and installs the S2
#      release.
# Usage: keys_e2e.sh HENTRAEN (hentraEn-publish beside it)
set -euo pipefail

binary=$(realpath "${1:?usage: keys_e2e.sh path/to/hentraEn}")
publish="$(dirname "$binary")/hentraEn-publish"
[ -x "$publish" ] || { echo "FAIL: no $publish beside the updater" >&2; exit 1; }
command -v minisign >/dev/null || { echo "FAIL: this test needs minisign (scripts/deps installs it)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-keys.XXXXXX")
cleanup() {
  NginxStop
  rm -rf "$world"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$world/out" "$world/err" "$world/publish.out" "$APPDATA/Kveldor/log/hentraEn.log" \
    "$world/nginx/access.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# The maker's keys, without passwords (a test has no terminal to type them at).
for key in root s1 s2; do
  minisign -G -W -p "$world/$key.pub" -s "$world/$key.key" >/dev/null || fail "minisign made no $key key pair"
done

# The mirror: ftp/64/Vokta.exe, one build after another, each dated a day later.
server="$world/server"
mkdir -p "$server/ftp/64"
build() { # NUMBER: Vokta.exe's build NUMBER on the mirror
  { echo "Vokta build $1"; head -c 4000 /dev/urandom; } >"$server/ftp/64/Vokta.exe"
  touch -d "2024-03-0$1 10:00:00" "$server/ftp/64/Vokta.exe"
}
# Each publish a second after the one before: what it signs must be later than what is published.
publish() { # ARGS...: hentraEn-publish ARGS... MIRROR, which must succeed
  sleep 1
  "$publish" "$@" "$server" >"$world/publish.out" 2>&1 || fail "hentraEn-publish $* failed"
}

NginxStart "$server" "$world/nginx" || fail "nginx did not start"
EnterUserWorld "$world"
settings="$APPDATA/Kveldor/etc/kveldor.ini"
WriteSettings "$settings" "http://127.0.0.1:$NginxPort"
printf 'TrustedKeys=%s\r\nLogToFile=1\r\n' "$(sed -n 2p "$world/root.pub")" >>"$settings"
trusted=$(grep '^TrustedKeys=' "$settings")
work="$world/work"
cp "$binary" "$work/hentraEn"
echo "Vokta build 0" >"$work/Vokta.exe"
touch -d "2024-01-01 10:00:00" "$work/Vokta.exe"

update() { # the updater's --update, from another working folder; sets status
  status=0
  (cd "$world" && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/hentraEn" --update) \
    >"$world/out" 2>"$world/err" || status=$?
  [ "$status" -ne 124 ] || fail "hentraEn --update did not end within 60 s"
}
installed() { # NUMBER: the installed Vokta.exe is build NUMBER
  [ "$(head -n 1 "$work/Vokta.exe")" = "Vokta build $1" ] ||
    fail "the installed Vokta.exe is '$(head -n 1 "$work/Vokta.exe")', not build $1"
}
accepted_version() { # the key list version [KEYS] holds for ftp/64/
  sed -n '/^\[KEYS\]/I,/^\[/p' "$settings" | grep -i '^ftp%2F64%2F=' | head -n 1
}

# 1. The first list, and a release signed by S1.
build 1
publish --keys "$world/root.key" --signing "$world/s1.pub"
[ -f "$server/ftp/64/keys.txt" ] && [ -f "$server/ftp/64/keys.1.txt" ] || fail "no keys.txt and keys.1.txt: $(ls "$server/ftp/64")"
grep -qx "version 1" "$server/ftp/64/keys.txt" || fail "the first list is not version 1: $(cat "$server/ftp/64/keys.txt")"
publish -s "$world/s1.key" -p "$world/s1.pub"
update
[ "$status" -eq 0 ] || fail "--update of the S1 release exited with $status"
installed 1
[ -n "$(accepted_version)" ] || fail "the settings hold no accepted key list for ftp/64/"

# 2. Rotation: the next list names S2 alone; the release signed by S2 installs; the maker's tool no
# longer publishes with S1.
publish --keys "$world/root.key" --signing "$world/s2.pub"
grep -qx "version 2" "$server/ftp/64/keys.txt" || fail "the rotated list is not version 2"
cmp -s "$server/ftp/64/keys.2.txt" "$server/ftp/64/keys.txt" || fail "keys.2.txt is not the published list"
grep -qx "version 1" "$server/ftp/64/keys.1.txt" || fail "keys.1.txt did not keep version 1"
build 2
status=0
"$publish" -s "$world/s1.key" -p "$world/s1.pub" "$server" >"$world/publish.out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "hentraEn-publish signed with the withdrawn S1"
grep -q "version 2" "$world/publish.out" || fail "the refusal of S1 does not name the list's version"
publish -s "$world/s2.key" -p "$world/s2.pub"
publish --check -p "$world/root.pub"
update
[ "$status" -eq 0 ] || fail "--update of the S2 release exited with $status"
installed 2
[ "$(grep '^TrustedKeys=' "$settings")" = "$trusted" ] || fail "TrustedKeys changed in the settings"

# 3. A newer build signed by the withdrawn S1, with no catalogue to vouch for it: refused and
# named, the installed copy unchanged; the maker's check names it too.
build 3
mv "$server/ftp/64/catalogue.txt" "$world/catalogue.txt"
mv "$server/ftp/64/catalogue.txt.minisig" "$world/catalogue.txt.minisig"
comment=$(printf 'timestamp:%s\tfile:ftp/64/Vokta.exe' "$(date +%s)")
minisign -S -s "$world/s1.key" -m "$server/ftp/64/Vokta.exe" -t "$comment" >/dev/null </dev/null ||
  fail "minisign did not sign build 3 with S1"
update
[ "$status" -eq 1 ] || fail "--update of a build signed by the withdrawn S1 exited with $status, expected 1"
grep -q "signed by a key the maker withdrew" "$world/err" || fail "--update did not say the key was withdrawn"
installed 2
status=0
"$publish" --check -p "$world/root.pub" "$server" >"$world/publish.out" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q "ftp/64/Vokta.exe" "$world/publish.out" ||
  fail "--check did not name the program signed by the withdrawn key"

# 4. A replayed list: version 1 served as keys.txt again is refused and told. Then a user whose
# updater never saw a list: version 2, signed by the root, is taken at once.
build 2
publish -s "$world/s2.key" -p "$world/s2.pub"
cp "$server/ftp/64/keys.txt" "$world/keys.2.txt"
cp "$server/ftp/64/keys.txt.minisig" "$world/keys.2.txt.minisig"
cp "$server/ftp/64/keys.1.txt" "$server/ftp/64/keys.txt"
cp "$server/ftp/64/keys.1.txt.minisig" "$server/ftp/64/keys.txt.minisig"
update
grep -qi "the server's key list is older than the one accepted" "$world/err" ||
  fail "--update did not say the server's key list is older than the one accepted"
cp "$world/keys.2.txt" "$server/ftp/64/keys.txt"
cp "$world/keys.2.txt.minisig" "$server/ftp/64/keys.txt.minisig"
printf '%s\r\n' "[STANDARD]" "DownloadServer=http://127.0.0.1:$NginxPort" "$trusted" "LogToFile=1" >"$settings"
echo "Vokta build 0" >"$work/Vokta.exe"
touch -d "2024-01-01 10:00:00" "$work/Vokta.exe"
update
[ "$status" -eq 0 ] || fail "--update of a client at no list exited with $status"
installed 2
[ -n "$(accepted_version)" ] || fail "the new user's settings hold no accepted key list"

echo "e2e_keys: the signing key rotated, the next release installed without a settings change, the withdrawn key refused"
