# shellcheck shell=bash disable=SC2034 # the variables set here are for the callers
# Shared by the end-to-end tests, scripts/demo and the benchmarks (sourced, not run): the
# catalogue's file names, a private nginx on loopback, free-port probing, a user's world of its
# own, a private Xvfb and a recording xdg-open.
# Needs bash; leaves the caller's shell options alone.

# The seventeen catalogue files.
CatalogueFiles=(Ledv11.exe Ledv11en.exe Vokta.exe Mennly.exe tuvmain.exe fugor8.exe Linor.exe
  Markolt.exe dunka.exe regna.exe speila32.exe skrivo.exe Ledv6Styra.exe Sikra.exe SikraEn.exe
  pingra.exe spora.exe)

# True when something accepts connections on 127.0.0.1:PORT.
PortInUse() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# NginxStart ROOT STATE: serves the folder ROOT read-only on a free 127.0.0.1 port. Config,
# pid file, logs and temp folders all live in STATE (created when missing), so nothing outside
# it is written. The access log STATE/access.log has one line per request:
# "METHOD URI STATUS BYTES". Sets NginxPort and NginxPid; returns non-zero (and shows the
# error log) when nginx does not come up. NginxRate (for example 512k) slows every response
# down to that many bytes a second; unset or 0 is full speed. NginxWantedPort asks for that port
# alone (the same server again, after a stop), instead of any free one. NginxConnections (64
# when unset) is how many connections it takes at once; NginxLogFormat replaces the access log's
# line (nginx's log_format, for example with $request_uri and $bytes_sent).
NginxStart() {
  local root state nginx conf port
  root=$(cd "$1" && pwd) || return 1
  mkdir -p "$2" || return 1
  state=$(cd "$2" && pwd)
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  conf="$state/nginx.conf"
  mkdir -p "$state/temp"
  : >"$state/access.log"
  for _ in $(seq 1 20); do
    port=${NginxWantedPort:-$((20000 + RANDOM % 40000))}
    PortInUse "$port" && continue
    # Workers of a root master would run as "nobody" and could not read a private folder.
    {
      [ "$(id -u)" -eq 0 ] && echo "user root;"
      [ -z "${NginxConnections:-}" ] || echo "worker_rlimit_nofile $((2 * NginxConnections + 64));"
      cat <<EOF
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log;
events { worker_connections ${NginxConnections:-64}; }
http {
  types { text/html html; }
  default_type application/octet-stream;
  log_format plain '${NginxLogFormat:-\$request_method \$uri \$status \$body_bytes_sent}';
  access_log $state/access.log plain;
  client_body_temp_path $state/temp/body;
  proxy_temp_path $state/temp/proxy;
  fastcgi_temp_path $state/temp/fastcgi;
  uwsgi_temp_path $state/temp/uwsgi;
  scgi_temp_path $state/temp/scgi;
  sendfile on;
  limit_rate ${NginxRate:-0};
  server {
    listen 127.0.0.1:$port;
    server_name localhost;
    root $root;
    index index.html;
  }
}
EOF
    } >"$conf"
    rm -f "$state/nginx.pid"
    # -e: never touch the system's log, not even before the config is read. When this returns
    # 0 the master has bound the port and daemonised; its child writes the pid file next.
    # shellcheck disable=SC2094 # both append: nginx's own lines, then anything it says on stderr
    if "$nginx" -p "$state/" -c "$conf" -e "$state/error.log" 2>>"$state/error.log"; then
      for _ in $(seq 1 500); do
        [ -s "$state/nginx.pid" ] && break
        sleep 0.01
      done
      if [ ! -s "$state/nginx.pid" ]; then
        echo "nginx started but wrote no pid file:" >&2
        cat "$state/error.log" >&2
        return 1
      fi
      NginxPid=$(cat "$state/nginx.pid")
      NginxPort=$port
      return 0
    fi
    grep -q "Address already in use" "$state/error.log" || {
      echo "nginx did not start:" >&2
      cat "$state/error.log" >&2
      return 1
    }
  done
  echo "nginx found no free port" >&2
  return 1
}

# NginxStop: ends the nginx that NginxStart started (by its pid) and waits until it is gone.
NginxStop() {
  [ -n "${NginxPid:-}" ] || return 0
  kill -TERM "$NginxPid" 2>/dev/null || { NginxPid=; return 0; }
  for _ in $(seq 1 500); do
    kill -0 "$NginxPid" 2>/dev/null || break
    sleep 0.01
  done
  NginxPid=
}

# WriteSettings FILE URL: a settings file that points the updater at the server URL.
WriteSettings() {
  printf '[STANDARD]\r\nDownloadServer=%s\r\nMakerWebSite=%s\r\n' "$2" "$2" >"$1"
}

# EnterUserWorld WORLD: the user's folders inside WORLD (work/, home/, appdata/Kveldor/etc/,
# bin/, xdg/) and the variables that point there, so a run reads and writes nothing outside.
EnterUserWorld() {
  local world=$1
  mkdir -p "$world/work" "$world/home" "$world/appdata/Kveldor/etc" "$world/bin" "$world/xdg/runtime"
  chmod 700 "$world/xdg/runtime"
  export HOME="$world/home" USERPROFILE="$world/home" APPDATA="$world/appdata"
  export XDG_DATA_HOME="$world/xdg/data" XDG_CONFIG_HOME="$world/xdg/config" XDG_CACHE_HOME="$world/xdg/cache"
  export XDG_RUNTIME_DIR="$world/xdg/runtime"
  # The servers here are reached directly; a proxy of the machine's must not stand between.
  unset http_proxy https_proxy HTTPS_PROXY no_proxy NO_PROXY ALL_PROXY all_proxy
}

# XvfbStart STATE: an X display of its own (Xvfb picks a free number and reports it once it
# accepts clients); its log is STATE/xvfb.log. Sets XvfbDisplay (":N") and XvfbPid; returns
# non-zero when it does not come up within 10 s.
XvfbStart() {
  local state=$1
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$state/display" 2>"$state/xvfb.log" &
  XvfbPid=$!
  for _ in $(seq 1 200); do
    [ -s "$state/display" ] && break
    kill -0 "$XvfbPid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$state/display" ] || return 1
  XvfbDisplay=":$(head -n 1 "$state/display")"
}

# RecordLaunches WORLD [WHAT]: puts a stand-in xdg-open first on PATH (in WORLD/bin) that
# reports each launch as a line "A|B" through the FIFO WORLD/launches, held open read-write on
# descriptor 7 so each launch can be awaited with `read -u 7` (the program starts it detached
# and may exit first). WHAT is the shell words A and B, by default the folder and the argument.
RecordLaunches() {
  local world=$1 what=${2:-'"$(pwd -P)" "$*"'}
  mkfifo "$world/launches"
  exec 7<>"$world/launches"
  printf '#!/bin/sh\nexec 3<>"%s"\nprintf '"'"'%%s|%%s\\n'"'"' %s >&3\n' "$world/launches" "$what" >"$world/bin/xdg-open"
  chmod +x "$world/bin/xdg-open"
  export PATH="$world/bin:$PATH"
}
