#!/usr/bin/env bash
# End to end on a full disk: the real hentraEn --update in a programs folder on a small file
# system of its own (tmpfs, in a mount namespace of its own), against nginx on loopback. The first
# program does not fit, the second does: the first fails with the reason and the sizes, its part
# is given back and its old copy stays; the second is installed; the settings and the session log
# are still saved on the same disk; the run ends with status 1.
# Skipped (77) where no file system can be mounted (no mount namespace, no tmpfs).
# Usage: full_disk_e2e.sh HENTRAEN
set -euo pipefail

binary=$(realpath "${1:?usage: full_disk_e2e.sh path/to/hentraEn}")
if [ -z "${HENTRA_OWN_MOUNTS:-}" ]; then
  unshare --mount --propagation private true 2>/dev/null || { echo "SKIP: no mount namespace here" >&2; exit 77; }
  exec unshare --mount --propagation private env HENTRA_OWN_MOUNTS=1 "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"

world=$(mktemp -d "${TMPDIR:-/tmp}/hentra-disk.XXXXXX")
disk="$world/disk"
cleanup() {
  NginxStop
  umount "$disk" 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$world/err" "$world/nginx/error.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; head -n 40 "$log" >&2; }
  done
  df -k "$disk" >&2 || true
  ls -la "$disk/programs" >&2 || true
  exit 1
}

# The server: Ledv11.exe (3 MB) does not fit on the disk, Vokta.exe (200 KB) does.
server="$world/server"
mkdir -p "$server/ftp/64"
head -c $((3 * 1024 * 1024)) /dev/urandom >"$server/ftp/64/Ledv11.exe"
head -c $((200 * 1024)) /dev/urandom >"$server/ftp/64/Vokta.exe"
touch -d "2024-03-05 10:20:30" "$server/ftp/64/Ledv11.exe" "$server/ftp/64/Vokta.exe"
NginxStart "$server" "$world/nginx" || fail "nginx did not start"
origin="http://127.0.0.1:$NginxPort"

# The disk: the program (without its debugging sections), older copies of both programs, the
# user's settings, and a filler that leaves 1.5 MB free.
strip --strip-debug -o "$world/hentraEn" "$binary"
size=$(($(stat -c %s "$world/hentraEn") + 8 * 1024 * 1024))
mkdir -p "$disk"
mount -t tmpfs -o "size=$size" tmpfs "$disk" 2>/dev/null || { echo "SKIP: cannot mount a tmpfs here" >&2; exit 77; }
EnterUserWorld "$world"
export APPDATA="$disk/appdata"
mkdir -p "$APPDATA/Kveldor/etc" "$disk/programs"
settings="$APPDATA/Kveldor/etc/kveldor.ini"
WriteSettings "$settings" "$origin"
printf 'LogToFile=1\r\n' >>"$settings"
programs="$disk/programs"
cp "$world/hentraEn" "$programs/hentraEn"
echo "Ledv11 older build" >"$programs/Ledv11.exe"
echo "Vokta older build" >"$programs/Vokta.exe"
touch -d "2024-02-01 08:00:00" "$programs/Ledv11.exe" "$programs/Vokta.exe"
cp -p "$programs/Ledv11.exe" "$world/Ledv11.before"
free=$(($(stat -f -c '%a * %S' "$disk")))
head -c $((free - 1536 * 1024)) /dev/zero >"$disk/filler"
free=$(($(stat -f -c '%a * %S' "$disk")))

status=0
(cd "$world" && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
  "$programs/hentraEn" --update) >"$world/out" 2>"$world/err" || status=$?
[ "$status" -ne 124 ] || fail "--update did not end within 60 s"
[ "$status" -eq 1 ] || fail "--update on a full disk exited with $status, expected 1"

told="Error downloading: $origin/ftp/64/Ledv11.exe: not enough space on the disk for Ledv11.exe (needs 3 MB, 1 MB free)"
grep -qF "$told" "$world/err" || fail "the user was not told \"$told\""
for left in Ledv11.exe.part Ledv11.exe.part.version; do
  [ ! -e "$programs/$left" ] || fail "$left was left on the full disk"
done
cmp -s "$programs/Ledv11.exe" "$world/Ledv11.before" || fail "the old Ledv11.exe was not kept as it was"
[ "$(($(stat -f -c '%a * %S' "$disk")))" -ge $((free - 512 * 1024)) ] ||
  fail "the space the failed download took was not given back"
cmp -s "$programs/Vokta.exe" "$server/ftp/64/Vokta.exe" || fail "Vokta.exe, which fits, was not installed after the failure"
[ "$(stat -c %Y "$programs/Vokta.exe")" = "$(stat -c %Y "$server/ftp/64/Vokta.exe")" ] ||
  fail "Vokta.exe is not dated as the server's copy"
grep -q '^DownloadServer=' "$settings" || fail "the settings file lost its content"
log="$APPDATA/Kveldor/log/hentraEn.log"
grep -q "No space left on device" "$log" 2>/dev/null || fail "the session log was not saved after the failure (or does not say why)"
echo "PASS: a full disk fails only the file that does not fit, names it and gives its space back"
