#!/usr/bin/env bash
# Runs one Windows program under Wine and exits with its exit code: the cross-compiling
# emulator of the win32 build (ctest calls it for every test program).
#
#   scripts/wine-run.sh PROGRAM [ARGS...]
#
# Uses the session of scripts/wine-session.sh when WINEPREFIX is set; otherwise it starts a
# session of its own for this one program and ends it afterwards.
# The program's output goes to files first: Wine's helper processes inherit stdout and stderr,
# and a pipe they hold open would leave the caller waiting. BRODAL_WINE_TIMEOUT (seconds,
# default 600) bounds the run; a program that outlives it ends with exit code 124.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ $# -lt 1 ]; then
  echo "usage: wine-run.sh PROGRAM [ARGS...]" >&2
  exit 2
fi

own_session=
if [ -z "${WINEPREFIX:-}" ]; then
  exports=$("$repo/scripts/wine-session.sh" start) || exit 1
  eval "$exports"
  own_session=$BRODAL_WINE_SESSION
fi

export WINEDEBUG=${WINEDEBUG:--all}
# No first-start dialogs, no menu entries, and above all no wineboot: it would run the RunOnce
# values of the prefix as a silent "restart".
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,wineboot.exe="

out=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
timeout -k 5 "${BRODAL_WINE_TIMEOUT:-600}" wine "$@" </dev/null >"$out/stdout" 2>"$out/stderr"
rc=$?
cat "$out/stdout"
cat "$out/stderr" >&2
rm -rf "$out"

if [ -n "$own_session" ]; then
  "$repo/scripts/wine-session.sh" stop "$own_session"
fi
exit $rc
