#!/usr/bin/env python3
"""The stub's PE load configuration: its directory entry points into a section at a 32-bit
load configuration whose DependentLoadFlags is LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800), so that
Windows 10 1607 and later search only the system folder for the DLLs the stub imports. The
image also keeps ASLR and DEP (DYNAMIC_BASE, NX_COMPAT) with its relocations, and carries none
of the run-time start-up's sections (.tls, .CRT, unwind data), whose room the stub needs.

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


def image_failures(image):
    header = struct.unpack_from("<I", image, 0x3C)[0]
    sections, characteristics = struct.unpack_from("<H14xH", image, header + 6)
    optional_size = struct.unpack_from("<H", image, header + 20)[0]
    optional = header + 24
    dll_characteristics = struct.unpack_from("<H", image, optional + 70)[0]
    failures = []
    if dll_characteristics & 0x140 != 0x140:
        failures.append(f"DllCharacteristics {dll_characteristics:#x} lacks DYNAMIC_BASE or NX_COMPAT")
    if characteristics & 0x1 or struct.unpack_from("<I", image, optional + 96 + 5 * 8 + 4)[0] == 0:
        failures.append("no base relocations")
    if struct.unpack_from("<I", image, optional + 96 + 9 * 8 + 4)[0] != 0:
        failures.append("a TLS directory")
    for i in range(sections):
        name = image[optional + optional_size + 40 * i:][:8].rstrip(b"\0").decode()
        if name in (".tls", ".CRT") or name.startswith(".eh_fr"):
            failures.append(f"a section {name}")
    return failures


def main(stub):
    image = open(stub, "rb").read()
    size, config = load_config_of(image)
    failures = image_failures(image)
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
        print("PASS: DependentLoadFlags 0x800 in the load configuration; ASLR, DEP, relocations")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
