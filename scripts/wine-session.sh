#!/usr/bin/env bash
# A Wine session for tests: a prefix copied from a template, an Xvfb display and a persistent
# wineserver, so that each Wine process of a run starts in well under a second.
#
#   eval "$(scripts/wine-session.sh start)"   # prints export lines for WINEPREFIX, DISPLAY, ...
#   scripts/wine-session.sh stop              # ends the session named by BRODAL_WINE_SESSION
#   scripts/wine-session.sh stop DIR          # ends the session in DIR
#
# Environment for start: BRODAL_SCREEN (default 1024x768), BRODAL_WINE_ROOT (default build/wine).
# stop removes the session folder unless BRODAL_KEEP_SESSION=1.
# Works without a terminal and as root (CI); everything it starts has its output in files, so
# a caller's command substitution is never held open.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_root=${BRODAL_WINE_ROOT:-$repo/build/wine}
template=$wine_root/template

die() { echo "wine-session: $*" >&2; exit 1; }

# Waits up to $2 tenths of a second for the command $1 to succeed.
wait_for() {
  local i
  for ((i = 0; i < $2; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Starts Xvfb on a free display chosen by the server itself; prints "pid display".
start_xvfb() {
  local dir=$1 screen=$2
  command -v Xvfb >/dev/null || die "Xvfb is missing: run scripts/setup.sh"
  : >"$dir/display"
  # -r: no key repeat. A key held down from the X side (xdotool keydown) would otherwise turn
  # into a stream of presses once the server's repeat delay passed, and close later boxes.
  setsid Xvfb -displayfd 9 -screen 0 "${screen}x24" -nolisten tcp -noreset -r \
    9>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  local pid=$!
  wait_for "[ -s '$dir/display' ]" 100 || die "Xvfb did not start (see $dir/xvfb.log)"
  echo "$pid :$(tr -d '\n' <"$dir/display")"
}

# The template prefix is made once (wineboot --init takes seconds) and then only copied.
# A lock keeps concurrent first runs from building it twice.
ensure_template() {
  mkdir -p "$wine_root"
  exec 8>"$wine_root/template.lock"
  flock 8
  if [ ! -f "$template/.brodal-ready" ]; then
    rm -rf "$template" "$wine_root/template-build"
    mkdir -p "$wine_root/template-build"
    local build=$wine_root/template-build
    read -r xpid xdisplay < <(start_xvfb "$build" 800x600)
    (
      export WINEPREFIX=$build/prefix DISPLAY=$xdisplay WINEDEBUG=-all
      export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
      wineboot --init </dev/null >"$build/wineboot.log" 2>&1
      # No window manager under Xvfb: unmanaged windows avoid a 2 s wait at every hide.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >>"$build/wineboot.log" 2>&1
      # A crash ends with an exit code rather than a dialog nobody answers.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        </dev/null >>"$build/wineboot.log" 2>&1
      wineserver -w
    ) || { kill "$xpid" 2>/dev/null; die "building the template prefix failed (see $build/wineboot.log)"; }
    kill "$xpid" 2>/dev/null || true
    mv "$build/prefix" "$template"
    touch "$template/.brodal-ready"
    rm -rf "$build"
  fi
  flock -u 8
  exec 8>&-
}

# The server of a prefix is the process whose working folder is server-<dev>-<inode> of it.
server_pid() {
  local tag p
  tag=$(stat -c '%d %i' "$1" | awk '{printf "server-%x-%x", $1, $2}')
  for p in /proc/[0-9]*; do
    case $(readlink "$p/cwd" 2>/dev/null) in
      */"$tag") echo "${p#/proc/}"; return 0 ;;
    esac
  done
  echo 0
}

# Nearly all of a prefix's 600 MB are the system's program modules, which nothing writes: they
# are shared with the template by hard links, and every other file is a real copy, so that a
# session's registry and files never reach the template.
copy_template() {
  local to=$1 f
  cp -al "$template" "$to"
  while IFS= read -r -d '' f; do
    cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"
  done < <(find "$to" -type f ! \( \( -path '*/drive_c/windows/system32/*' -o -path '*/drive_c/windows/winsxs/*' \) \
    \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' -o -iname '*.ocx' -o -iname '*.cpl' \
       -o -iname '*.acm' -o -iname '*.tlb' -o -iname '*.ax' \) \) -print0)
}

cmd_start() {
  command -v wine >/dev/null || die "wine is missing: run scripts/setup.sh"
  ensure_template
  local dir
  mkdir -p "$wine_root/sessions"
  dir=$(mktemp -d "$wine_root/sessions/s.XXXXXX")
  copy_template "$dir/prefix"
  read -r xpid xdisplay < <(start_xvfb "$dir" "${BRODAL_SCREEN:-1024x768}")
  # Without -f the server returns once its socket is ready, so no client can race it.
  WINEPREFIX=$dir/prefix wineserver -p </dev/null >"$dir/wineserver.log" 2>&1 ||
    { kill "$xpid"; die "wineserver did not start (see $dir/wineserver.log)"; }
  local spid
  spid=$(server_pid "$dir/prefix")
  {
    echo "xvfb_pid=$xpid"
    echo "wineserver_pid=$spid"
    echo "display=$xdisplay"
    echo "prefix=$dir/prefix"
  } >"$dir/state"
  echo "export WINEPREFIX='$dir/prefix'"
  echo "export DISPLAY='$xdisplay'"
  echo "export BRODAL_WINE_SESSION='$dir'"
  echo "export WINEDEBUG=-all"
}

cmd_stop() {
  local dir=${1:-${BRODAL_WINE_SESSION:-}}
  [ -n "$dir" ] || die "stop: no session given and BRODAL_WINE_SESSION is not set"
  [ -f "$dir/state" ] || die "stop: $dir holds no session"
  local xvfb_pid wineserver_pid prefix
  xvfb_pid=$(sed -n 's/^xvfb_pid=//p' "$dir/state")
  wineserver_pid=$(sed -n 's/^wineserver_pid=//p' "$dir/state")
  prefix=$(sed -n 's/^prefix=//p' "$dir/state")
  WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ "$wineserver_pid" -gt 0 ]; then
    wait_for "! kill -0 $wineserver_pid 2>/dev/null" 50 || kill -9 "$wineserver_pid" 2>/dev/null || true
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait_for "! kill -0 $xvfb_pid 2>/dev/null" 50 || kill -9 "$xvfb_pid" 2>/dev/null || true
  if [ "${BRODAL_KEEP_SESSION:-0}" != 1 ]; then rm -rf "$dir"; fi
}

case ${1:-} in
  start) cmd_start ;;
  stop) shift; cmd_stop "$@" ;;
  *) die "usage: wine-session.sh start | stop [SESSION_DIR]" ;;
esac
