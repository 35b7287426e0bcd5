#!/usr/bin/env python3
"""The stub's PE load configuration: its directory entry points into a section at a 32-bit
load configuration whose DependentLoadFlags is LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800), so that
Windows 10 1607 and later search only the system folder for the DLLs the stub imports.

  load_config_test.py <brodal.exe>
"""

import struct
import sys

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800


def load_config_of(image):
    header = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[header:header + 4] == b"PE\0\0", "no PE header"
    sections, optional_size = struct.unpack_from("<H12xH", image, header + 6)
    optional = header + 24
    assert struct.unpack_from("<H", image, optional)[0] == 0x10B, "not a 32-bit image"
    assert struct.unpack_from("<I", image, optional + 92)[0] > 10, "no load configuration entry"
    rva, size = struct.unpack_from("<II", image, optional + 96 + 10 * 8)
    for i in range(sections):
        name, vsize, vaddr, raw_size, raw_at = struct.unpack_from("<8sIIII", image, optional + optional_size + 40 * i)
        if vaddr <= rva < vaddr + min(vsize, raw_size):
            return size, image[raw_at + rva - vaddr:raw_at + rva - vaddr + 0x48]
    raise AssertionError(f"the load configuration at RVA {rva:#x} lies in no section")


def main(stub):
    size, config = load_config_of(open(stub, "rb").read())
    failures = []
    if size != 0x40:
        failures.append(f"directory size {size:#x}, expected 0x40")
    if struct.unpack_from("<I", config)[0] != 0x48:
        failures.append(f"structure size {struct.unpack_from('<I', config)[0]:#x}, expected 0x48")
    flags = struct.unpack_from("<H", config, 0x36)[0]
    if flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
        failures.append(f"DependentLoadFlags {flags:#x}, expected {LOAD_LIBRARY_SEARCH_SYSTEM32:#x}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("PASS: DependentLoadFlags 0x800 in the load configuration")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
