# shellcheck shell=bash
# Sourced by install_test.sh and deb_e2e.sh: an installed hentraEn lists, downloads and starts
# the programs in one folder, the user's programs folder. Each window run is started without a
# file name, as the menu starts it, and ends when it is asked to (SIGTERM, as a session that ends
# asks), after its statuses are on screen; what its rows showed is read from its session log.
# Needs tests/e2e/common.sh's world (EnterUserWorld; RecordLaunches on descriptor 7) and the
# caller's fail.

# WindowRun BINARY FOLDER STATE: the window started in FOLDER, until the statuses are painted;
# then asked to end. Sets WindowFolder (its working folder meanwhile; empty when it ended before
# its statuses were painted) and WindowStatus (its exit status). Its standard error is appended
# to STATE/run.err.
WindowRun() {
  local binary=$1 folder=$2 state=$3 line pid
  rm -f "$state/stderr"
  mkfifo "$state/stderr"
  (cd "$folder" && HENTRA_MILESTONES=1 exec "$binary") >>"$state/run.out" 2>"$state/stderr" &
  pid=$!
  exec 8<"$state/stderr"
  WindowFolder=''
  while IFS= read -r line <&8; do
    echo "$line" >>"$state/run.err"
    [[ "$line" == "hentraEn milestone statuses-painted "* ]] || continue
    WindowFolder=$(readlink "/proc/$pid/cwd" || true)
    kill -TERM "$pid" 2>/dev/null || true
    break
  done
  cat <&8 >>"$state/run.err"
  exec 8<&-
  WindowStatus=0
  wait "$pid" || WindowStatus=$?
}

# LoggedStatus LOG FILE: the status the session log LOG gives for FILE's row; empty for none.
LoggedStatus() {
  tr -d '\r' <"$1" | awk -v prefix="Status $2: " '{
    at = index($0, prefix)
    if (at) status = substr($0, at + length(prefix))
  } END { print status }'
}

# CheckInstalledPrograms BINARY STATE SERVER URL: SERVER is the folder nginx serves at URL, with
# ftp/64/dunka.exe; settings naming URL, with LogToFile=1, are in $APPDATA/Kveldor/etc/.
CheckInstalledPrograms() {
  local binary=$1 state=$2 server=$3 url=$4
  local programs="$APPDATA/Kveldor/programs" log="$APPDATA/Kveldor/log/hentraEn.log"
  local settings="$APPDATA/Kveldor/etc/kveldor.ini" started="$state/started" status=0 line
  mkdir -p "$started"
  [ ! -e "$programs" ] || { fail "$programs is there before the first start"; return 1; }

  # 1. From the menu: the user's programs folder, made and recorded, is its working folder.
  WindowRun "$binary" "$started" "$state"
  [ -n "$WindowFolder" ] || { fail "the window ended before its statuses were painted"; return 1; }
  [ "$WindowStatus" -eq 0 ] || { fail "the window exited with $WindowStatus when asked to end"; return 1; }
  [ -d "$programs" ] || { fail "the window made no programs folder $programs"; return 1; }
  tr -d '\r' <"$settings" | grep -qxF "programs_folder=$programs" ||
    { fail "the programs folder is not recorded in [FOLDERS] of $settings"; return 1; }
  programs=$(realpath "$programs")
  [ "$WindowFolder" = "$programs" ] ||
    { fail "the window worked in $WindowFolder, not in the programs folder $programs"; return 1; }

  # 2. Another program of the suite, in the programs folder, has dunka.exe fetched there.
  (cd "$programs" && "$binary" dunka.exe -f) >>"$state/run.out" 2>>"$state/run.err" || status=$?
  [ "$status" -eq 0 ] || { fail "hentraEn dunka.exe -f in the programs folder exited with $status"; return 1; }
  cmp -s "$server/ftp/64/dunka.exe" "$programs/dunka.exe" ||
    { fail "dunka.exe in the programs folder is not the server's copy"; return 1; }
  read -r -u 7 line || { fail "no launch of dunka.exe was recorded"; return 1; }
  [ "$(cd "${line%%|*}" && realpath -m -- "${line#*|}")" = "$programs/dunka.exe" ] ||
    { fail "launched '$line', expected dunka.exe in the programs folder"; return 1; }

  # 3. From the menu again: dunka.exe's row tells that it is there and current.
  rm -f "$log"
  WindowRun "$binary" "$started" "$state"
  [ "$WindowStatus" -eq 0 ] || { fail "the second window exited with $WindowStatus when asked to end"; return 1; }
  [ -f "$log" ] || { fail "no session log $log after the window was asked to end"; return 1; }
  status=$(LoggedStatus "$log" "$programs/dunka.exe")
  [ "$status" = Updated ] ||
    { fail "the row of dunka.exe in $programs shows '${status:-no status}', expected Updated"; return 1; }

  # 4. Started in a folder that holds a kveldor.ini: that file's settings, and the programs
  #    folder it records, are the ones in use, and it stays where it is.
  local own="$state/own" moved="$state/moved"
  mkdir -p "$own" "$moved"
  own=$(realpath "$own")
  cp -p "$programs/dunka.exe" "$moved/"
  WriteSettings "$own/kveldor.ini" "$url"
  printf 'LogToFile=1\r\n[FOLDERS]\r\nprograms_folder=%s\r\n' "$moved" >>"$own/kveldor.ini"
  rm -f "$log"
  WindowRun "$binary" "$own" "$state"
  [ "$WindowStatus" -eq 0 ] || { fail "the window started beside a kveldor.ini exited with $WindowStatus"; return 1; }
  moved=$(realpath "$moved")
  [ "$WindowFolder" = "$moved" ] ||
    { fail "beside a kveldor.ini that records $moved, the window worked in $WindowFolder"; return 1; }
  status=$(LoggedStatus "$log" "$moved/dunka.exe")
  [ "$status" = Updated ] ||
    { fail "the row of dunka.exe in $moved shows '${status:-no status}', expected Updated"; return 1; }
  [ ! -e "$moved/kveldor.ini" ] || { fail "the settings were saved into the programs folder"; return 1; }
  tr -d '\r' <"$own/kveldor.ini" | grep -qxF "etc_folder=$own/" ||
    { fail "the kveldor.ini of the folder it was started in was not the one in use"; return 1; }
}
