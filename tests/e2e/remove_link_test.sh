#!/usr/bin/env bash
# The REMOVE stage of the real stub under Wine, with folder links made from Linux inside the
# drive (the only links Wine has; it reports them with the reparse-point attribute): the tree
# goes, what the links point to stays.
#   remove_link_test.sh <brodal.exe>
set -euo pipefail
stub=$1
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${WINEPREFIX:-}" ]; then
  eval "$("$repo/scripts/wine-session.sh" start)"
  trap '"$repo/scripts/wine-session.sh" stop "$BRODAL_WINE_SESSION"' EXIT
fi
drive=$WINEPREFIX/drive_c
tag=brodal-link-$$
tree=$drive/windows/temp/$tag
linked_root=$drive/windows/temp/$tag-root
target=$drive/$tag-target
# Canaries beside and above the trees: a delete that climbs out of its folder loses one.
canaries=("$drive/windows/temp/$tag-beside/canary.txt" "$drive/windows/temp/$tag-canary.txt"
  "$drive/windows/$tag-canary.txt")
rm -rf "$tree" "$linked_root" "$target"
mkdir -p "$tree/sub/deeper" "$target/inner" "$drive/windows/temp/$tag-beside"
for c in "${canaries[@]}"; do echo alive >"$c"; done
echo keep >"$target/keep.txt"
echo keep >"$target/inner/keep.txt"
echo x >"$tree/sub/deeper/a.txt"
ln -s "$target" "$tree/sub/link"
ln -s "$target" "$linked_root"

fail=0
# The REMOVE stage under watch: a delete that climbs out of its folder is ended as soon as it
# takes a canary, and fails naming it, in seconds rather than at the test's time limit.
remove_watched() {
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,wineboot.exe=" \
    timeout -k 5 120 wine "$stub" REMOVE "$1" </dev/null >/dev/null 2>&1 &
  local pid=$! c
  while kill -0 "$pid" 2>/dev/null; do
    for c in "${canaries[@]}" "$target/keep.txt" "$target/inner/keep.txt"; do
      if [ ! -f "$c" ]; then
        kill "$pid"
        wait "$pid" || true
        echo "FAIL: REMOVE $1 deleted $c"
        fail=1
        return
      fi
    done
    sleep 0.05
  done
  wait "$pid" || true
}

# Wine cannot remove a link made from Linux without its target, so under Wine the link and the
# folders above it stay; on Windows they go. The target stays on both.
remove_watched "C:\\windows\\temp\\$tag"
if [ -e "$tree/sub/deeper" ]; then echo "FAIL: the tree beside the link was not removed"; fail=1; fi
remove_watched "C:\\windows\\temp\\$tag-root\\"
for f in keep.txt inner/keep.txt; do
  if [ ! -f "$target/$f" ]; then echo "FAIL: the link's target lost $f"; fail=1; fi
done
for c in "${canaries[@]}"; do
  if [ ! -f "$c" ]; then echo "FAIL: REMOVE deleted $c"; fail=1; fi
done
rm -rf "$tree" "$linked_root" "$target" "$drive/windows/temp/$tag-beside" "${canaries[@]}"
[ $fail -eq 0 ] && echo "PASS: the tree removed, the links' target untouched"
exit $fail
