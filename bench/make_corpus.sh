#!/usr/bin/env bash
# Builds the benchmark corpus from files on this machine into build/bench-corpus (or $1):
#   text.zip        one entry: C headers of /usr/include, 24 MiB
#   binaries.zip    one entry: the ELF programs of /usr/bin, 24 MiB
#   tree.zip        20,000 files of up to 64 KiB (headers, documents, shared objects, scripts,
#                   data) in their folders, like an installer payload
#   compressed.zip  one entry: gzip files of /usr/share, 24 MiB (deflate stores most of it)
# Files are picked in byte order of their paths and deflated by zlib at level 6 with fixed
# times, so the same machine always gets the same archives. Not committed: build/ is ignored.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$repo/build/bench-corpus}
mkdir -p "$out"

python3 - "$out" <<'EOF'
import os, sys, zipfile

out = sys.argv[1]
LIMIT = 24 << 20
STAMP = (2024, 1, 2, 3, 4, 6)

def files(roots, accept):
    found = []
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in filenames:
                path = os.path.join(dirpath, name)
                if os.path.isfile(path) and not os.path.islink(path) and accept(path):
                    found.append(path)
    return sorted(found, key=os.fsencode)

def is_elf(path):
    try:
        with open(path, 'rb') as f:
            return f.read(4) == b'\x7fELF'
    except OSError:
        return False

def concat(paths):
    data = bytearray()
    for p in paths:
        try:
            with open(p, 'rb') as f:
                data += f.read(LIMIT - len(data))
        except OSError:
            continue
        if len(data) >= LIMIT:
            break
    return bytes(data)

def write(name, entries):
    path = os.path.join(out, name)
    with zipfile.ZipFile(path + '.tmp', 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for entry_name, data in entries:
            info = zipfile.ZipInfo(entry_name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=6)
    os.replace(path + '.tmp', path)
    print(f'{path}: {len(entries)} entries, {sum(len(d) for _, d in entries)} bytes')

write('text.zip', [('text.txt', concat(files(['/usr/include'], lambda p: p.endswith('.h'))))])
write('binaries.zip', [('binaries.bin', concat(files(['/usr/bin'], is_elf)))])
write('compressed.zip',
      [('compressed.bin', concat(files(['/usr/share'], lambda p: p.endswith('.gz'))))])

small = files(['/usr/include', '/usr/lib', '/usr/share'], lambda p: os.path.getsize(p) <= 64 << 10)
small = [p for p in small if len(p) < 150]
step = max(1, len(small) // 20000)
tree = []
for p in small[::step][:20000]:
    with open(p, 'rb') as f:
        tree.append(('payload' + p, f.read()))
write('tree.zip', tree)
EOF
