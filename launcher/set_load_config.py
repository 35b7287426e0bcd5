#!/usr/bin/env python3
"""Points the stub's load-configuration directory at `_load_config_used` (dll_search.cpp).

GNU ld 2.40 leaves the directory empty for i386 images, so the linked stub's header gets it
here, from the symbol's address in the link map. Fails when the map has no such symbol.

  set_load_config.py <brodal.exe> <brodal.map>
"""

import re
import struct
import sys

LOAD_CONFIG_ENTRY = 10
# Windows reads a 32-bit directory of 64 bytes on every version; DependentLoadFlags lies inside.
DIRECTORY_SIZE = 0x40


def main(stub, link_map):
    found = re.search(r"^\s+0x([0-9a-fA-F]+)\s+_{1,2}load_config_used\s*$", open(link_map).read(), re.M)
    if not found:
        sys.exit(f"set_load_config: no _load_config_used in {link_map}")
    image = bytearray(open(stub, "rb").read())
    header = struct.unpack_from("<I", image, 0x3C)[0]
    optional = header + 24
    image_base = struct.unpack_from("<I", image, optional + 28)[0]
    directory = optional + 96 + LOAD_CONFIG_ENTRY * 8
    struct.pack_into("<II", image, directory, int(found.group(1), 16) - image_base, DIRECTORY_SIZE)
    open(stub, "wb").write(bytes(image))


if __name__ == "__main__":
    main(*sys.argv[1:])
